/*
 * Implements the media toolkit base and the class registry behind it. process and process_batch
 * check each input's MIME type, throwing errors tagged with debug context, before calling the
 * overridable _process or _process_batch. The registry keeps class descriptions under a shared
 * mutex and computes each class's ancestor order with a C3 merge of its bases. Classes whose order
 * includes BackendSelectableProcessor are filed into backend tables keyed by BACKEND under their
 * family base. Building by name walks the ancestor order for the first build hook, so a family
 * base dispatches to the chosen or default backend, and any other class ends in construct from
 * kwargs.
 */
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;

// The implicit ancestor of every class. order() answers [kRoot] for any type with no stored order,
// and linearise accepts kRoot as a base without a definition.
const std::type_index kRoot = typeid(MediaToolkit);
// Classes with this type as a direct base are family bases; their defined descendants are
// registered as backends of that family.
const std::type_index kFamilyRoot = typeid(BackendSelectableProcessor);

// One character of the MIME syntax [a-z0-9!#$&^_.+-].
bool mime_char(char c) {
  // Upper-case letters are absent here because well_formed_mime lower-cases A to Z before calling
  // this.
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '^': case '_': case '.': case '+': case '-':
      return true;
    default:
      return false;
  }
}

// Whether a non-empty MIME type, cut at ";", trimmed and lower-cased, is at
// most 127 characters of the form type/subtype.
bool well_formed_mime(std::string_view mime) {
  // find returns npos when there is no ';', so substr keeps the whole string. For example, "
  // Video/MP4; codecs=x" becomes "Video/MP4".
  std::string_view head = vexo::pytext::strip(mime.substr(0, mime.find(';')));
  const bool ascii = std::all_of(head.begin(), head.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Beyond ASCII, lower-casing may change the length or yield ASCII letters.
  std::string lowered;
  // Only a head with non-ASCII bytes is lowered in full. An ASCII head keeps its case here and is
  // lowered per character in the loop below.
  if (!ascii) {
    lowered = vexo::pytext::lower(head);
    head = lowered;
  }
  if (vexo::pytext::length(head) > _MAX_MEDIA_MIME_LENGTH) return false;
  const std::size_t slash = head.find('/');
  // Rejects a missing slash and an empty type or subtype: "video/" and "/mp4" fail. Only the first
  // slash is exempt, so a second slash fails the character check.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    // Adding 32 maps 'A' to 'Z' onto 'a' to 'z'. Every other byte is checked unchanged, so any
    // byte outside the listed set fails, including non-ASCII ones.
    const char c = head[i] >= 'A' && head[i] <= 'Z' ? static_cast<char>(head[i] + 32) : head[i];
    if (i != slash && !mime_char(c)) return false;
  }
  return true;
}

[[noreturn]] void raise_with_context(MimetypeError error, bool list_mode) {
  // Visiting the variant throws the concrete exception type, so callers can catch, for example,
  // MediaInputUnsupportedError directly. The throw after visit is never reached.
  std::visit(
      [&](auto& e) {
        mm::add_multimodal_debug_context(
            e, {{"operation", "media_toolkit.process"},
                {"stage", "validate"},
                {"source_kind", list_mode ? "attachment_batch" : "attachment"}});
        throw e;
      },
      error);
  throw vexo_core::RuntimeError("unreachable");
}

// C3 merge of the ancestor orders of the bases and the list of bases.
std::optional<std::vector<std::type_index>> c3_merge(
    std::vector<std::vector<std::type_index>> sequences) {
  std::vector<std::type_index> out;
  // Each round drops emptied sequences and takes the first head found in no sequence's tail. It
  // appends that head and removes it from the front of every sequence that starts with it. For
  // example, bases [B, C] with orders [B, A, Root], [C, A, Root] and the base list [B, C] merge to
  // B, C, A, Root.
  while (true) {
    sequences.erase(std::remove_if(sequences.begin(), sequences.end(),
                                   [](const auto& s) { return s.empty(); }),
                    sequences.end());
    if (sequences.empty()) return out;
    std::optional<std::type_index> head;
    for (const auto& seq : sequences) {
      const std::type_index candidate = seq.front();
      const bool in_tail = std::any_of(sequences.begin(), sequences.end(), [&](const auto& s) {
        return std::find(s.begin() + 1, s.end(), candidate) != s.end();
      });
      if (!in_tail) {
        head = candidate;
        break;
      }
    }
    // Every remaining head sits in some tail, so no consistent order exists.
    if (!head) return std::nullopt;
    out.push_back(*head);
    for (auto& seq : sequences) {
      if (seq.front() == *head) seq.erase(seq.begin());
    }
  }
}

