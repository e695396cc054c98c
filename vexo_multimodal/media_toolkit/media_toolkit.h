// The base of every media component, and the registry that builds components
// by class name.
//
//   class Upscaler : public MediaToolkit {
//    public:
//     Upscaler() : MediaToolkit("Upscaler", {"image/*"}) {}
//     static std::shared_ptr<Upscaler> from_kwargs(const vexo::Kwargs& kwargs);
//    protected:
//     asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
//   };
//   registry.define(describe<Upscaler>("Upscaler", "my_app.upscaler", bases<MediaToolkit>()));
//   auto upscaler = MediaToolkit::build(registry, "Upscaler");
//   MediaValue out = co_await upscaler->process(attachment);
//
// `MediaToolkit` is a virtual base: a component may derive from two component
// bases (a GStreamer base and a processor family), and the most-derived class
// constructs it with its own class name (which names its logger) and its
// class's accepted MIME patterns. (Abstract classes below it write their
// protected constructors as `{}`: g++ 12 deletes a defaulted one, since the
// virtual base has no default constructor.)
//
// Processing: `process` checks the input's shape and every attachment's MIME
// type against `supported_mimetypes`, then awaits `_process` with the named
// arguments untouched; `process_batch` validates every item first, then
// `_process_batch` runs `process` on each item, one after another. Validation
// errors are MediaInputInvalidError or MediaInputUnsupportedError with the
// diagnostic context operation "media_toolkit.process", stage "validate" and
// source_kind "attachment" or "attachment_batch"; failures of the hooks pass
// unchanged.
//
// Registry: one descriptor (`MediaToolkitClass`) per C++ class, under its bare
// class name; a second class of the same name is refused with a TypeError
// naming the module and qualified name of the first. `define` also runs the
// backend registration of processor families (backend_selectable_processor.h).
// The process-wide registry is filled once, by media_toolkit/registration.cc,
// on first use of `MediaToolkit::registry()`; classes defined later take the
// registry's lock. Tests build scratch registries of their own.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <concepts>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/vexo_core/utils/logger.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/arg.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/media.h"

namespace vexo_multimodal::media_toolkit {

using vexo_inference::Attachment;
using vexo_inference::AttachmentPtr;

// What a component takes and returns: one attachment or a list of them. A null
// pointer stands for a value that is not an Attachment.
using MediaValue = std::variant<AttachmentPtr, std::vector<AttachmentPtr>>;

// The one attachment of `value`, or null when it holds a list.
AttachmentPtr single_attachment(const MediaValue& value);
// The list of `value`; a single attachment counts as a list of one.
std::vector<AttachmentPtr> attachment_list(const MediaValue& value);

// The greatest length, in characters, of a normalised MIME type.
inline constexpr std::size_t _MAX_MEDIA_MIME_LENGTH = 127;

class MediaToolkit;
class MediaToolkitRegistry;
struct MediaToolkitClass;
using MediaToolkitPtr = std::shared_ptr<MediaToolkit>;

// A validation error as `_mimetype_error` returns it.
using MimetypeError =
    std::variant<exceptions::MediaInputInvalidError, exceptions::MediaInputUnsupportedError>;

class MediaToolkit {
 public:
  // The patterns of the base: every media type.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

  virtual ~MediaToolkit() = default;
  MediaToolkit(const MediaToolkit&) = delete;
  MediaToolkit& operator=(const MediaToolkit&) = delete;

  // --- the registry ---------------------------------------------------------

  // The process-wide registry, filled once on first use.
  static MediaToolkitRegistry& registry();

  // Builds the component registered as `class_name` through its class's
  // `build_from_registry` hook; `backend` is a backend key (text, a
  // MediaBackend member or null) and `kwargs` the constructor's named
  // arguments. An unregistered name raises ComponentConfigError ("Media
  // toolkit", "class_name"); errors of the hook or constructor pass unchanged.
  static MediaToolkitPtr build(std::string_view class_name, const vexo::Value& backend = {},
                               const vexo::Kwargs& kwargs = {});
  static MediaToolkitPtr build(const MediaToolkitRegistry& registry, std::string_view class_name,
                               const vexo::Value& backend = {}, const vexo::Kwargs& kwargs = {});

  // The backend keys of the family registered as `class_name` (registration
  // order); empty for a registered class that is not a family. An
  // unregistered name raises the ComponentConfigError of `build`.
  static std::vector<std::string> available_backends_for(std::string_view class_name);
  static std::vector<std::string> available_backends_for(const MediaToolkitRegistry& registry,
                                                         std::string_view class_name);

  // --- the instance ---------------------------------------------------------

