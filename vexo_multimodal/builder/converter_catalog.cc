/*
 * Keeps a process-wide catalogue of converter classes keyed by path, filled once on the first
 * instance() call and searched linearly by find. Tests can hide paths for a scope with
 * ScopedHiddenConverterForTesting; find then returns null for them while the entries stay
 * registered. The file also binds from_preset-style arguments into a PresetCall and provides the
 * two image converter classes built through preset_converter.
 */
#include "vexo_multimodal/builder/converter_catalog.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

namespace vexo_multimodal::builder {

namespace {

using modality_converter::LMBasedImageToCaption;
using modality_converter::LMBasedImageToMermaid;

// Paths hidden by ScopedHiddenConverterForTesting; a count of them keeps the
// lock off the lookups of ordinary runs.
struct HiddenPaths {
  std::mutex mutex;
  std::vector<std::string> paths;
  // Mirrors paths.size() and is written under the mutex, so a zero read lets lookups skip the
  // lock.
  std::atomic<std::size_t> count{0};
};
HiddenPaths& hidden() {
  static HiddenPaths h;
  return h;
}
bool is_hidden(std::string_view path) {
  HiddenPaths& h = hidden();
  // The acquire load pairs with the release stores in the scoped hider, so a non-zero count also
  // makes its path visible once the mutex is taken.
  if (h.count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(h.mutex);
  return std::find(h.paths.begin(), h.paths.end(), path) != h.paths.end();
}

// Null gives nullopt and a map gives its copy. Anything else throws a TypeError such as
// "X.from_preset() argument 'lm_invoker_kwargs' must be dict or None, not <type>".
std::optional<vexo::Kwargs> optional_mapping(const vexo::KwargsSpec& spec, std::string_view name,
                                             const vexo::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_map()) {
    throw vexo_core::TypeError(spec.callee() + "() argument '" + std::string(name) +
                               "' must be dict or None, not " + value.type_name());
  }
  return value.as_map();
}

}  // namespace

namespace detail {

// The preset is passed positionally as preset_name, and keywords not in the spec gather under
// "kwargs". For example, {lm_invoker_kwargs: {...}, foo: 1} yields the invoker mapping plus kwargs
// {foo: 1}.
PresetCall bind_preset_call(std::string_view class_name, const std::string& preset,
                            const vexo::Kwargs& kwargs) {
  const vexo::KwargsSpec spec(
      std::string(class_name) + ".from_preset",
      {{.name = "preset_name", .has_default = true, .default_value = "default"},
       {.name = "lm_invoker_kwargs", .has_default = true},
       {.name = "prompt_builder_kwargs", .has_default = true},
       {.name = "kwargs", .kind = vexo::ParamKind::VarKeyword}});
  const vexo::Kwargs bound = spec.bind(vexo::List{preset}, kwargs);
  PresetCall call;
  call.preset_name = preset;
  call.lm_invoker_kwargs =
      optional_mapping(spec, "lm_invoker_kwargs", bound.at("lm_invoker_kwargs"));
  call.prompt_builder_kwargs =
      optional_mapping(spec, "prompt_builder_kwargs", bound.at("prompt_builder_kwargs"));
  // "kwargs" is read only when bind produced it.
  if (const vexo::Value* rest = bound.find("kwargs")) call.kwargs = rest->as_map();
  return call;
}

}  // namespace detail

struct ConverterCatalog::State {
  std::vector<std::pair<std::string, ConverterClass>> entries;
};

ConverterCatalog::ConverterCatalog() : state_(std::make_unique<State>()) {}
ConverterCatalog::~ConverterCatalog() = default;

// call_once makes registration run exactly once even when several threads make the first call. The
// reference is const, so no caller can add further entries through it.
const ConverterCatalog& ConverterCatalog::instance() {
  static ConverterCatalog catalog;
  static std::once_flag filled;
  std::call_once(filled, [] {
#if VEXO_WITH_AUDIO
    register_audio_converters(catalog);
#endif
  });
  return catalog;
}

void ConverterCatalog::add(std::string_view path, ConverterClass cls) {
  // Rejects a class without a constructor or parameter table with ValueError, and a repeated path
  // with logic_error. Entries keep their insertion order.
  if (!cls.construct || !cls.init_spec)
    throw vexo_core::ValueError("converter class " + cls.name + " needs a constructor and its parameter table");
  for (const auto& [known, _] : state_->entries) {
    if (known == path) throw std::logic_error("converter path registered twice: " + known);
  }
  state_->entries.emplace_back(std::string(path), std::move(cls));
}

const ConverterClass* ConverterCatalog::find(std::string_view path) const {
  for (const auto& [known, cls] : state_->entries) {
    // The hidden check happens only after the path matches, so ordinary lookups pay for at most
    // one check.
    if (known == path) return is_hidden(path) ? nullptr : &cls;
  }
  return nullptr;
}

const ConverterClass& lm_based_image_to_caption_class() {
  // Built on first call and shared by every later call.
  static const ConverterClass cls =
      detail::preset_converter<LMBasedImageToCaption>("LMBasedImageToCaption");
  return cls;
}

const ConverterClass& lm_based_image_to_mermaid_class() {
  static const ConverterClass cls =
      detail::preset_converter<LMBasedImageToMermaid>("LMBasedImageToMermaid");
  return cls;
}

ScopedHiddenConverterForTesting::ScopedHiddenConverterForTesting(std::string_view path)
    : path_(path) {
  HiddenPaths& h = hidden();
  std::lock_guard lock(h.mutex);
  // The same path may be pushed more than once. Each scope removes one copy, so nested hiders keep
  // the path hidden until the last one ends.
  h.paths.push_back(path_);
  h.count.store(h.paths.size(), std::memory_order_release);
}

ScopedHiddenConverterForTesting::~ScopedHiddenConverterForTesting() {
  HiddenPaths& h = hidden();
  std::lock_guard lock(h.mutex);
  h.paths.erase(std::find(h.paths.begin(), h.paths.end(), path_));
  h.count.store(h.paths.size(), std::memory_order_release);
}

}  // namespace vexo_multimodal::builder