// Renders the keys as a list value's repr, used to name the registered backends in error text.
std::string key_list_repr(const std::vector<std::string>& keys) {
  vexo::List list(keys.begin(), keys.end());
  return vexo::repr(vexo::Value(std::move(list)));
}

}  // namespace

// --- values ---------------------------------------------------------------------

AttachmentPtr single_attachment(const MediaValue& value) {
  const AttachmentPtr* one = std::get_if<AttachmentPtr>(&value);
  // A list value yields null here, not an error.
  return one ? *one : nullptr;
}

std::vector<AttachmentPtr> attachment_list(const MediaValue& value) {
  // A single attachment becomes a one-element list; a list value is returned as a copy.
  if (const AttachmentPtr* one = std::get_if<AttachmentPtr>(&value)) return {*one};
  return std::get<std::vector<AttachmentPtr>>(value);
}

// --- MediaToolkit -----------------------------------------------------------------

const std::vector<std::string>& MediaToolkit::SUPPORTED_MIMETYPES() {
  // Matches every type/subtype string, so the base accepts any well-formed MIME type.
  static const std::vector<std::string> patterns{"*/*"};
  return patterns;
}

MediaToolkit::MediaToolkit(std::string class_name, std::vector<std::string> supported)
    : supported_mimetypes(std::move(supported)),
      logger(vexo_core::LoggerManager().get_logger(class_name)),
      class_name_(std::move(class_name)) {}

MediaToolkitRegistry& MediaToolkit::registry() {
  static MediaToolkitRegistry instance;
  static std::once_flag filled;
  // call_once fills the built-in classes on first access only, even across threads. The callback
  // is given the instance directly, because calling registry() from inside it would re-enter the
  // same once_flag.
  std::call_once(filled, [] { register_media_toolkit_classes(instance); });
  return instance;
}

MediaToolkitPtr MediaToolkit::build(std::string_view class_name, const vexo::Value& backend,
                                    const vexo::Kwargs& kwargs) {
  return build(registry(), class_name, backend, kwargs);
}

MediaToolkitPtr MediaToolkit::build(const MediaToolkitRegistry& registry,
                                    std::string_view class_name, const vexo::Value& backend,
                                    const vexo::Kwargs& kwargs) {
  const MediaToolkitClass& cls = require_registered(registry, class_name);
  // Position 0 is the class itself, since every stored order begins with its own type.
  return registry.run_build_hook(cls, 0, backend, kwargs);
}

std::vector<std::string> MediaToolkit::available_backends_for(std::string_view class_name) {
  return available_backends_for(registry(), class_name);
}

std::vector<std::string> MediaToolkit::available_backends_for(const MediaToolkitRegistry& registry,
                                                              std::string_view class_name) {
  return registry.run_list_hook(require_registered(registry, class_name));
}

bool MediaToolkit::is_supported(const Attachment& attachment) const {
  // An attachment without a MIME type counts as supported by every toolkit.
  if (attachment.mime_type.empty()) return true;
  for (const std::string& pattern : supported_mimetypes) {
    if (vexo::pytext::fnmatchcase(attachment.mime_type, pattern)) return true;
  }
  return false;
}

// Checks run in order: a null pointer, then a malformed non-empty MIME type, then support. An
// empty MIME type skips the syntax check and always passes the support check.
std::optional<MimetypeError> MediaToolkit::_mimetype_error(const AttachmentPtr& att) const {
  if (!att) {
    return mm::MediaInputInvalidError(
        {.valid_input = "Provide an Attachment or a list of Attachment objects."});
  }
  if (!att->mime_type.empty() && !well_formed_mime(att->mime_type)) {
    return mm::MediaInputInvalidError(
        {.valid_input = "Provide an attachment with a valid media MIME type."});
  }
  if (is_supported(*att)) return std::nullopt;
  return mm::MediaInputUnsupportedError(
      {.mime_type = att->mime_type, .supported_mime_types = supported_mimetypes});
}