  // The concrete class's name, as given to the constructor.
  const std::string& class_name() const noexcept { return class_name_; }

  // Whether the attachment's MIME type (as carried) matches one of
  // `supported_mimetypes` (shell-style, whole text, case-sensitive). An empty
  // MIME type is always supported; an empty pattern list supports nothing else.
  bool is_supported(const Attachment& attachment) const;

  // Validates one attachment, or each item of a list in order, and raises the
  // first error with the diagnostic context; an empty list passes.
  void _validate_mimetype(const MediaValue& input) const;
  // The error for one value, or nothing; returned, never raised, and without
  // diagnostic context.
  std::optional<MimetypeError> _mimetype_error(const AttachmentPtr& att) const;

  // Validates `input`, then awaits `_process` with it and `kwargs` unchanged.
  virtual asio::awaitable<MediaValue> process(MediaValue input, vexo::Kwargs kwargs = {});
  // Validates every item, then awaits `_process_batch`; one result per input,
  // in input order.
  virtual asio::awaitable<std::vector<MediaValue>> process_batch(std::vector<MediaValue> inputs,
                                                                 vexo::Kwargs kwargs = {});

  // The MIME patterns this component accepts, read at every check.
  std::vector<std::string> supported_mimetypes;
  // The logger named after the concrete class.
  std::shared_ptr<vexo_core::Logger> logger;

 protected:
  // `class_name` is the concrete class's name; `supported_mimetypes` its
  // class's patterns (SUPPORTED_MIMETYPES() of the nearest class that sets
  // them).
  MediaToolkit(std::string class_name, std::vector<std::string> supported_mimetypes);

  // Does the work of one call. The base body throws NotImplementedError
  // without a message.
  virtual asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) = 0;
  // Runs `process` on each item in order, the next after the previous ends.
  virtual asio::awaitable<std::vector<MediaValue>> _process_batch(std::vector<MediaValue> inputs,
                                                                  vexo::Kwargs kwargs);

 private:
  std::string class_name_;
};

// --- class descriptors --------------------------------------------------------

// What a hook needs to know about the call: the registry, the class the
// build was asked for, and the way to the next hook in that class's ancestor
// order (Python's super()).
class BuildContext {
 public:
  BuildContext(const MediaToolkitRegistry& registry, const MediaToolkitClass& cls,
               std::size_t position)
      : registry_(registry), cls_(cls), position_(position) {}
  const MediaToolkitRegistry& registry() const { return registry_; }
  const MediaToolkitClass& cls() const { return cls_; }
  // Runs the next `build_from_registry` after the one running now; the last
  // one constructs `cls()` from `kwargs` and ignores `backend`.
  MediaToolkitPtr next(const vexo::Value& backend, const vexo::Kwargs& kwargs) const;

 private:
  const MediaToolkitRegistry& registry_;
  const MediaToolkitClass& cls_;
  std::size_t position_;
};

using BuildHook = std::function<MediaToolkitPtr(const BuildContext& context,
                                                const vexo::Value& backend,
                                                const vexo::Kwargs& kwargs)>;
using ListBackendsHook = std::function<std::vector<std::string>(
    const MediaToolkitRegistry& registry, const MediaToolkitClass& cls)>;
using FromKwargs = std::function<MediaToolkitPtr(const vexo::Kwargs& kwargs)>;

// One C++ component class.
struct MediaToolkitClass {
  // The class's identity.
  std::type_index type = typeid(void);
  // The bare class name, the registry key.
  std::string name{};
  // Dotted module path, named in the duplicate message.
  std::string module{};
  // Qualified name (enclosing classes included); empty means `name`.
  std::string qualname{};
  // Direct bases, in declaration order. MediaToolkit is the root; every
  // other base must be defined (or entered as a mixin) first.
  std::vector<std::type_index> bases{};
  // Whether the class still has operations without implementation.
  bool abstract = false;
  // The backend key the class declares: unset means inherited, null
  // declares none.
  vexo::Arg<std::string> BACKEND{};
  // Whether the class declares itself its family's default; unset means
  // inherited.
  std::optional<bool> IS_DEFAULT{};
  // Builds the class from named arguments; empty for an abstract class.
  FromKwargs from_kwargs{};
  // The constructor's parameter table (the one `from_kwargs` binds through),
  // when the class publishes one.
  const vexo::KwargsSpec* init_spec = nullptr;
  // The class's own hooks, when it replaces the inherited ones.
  BuildHook build_from_registry{};
  ListBackendsHook list_available_backends{};

  const std::string& qualified_name() const { return qualname.empty() ? name : qualname; }
};