void MediaToolkit::_validate_mimetype(const MediaValue& input) const {
  if (const auto* list = std::get_if<std::vector<AttachmentPtr>>(&input)) {
    // Items are checked in order and the first failure throws with batch context. An empty list
    // passes.
    for (const AttachmentPtr& item : *list) {
      if (auto error = _mimetype_error(item)) raise_with_context(std::move(*error), true);
    }
    return;
  }
  if (auto error = _mimetype_error(std::get<AttachmentPtr>(input))) {
    raise_with_context(std::move(*error), false);
  }
}

asio::awaitable<MediaValue> MediaToolkit::process(MediaValue input, vexo::Kwargs kwargs) {
  _validate_mimetype(input);
  co_return co_await _process(std::move(input), std::move(kwargs));
}

asio::awaitable<std::vector<MediaValue>> MediaToolkit::process_batch(
    std::vector<MediaValue> inputs, vexo::Kwargs kwargs) {
  // Every item is validated before any is processed, so one bad item fails the whole batch with
  // nothing run.
  for (const MediaValue& item : inputs) {
    // An item that is itself a list is no Attachment.
    if (std::holds_alternative<std::vector<AttachmentPtr>>(item)) {
      // A nested list is rejected as invalid input, even though a list is valid for process.
      raise_with_context(mm::MediaInputInvalidError(
                             {.valid_input = "Provide an Attachment or a list of Attachment objects."}),
                         true);
    }
    if (auto error = _mimetype_error(std::get<AttachmentPtr>(item))) {
      raise_with_context(std::move(*error), true);
    }
  }
  co_return co_await _process_batch(std::move(inputs), std::move(kwargs));
}

asio::awaitable<MediaValue> MediaToolkit::_process(MediaValue, vexo::Kwargs) {
  throw vexo_core::NotImplementedError();
  co_return MediaValue{};
}

asio::awaitable<std::vector<MediaValue>> MediaToolkit::_process_batch(
    std::vector<MediaValue> inputs, vexo::Kwargs kwargs) {
  std::vector<MediaValue> results;
  results.reserve(inputs.size());
  for (MediaValue& item : inputs) {
    // Each item goes back through process, so it is validated again and run one at a time,
    // awaiting each before the next. kwargs is copied into each call.
    results.push_back(co_await process(std::move(item), kwargs));
  }
  co_return results;
}

// --- hooks ------------------------------------------------------------------------

MediaToolkitPtr BuildContext::next(const vexo::Value& backend, const vexo::Kwargs& kwargs) const {
  // Resumes the hook search just past the hook that owns this context, so a hook can defer to the
  // next one along the order.
  return registry_.run_build_hook(cls_, position_ + 1, backend, kwargs);
}

MediaToolkitPtr construct(const MediaToolkitClass& cls, const vexo::Kwargs& kwargs) {
  // A class with no from_kwargs factory is treated as abstract even when it is not marked so.
  if (cls.abstract || !cls.from_kwargs) {
    throw vexo_core::TypeError("Can't instantiate abstract class " + cls.name);
  }
  return cls.from_kwargs(kwargs);
}

const MediaToolkitClass& require_registered(const MediaToolkitRegistry& registry,
                                            std::string_view class_name) {
  if (const MediaToolkitClass* cls = registry.find(class_name)) return *cls;
  // The error does not name the missing class.
  throw mm::ComponentConfigError({.component = "Media toolkit",
                                  .parameter = "class_name",
                                  .next_step = "Select a registered media toolkit class."});
}

// --- the registry -----------------------------------------------------------------

const MediaToolkitClass* BackendTable::find(std::string_view key) const {
  // A linear scan in registration order. Keys stay unique because register_backend rejects
  // duplicates.
  for (const auto& [k, cls] : backends) {
    if (k == key) return cls;
  }
  return nullptr;
}

std::vector<std::string> BackendTable::keys() const {
  std::vector<std::string> out;
  out.reserve(backends.size());
  for (const auto& entry : backends) out.push_back(entry.first);
  return out;
}

// Every map and list holds raw pointers into storage. Each unique_ptr keeps its MediaToolkitClass
// at a fixed address as the vector grows, so those pointers stay valid.
struct MediaToolkitRegistry::State {
  mutable std::shared_mutex mutex;
  // Stable storage; named classes also in definition order.
  std::vector<std::unique_ptr<MediaToolkitClass>> storage;
  std::vector<const MediaToolkitClass*> named;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, const MediaToolkitClass*, std::less<>> by_name;
  std::unordered_map<std::type_index, const MediaToolkitClass*> by_type;
  // Mixins are in `by_type` (as bases) but are no components.
  std::unordered_set<std::type_index> mixins;
  // Each stored type's ancestor order, beginning with the type itself.
  std::unordered_map<std::type_index, std::vector<std::type_index>> orders;
  // Keyed by family base type; each family base gets an empty table when it is defined.
  std::unordered_map<std::type_index, BackendTable> tables;

  const MediaToolkitClass* lookup(std::type_index type) const {
    auto it = by_type.find(type);
    return it == by_type.end() ? nullptr : it->second;
  }

  const std::vector<std::type_index>& order(std::type_index type) const {
    // Types never stored, including kRoot itself, are treated as having the order [kRoot].
    static const std::vector<std::type_index> root{kRoot};
    auto it = orders.find(type);
    return it == orders.end() ? root : it->second;
  }

  bool direct_base(const MediaToolkitClass& cls, std::type_index base) const {
    return std::find(cls.bases.begin(), cls.bases.end(), base) != cls.bases.end();
  }

  // The first class of `cls`'s order whose direct bases include the family
  // root, or `cls` itself.
  const MediaToolkitClass& family_of(const MediaToolkitClass& cls) const {
    // Scans from the class itself outward, so a family base finds itself. Mixins are included here
    // because lookup does not skip them.
    for (std::type_index t : order(cls.type)) {
      const MediaToolkitClass* c = lookup(t);
      if (c && direct_base(*c, kFamilyRoot)) return *c;
    }
    return cls;
  }

  // The first declaration of `BACKEND` along `cls`'s order, as text (empty
  // when it is none or nobody declares it).
  std::string inherited_backend(const MediaToolkitClass& cls) const {
    for (std::type_index t : order(cls.type)) {
      const MediaToolkitClass* c = lookup(t);
      // The nearest class that declares BACKEND decides; classes further out are not consulted.
      if (c && c->BACKEND.is_set()) return c->BACKEND.value_or(std::string());
    }
    return {};
  }

  // The first declaration of `IS_DEFAULT` along `cls`'s order.
  bool inherited_default(const MediaToolkitClass& cls) const {
    for (std::type_index t : order(cls.type)) {
      const MediaToolkitClass* c = lookup(t);
      // IS_DEFAULT is optional, so a nearer explicit false overrides a true further out.
      if (c && c->IS_DEFAULT) return *c->IS_DEFAULT;
    }
    return false;
  }

  // The ancestor order of a new class, from its bases.
  std::vector<std::type_index> linearise(const MediaToolkitClass& cls) const {
    std::vector<std::vector<std::type_index>> sequences;
    for (std::type_index base : cls.bases) {
      // Only kRoot may be an undefined base; mixins and other bases must be defined before the
      // classes that list them.
      if (base != kRoot && !lookup(base)) {
        throw vexo_core::TypeError("Base class of '" + cls.name +
                                   "' is not defined; define its bases first.");
      }
      sequences.push_back(order(base));
    }
    // The base list comes last, so the merge keeps the bases in their declared order.
    sequences.push_back(cls.bases);
    auto merged = c3_merge(std::move(sequences));
    if (!merged) {
      throw vexo_core::TypeError("Cannot create a consistent method resolution order (MRO) for "
                                 "the bases of '" + cls.name + "'");
    }
    merged->insert(merged->begin(), cls.type);
    return *merged;
  }