// `bases<A, B>()`: the direct bases of a class, in order.
template <class... B>
std::vector<std::type_index> bases() {
  return {std::type_index(typeid(B))...};
}

// A descriptor of `T`: its identity, names, bases (checked to be real bases
// of T) and abstractness; `from_kwargs` is T::from_kwargs when T is concrete,
// `init_spec` T::init_spec() when T has one.
template <class T, class... B>
MediaToolkitClass describe(std::string name, std::string module) {
  static_assert((std::is_base_of_v<B, T> && ...), "every listed base must be a base of T");
  MediaToolkitClass cls;
  cls.type = typeid(T);
  cls.name = std::move(name);
  cls.module = std::move(module);
  cls.bases = bases<B...>();
  cls.abstract = std::is_abstract_v<T>;
  if constexpr (!std::is_abstract_v<T>) {
    cls.from_kwargs = [](const vexo::Kwargs& kwargs) -> MediaToolkitPtr {
      return T::from_kwargs(kwargs);
    };
    if constexpr (requires { { T::init_spec() } -> std::same_as<const vexo::KwargsSpec&>; }) {
      cls.init_spec = &T::init_spec();
    }
  }
  return cls;
}

// A processor family's backend table.
struct BackendTable {
  // Keys and classes in registration order.
  std::vector<std::pair<std::string, const MediaToolkitClass*>> backends{};
  std::optional<std::string> default_backend{};

  const MediaToolkitClass* find(std::string_view key) const;
  std::vector<std::string> keys() const;
};

// Component classes by name, their ancestor orders and the families' backend
// tables. Entries are never removed; lookups are safe from any thread.
class MediaToolkitRegistry {
 public:
  MediaToolkitRegistry();
  ~MediaToolkitRegistry();
  MediaToolkitRegistry(const MediaToolkitRegistry&) = delete;
  MediaToolkitRegistry& operator=(const MediaToolkitRegistry&) = delete;

  // Enters `cls` under its name and registers it as a backend when it is one
  // (duplicate name, or a class already stored under another name:
  // TypeError; backend rules: TypeError or ValueError; a class already stored
  // under this name: nothing). Returns the stored descriptor.
  const MediaToolkitClass& define(MediaToolkitClass cls);
  // Enters a mixin base that is no component (CompositeMediaMixin): it takes
  // no name, but other classes may list it among their bases and inherit its
  // hooks.
  const MediaToolkitClass& define_mixin(MediaToolkitClass cls);

  bool contains(std::string_view name) const;
  // The class registered as `name`, or null.
  const MediaToolkitClass* find(std::string_view name) const;
  // The class of C++ type `type`, or null.
  const MediaToolkitClass* find(std::type_index type) const;
  template <class T>
  const MediaToolkitClass* find() const {
    return find(std::type_index(typeid(T)));
  }
  // The registered names, in definition order.
  std::vector<std::string> names() const;

  // `cls` and its ancestors in lookup order (C3); roots included.
  std::vector<std::type_index> ancestor_order(const MediaToolkitClass& cls) const;
  // Whether `cls` is `base` or derives from it.
  bool is_subclass(const MediaToolkitClass& cls, std::type_index base) const;
  // The backend table of family `family` (empty for a class that is none).
  BackendTable backend_table(const MediaToolkitClass& family) const;

  // Builds `cls` through the first `build_from_registry` along its ancestor
  // order at or after `position`.
  MediaToolkitPtr run_build_hook(const MediaToolkitClass& cls, std::size_t position,
                                 const vexo::Value& backend, const vexo::Kwargs& kwargs) const;
  // The backend keys through the class's `list_available_backends`.
  std::vector<std::string> run_list_hook(const MediaToolkitClass& cls) const;

  // A handle on this registry's contents that stays valid after this object
  // is gone: it sees the same classes, later definitions included. Whatever
  // keeps using a registry past the call it was given to (a composite's
  // nested builds) holds one of these.
  std::shared_ptr<const MediaToolkitRegistry> share() const;

 private:
  struct State;
  explicit MediaToolkitRegistry(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The registered class `class_name`, or ComponentConfigError ("Media toolkit",
// "class_name", "Select a registered media toolkit class.").
const MediaToolkitClass& require_registered(const MediaToolkitRegistry& registry,
                                            std::string_view class_name);

// Constructs `cls` from `kwargs` (TypeError for an abstract class).
MediaToolkitPtr construct(const MediaToolkitClass& cls, const vexo::Kwargs& kwargs);

// Registers every class of the library in `registry`, package by package
// (media_toolkit/registration.cc).
void register_media_toolkit_classes(MediaToolkitRegistry& registry);

}  // namespace vexo_multimodal::media_toolkit