  // Stores by type and order only. define adds the name, so mixins never appear in by_name or
  // named.
  const MediaToolkitClass* store(MediaToolkitClass cls, std::vector<std::type_index> mro) {
    storage.push_back(std::make_unique<MediaToolkitClass>(std::move(cls)));
    const MediaToolkitClass* stored = storage.back().get();
    by_type.emplace(stored->type, stored);
    orders.emplace(stored->type, std::move(mro));
    return stored;
  }

  // Backend registration of a class below the family root.
  void register_backend(const MediaToolkitClass& cls) {
    const MediaToolkitClass& family = family_of(cls);
    // A family base gets a fresh empty table, and its own BACKEND is not registered.
    if (&family == &cls) {
      tables[cls.type] = BackendTable{};
      return;
    }
    // Abstract classes under a family get no backend entry and need no BACKEND.
    if (cls.abstract) return;
    const std::string key = inherited_backend(cls);
    if (key.empty()) {
      throw vexo_core::TypeError(cls.name +
                                 " must define class variable BACKEND to be auto-registered "
                                 "under family " + family.name + ".");
    }
    BackendTable& table = tables[family.type];
    // Keys are unique per family, and a clash names the class that registered the key first.
    if (const MediaToolkitClass* holder = table.find(key)) {
      throw vexo_core::ValueError("Duplicate backend '" + key + "' for family '" + family.name +
                                  "'. Already registered by " + holder->name + ".");
    }
    table.backends.emplace_back(key, &cls);
    // A class declaring IS_DEFAULT takes the default unless the current default also declares it.
    // Without any declaration, the first backend registered is the default. For example, 'a' then
    // 'b' with IS_DEFAULT true moves the default from 'a' to 'b'; a later 'c' with true throws.
    if (inherited_default(cls)) {
      const MediaToolkitClass* current =
          table.default_backend ? table.find(*table.default_backend) : nullptr;
      if (current && inherited_default(*current)) {
        throw vexo_core::ValueError("Duplicate IS_DEFAULT=True for family '" + family.name +
                                    "': '" + cls.name + "' conflicts with already-default "
                                    "backend '" + *table.default_backend +
                                    "'. Only one backend may declare IS_DEFAULT=True per family.");
      }
      table.default_backend = key;
    } else if (!table.default_backend) {
      table.default_backend = key;
    }
  }
};

MediaToolkitRegistry::MediaToolkitRegistry() : state_(std::make_shared<State>()) {}
MediaToolkitRegistry::MediaToolkitRegistry(std::shared_ptr<State> state) : state_(std::move(state)) {}
MediaToolkitRegistry::~MediaToolkitRegistry() = default;

// A second registry over the same State, so classes defined through either object are seen by
// both.
std::shared_ptr<const MediaToolkitRegistry> MediaToolkitRegistry::share() const {
  return std::shared_ptr<const MediaToolkitRegistry>(new MediaToolkitRegistry(state_));
}

const MediaToolkitClass& MediaToolkitRegistry::define(MediaToolkitClass cls) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  // The same type under the same name returns the stored entry, which makes register_classes
  // repeatable; a different type under a taken name throws.
  if (auto it = s.by_name.find(cls.name); it != s.by_name.end()) {
    const MediaToolkitClass& existing = *it->second;
    if (existing.type == cls.type) return existing;
    throw vexo_core::TypeError("Duplicate processor class name '" + cls.name +
                               "': already registered by '" + existing.module + "." +
                               existing.qualified_name() +
                               "'. Rename the new class or use a unique name.");
  }
  // A type already stored under another name, or as a mixin, is rejected.
  if (const MediaToolkitClass* same = s.lookup(cls.type)) {
    throw vexo_core::TypeError("Class '" + cls.name + "' is already defined as '" + same->name +
                               "'; a class has one name.");
  }
  // linearise runs before anything is stored, so a bad base list leaves the registry unchanged.
  std::vector<std::type_index> mro = s.linearise(cls);
  const MediaToolkitClass* stored = s.store(std::move(cls), std::move(mro));
  s.by_name.emplace(stored->name, stored);
  s.named.push_back(stored);
  const auto& order = s.order(stored->type);
  // Only classes strictly below the family root are filed into backend tables; the root itself is
  // skipped.
  if (stored->type != kFamilyRoot &&
      std::find(order.begin(), order.end(), kFamilyRoot) != order.end()) {
    s.register_backend(*stored);
  }
  return *stored;
}

const MediaToolkitClass& MediaToolkitRegistry::define_mixin(MediaToolkitClass cls) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  // A type that is already stored returns its existing entry, whatever name or bases the new
  // description carries.
  if (const MediaToolkitClass* same = s.lookup(cls.type)) return *same;
  std::vector<std::type_index> mro = s.linearise(cls);
  s.mixins.insert(cls.type);
  return *s.store(std::move(cls), std::move(mro));
}

bool MediaToolkitRegistry::contains(std::string_view name) const { return find(name) != nullptr; }

const MediaToolkitClass* MediaToolkitRegistry::find(std::string_view name) const {
  std::shared_lock lock(state_->mutex);
  auto it = state_->by_name.find(name);
  return it == state_->by_name.end() ? nullptr : it->second;
}

const MediaToolkitClass* MediaToolkitRegistry::find(std::type_index type) const {
  std::shared_lock lock(state_->mutex);
  // Mixins are stored in by_type but are hidden from lookup by type.
  return state_->mixins.count(type) ? nullptr : state_->lookup(type);
}

std::vector<std::string> MediaToolkitRegistry::names() const {
  std::shared_lock lock(state_->mutex);
  std::vector<std::string> out;
  out.reserve(state_->named.size());
  for (const MediaToolkitClass* cls : state_->named) out.push_back(cls->name);
  return out;
}

std::vector<std::type_index> MediaToolkitRegistry::ancestor_order(
    const MediaToolkitClass& cls) const {
  std::shared_lock lock(state_->mutex);
  return state_->order(cls.type);
}

bool MediaToolkitRegistry::is_subclass(const MediaToolkitClass& cls, std::type_index base) const {
  std::shared_lock lock(state_->mutex);
  const auto& order = state_->order(cls.type);
  return std::find(order.begin(), order.end(), base) != order.end();
}

BackendTable MediaToolkitRegistry::backend_table(const MediaToolkitClass& family) const {
  std::shared_lock lock(state_->mutex);
  auto it = state_->tables.find(family.type);
  // Returns a copy, so callers read the table without the lock. An unknown family gives an empty
  // table.
  return it == state_->tables.end() ? BackendTable{} : it->second;
}

MediaToolkitPtr MediaToolkitRegistry::run_build_hook(const MediaToolkitClass& cls,
                                                     std::size_t position,
                                                     const vexo::Value& backend,
                                                     const vexo::Kwargs& kwargs) const {
  const MediaToolkitClass* owner = nullptr;
  {
    std::shared_lock lock(state_->mutex);
    const auto& order = state_->order(cls.type);
    // Finds the first class at or after position that has a build hook.
    for (; position < order.size(); ++position) {
      const MediaToolkitClass* c = state_->lookup(order[position]);
      if (c && c->build_from_registry) {
        owner = c;
        break;
      }
    }
  }
  // Hooks run without the lock: they build, and may define classes.
  if (!owner) return construct(cls, kwargs);
  // position is the owner's index in the order, which BuildContext::next then advances past.
  return owner->build_from_registry(BuildContext(*this, cls, position), backend, kwargs);
}

std::vector<std::string> MediaToolkitRegistry::run_list_hook(const MediaToolkitClass& cls) const {
  const MediaToolkitClass* owner = nullptr;
  {
    std::shared_lock lock(state_->mutex);
    for (std::type_index t : state_->order(cls.type)) {
      const MediaToolkitClass* c = state_->lookup(t);
      if (c && c->list_available_backends) {
        owner = c;
        break;
      }
    }
  }
  // With no list hook along the order, the class reports no backends.
  if (!owner) return {};
  return owner->list_available_backends(*this, cls);
}

// --- processor families -----------------------------------------------------------

bool BackendSelectableProcessor::is_family_base(const MediaToolkitRegistry& registry,
                                                const MediaToolkitClass& cls) {
  // True only for a direct subclass of the family root defined in this registry. An undefined
  // class has the order [kRoot] and so fails is_subclass.
  return cls.type != kFamilyRoot && registry.is_subclass(cls, kFamilyRoot) &&
         std::find(cls.bases.begin(), cls.bases.end(), kFamilyRoot) != cls.bases.end();
}

const MediaToolkitClass& BackendSelectableProcessor::_get_family_base(
    const MediaToolkitRegistry& registry, const MediaToolkitClass& cls) {
  for (std::type_index t : registry.ancestor_order(cls)) {
    // registry.find hides mixins, so unlike State::family_of this never returns a mixin.
    const MediaToolkitClass* c = registry.find(t);
    if (c && std::find(c->bases.begin(), c->bases.end(), kFamilyRoot) != c->bases.end()) {
      return *c;
    }
  }
  return cls;
}

std::vector<std::string> BackendSelectableProcessor::list_backends(
    const MediaToolkitRegistry& registry, const MediaToolkitClass& cls) {
  return registry.backend_table(_get_family_base(registry, cls)).keys();
}

std::vector<std::string> BackendSelectableProcessor::list_available_backends(
    const MediaToolkitRegistry& registry, const MediaToolkitClass& cls) {
  // Only a family base lists its backends; a backend class itself lists none.
  if (!is_family_base(registry, cls)) return {};
  return list_backends(registry, cls);
}

MediaToolkitPtr BackendSelectableProcessor::build(const MediaToolkitRegistry& registry,
                                                  const MediaToolkitClass& cls,
                                                  const vexo::Value& backend,
                                                  const vexo::Kwargs& kwargs) {
  const BackendTable table = registry.backend_table(_get_family_base(registry, cls));
  vexo::Value key = backend;
  // A null backend falls back to the family default. A non-string or unknown key, or null with no
  // default, throws with the registered keys listed.
  if (key.is_null() && table.default_backend) key = *table.default_backend;
  if (const std::string* text = key.if_string()) {
    if (const MediaToolkitClass* chosen = table.find(*text)) return construct(*chosen, kwargs);
  }
  throw mm::ComponentConfigError(
      {.component = cls.name,
       .parameter = "backend",
       .next_step = "Select one of the registered backends: " + key_list_repr(table.keys()) + ".",
       .debug_info = vexo::Map{{"operation", "media_toolkit.build"}, {"stage", "configure"}}});
}

void BackendSelectableProcessor::throw_unregistered_type() {
  // The same error as require_registered throws for an unknown class name.
  throw mm::ComponentConfigError({.component = "Media toolkit",
                                  .parameter = "class_name",
                                  .next_step = "Select a registered media toolkit class."});
}

namespace backend_selectable_processor {

void register_classes(MediaToolkitRegistry& registry) {
  MediaToolkitClass cls = describe<BackendSelectableProcessor, MediaToolkit>(
      "BackendSelectableProcessor", BACKEND_SELECTABLE_PROCESSOR_MODULE);
  // The root is in every family member's order, so inherited_backend and inherited_default reach
  // these declarations when no nearer class declares a value.
  cls.BACKEND = nullptr;
  cls.IS_DEFAULT = false;
  // A family base dispatches to a backend. Every other class, including each backend, defers to
  // the next hook along its order, and that chain ends in construct.
  cls.build_from_registry = [](const BuildContext& context, const vexo::Value& backend,
                               const vexo::Kwargs& kwargs) -> MediaToolkitPtr {
    if (BackendSelectableProcessor::is_family_base(context.registry(), context.cls())) {
      return BackendSelectableProcessor::build(context.registry(), context.cls(), backend, kwargs);
    }
    return context.next(backend, kwargs);
  };
  cls.list_available_backends = &BackendSelectableProcessor::list_available_backends;
  registry.define(std::move(cls));
}

}  // namespace backend_selectable_processor

}  // namespace vexo_multimodal::media_toolkit
