/*
 * Builds media-toolkit components by registered class name. The single form logs, delegates to
 * MediaToolkit::build, then hands a mapping of processor_backends to the result only if it is a
 * CompositeMediaMixin. The bulk form first runs _validate_specs, which walks every entry through
 * _validate_single_spec and _validate_processor_backends into one shared error list and throws
 * once. Only after that does it build each entry in order. The backend is split out of each
 * entry's kwargs and passed to the single form. The overloads without a registry use
 * MediaToolkit::registry().
 */
#include "vexo_multimodal/builder/media_toolkit_builder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/safe_logger.h"

namespace vexo_multimodal::builder {

namespace {

using media_toolkit::CompositeMediaMixin;
using media_toolkit::MediaToolkit;
using media_toolkit::MediaToolkitPtr;
using media_toolkit::MediaToolkitRegistry;

// Function-local static: created on the first call and shared by every later log line of this
// file.
const std::shared_ptr<utils::SafeLogger>& logger() {
  static const auto log = utils::get_safe_logger("vexo_multimodal.builder.media_toolkit_builder");
  return log;
}

// A name, family or backend as findings show it: text as itself, none as
// None, a number in decimal.
std::string text_of(const vexo::Value& v) {
  if (const std::string* s = v.if_string()) return *s;
  return vexo::str(v);
}

// Renders names the way findings print them, e.g. {"gstreamer"} becomes "['gstreamer']".
std::string list_notation(const std::vector<std::string>& items) {
  vexo::List list(items.begin(), items.end());
  return vexo::repr(vexo::Value(std::move(list)));
}

// A name that is not text, such as 7, is never registered and is reported as an unknown class '7'.
bool is_registered(const MediaToolkitRegistry& registry, const vexo::Value& name) {
  const std::string* text = name.if_string();
  return text && registry.contains(*text);
}

// A backend that is not text, such as null, never matches, so it is reported as backend 'None'.
bool lists(const std::vector<std::string>& available, const vexo::Value& backend) {
  const std::string* text = backend.if_string();
  return text && std::find(available.begin(), available.end(), *text) != available.end();
}

// The build entry as the missing-name finding shows it: its "kwargs"
// mapping keeps its keys and shape, never a value.
std::string shown_spec(const vexo::Map& spec) {
  // Works on a copy so the caller's entry is untouched. Only a "kwargs" that is a mapping is
  // passed through redaction.
  vexo::Map shown = spec;
  if (vexo::Value* kwargs = shown.find("kwargs"); kwargs && kwargs->is_map()) {
    *kwargs = utils::redact_sensitive_data(*kwargs);
  }
  return vexo::repr(vexo::Value(std::move(shown)));
}

// Findings start with "spec[2]", or "spec[2] 'Segmenter'" once the entry's name is known.
std::string prefix(std::size_t i) { return "spec[" + std::to_string(i) + "]"; }
std::string prefix(std::size_t i, const std::string& name) {
  return prefix(i) + " '" + name + "'";
}

}  // namespace

MediaToolkitPtr build_media_toolkit(const MediaToolkitRegistry& registry,
                                    std::string_view class_name, const vexo::Value& backend,
                                    const vexo::Value& processor_backends,
                                    const vexo::Kwargs& kwargs) {
  // Logged before MediaToolkit::build runs, so a build that then throws still leaves its line. A
  // null backend is shown as "default".
  logger()->info("Building media toolkit component class_name=%s backend=%s", class_name,
                 backend.is_null() ? vexo::Value("default") : backend);
  MediaToolkitPtr component = MediaToolkit::build(registry, class_name, backend, kwargs);
  // Null or empty overrides are skipped. The type check runs only for a composite, so a
  // non-composite drops even a non-mapping override without error.
  if (vexo::truthy(processor_backends)) {
    if (auto* composite = dynamic_cast<CompositeMediaMixin*>(component.get())) {
      if (!processor_backends.is_map()) {
        throw vexo_core::ValueError("'processor_backends' must be a dict, got " +
                                    processor_backends.type_name());
      }
      composite->configure_processor_backends(processor_backends.as_map());
    }
  }
  return component;
}

MediaToolkitPtr build_media_toolkit(std::string_view class_name, const vexo::Value& backend,
                                    const vexo::Value& processor_backends,
                                    const vexo::Kwargs& kwargs) {
  return build_media_toolkit(MediaToolkit::registry(), class_name, backend, processor_backends,
                             kwargs);
}

// Adds findings for one entry's processor_backends and never throws. A non-mapping gives a single
// finding. Each key that is not a registered class gives a finding and skips its backend check.
void _validate_processor_backends(const MediaToolkitRegistry& registry, std::size_t i,
                                  const std::string& name, const vexo::Value& processor_backends,
                                  std::vector<std::string>& errors) {
  if (!vexo::truthy(processor_backends)) return;
  if (!processor_backends.is_map()) {
    errors.push_back(prefix(i, name) + ": 'processor_backends' must be a dict, got " +
                     processor_backends.type_name());
    return;
  }
  for (const auto& [family, backend] : processor_backends.as_map()) {
    if (!registry.contains(family)) {
      errors.push_back(prefix(i, name) + ": processor_backends key '" + family +
                       "' is an unknown class name");
      continue;
    }
    const std::vector<std::string> available = MediaToolkit::available_backends_for(registry, family);
    // A family whose available-backend list is empty accepts any backend, including null.
    if (!available.empty() && !lists(available, backend)) {
      errors.push_back(prefix(i, name) + ": processor_backends['" + family + "']: backend '" +
                       text_of(backend) + "' is not registered. Available: " +
                       list_notation(available));
    }
  }
}

void _validate_single_spec(const MediaToolkitRegistry& registry, std::size_t i,
                           const vexo::Value& spec, std::vector<std::string>& errors) {
  // Each early return stops checking this entry but not the others, since findings go into the
  // shared list.
  if (!spec.is_map()) {
    errors.push_back(prefix(i) + ": must be a dict, got " + spec.type_name());
    return;
  }
  const vexo::Map& m = spec.as_map();
  const vexo::Value* name_value = m.find("name");
  if (!name_value) {
    // Shows the whole entry, with its kwargs redacted, because no name exists to label the
    // finding.
    errors.push_back(prefix(i) + ": missing 'name' field: " + shown_spec(m));
    return;
  }
  // Text form for messages only; the registration check below still uses the raw value, so a
  // numeric name fails there.
  const std::string name = text_of(*name_value);
  const vexo::Value kwargs = m.get("kwargs", {});
  // Checked before registration, so {name: Missing, kwargs: [1]} reports the kwargs type, not the
  // unknown class.
  if (!kwargs.is_null() && !kwargs.is_map()) {
    errors.push_back(prefix(i, name) + ": 'kwargs' must be a dict, got " + kwargs.type_name());
    return;
  }
  if (!is_registered(registry, *name_value)) {
    // Sorted so the "Available" list is stable whatever order the classes were registered in.
    std::vector<std::string> names = registry.names();
    std::sort(names.begin(), names.end());
    errors.push_back(prefix(i) + ": unknown class name '" + name +
                     "'. Available: " + list_notation(names));
    return;
  }
  // Only a backend inside a mapping kwargs is checked; a null backend leaves the choice to the
  // toolkit's default.
  const vexo::Value backend = kwargs.is_map() ? kwargs.as_map().get("backend", {}) : vexo::Value();
  if (!backend.is_null()) {
    const std::vector<std::string> available = MediaToolkit::available_backends_for(registry, name);
    if (!available.empty() && !lists(available, backend)) {
      errors.push_back(prefix(i, name) + ": backend '" + text_of(backend) +
                       "' is not registered. Available: " + list_notation(available));
    }
  }
  // Runs even after a backend finding, so one entry can contribute several findings.
  _validate_processor_backends(registry, i, name, m.get("processor_backends", {}), errors);
}

// Every entry is checked before anything is thrown. The message joins all findings as "Invalid
// specs:" followed by one "\n  - " line per finding.
void _validate_specs(const MediaToolkitRegistry& registry, const vexo::List& specs) {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < specs.size(); ++i) _validate_single_spec(registry, i, specs[i], errors);
  if (errors.empty()) return;
  std::string message = "Invalid specs:";
  for (const std::string& e : errors) message += "\n  - " + e;
  throw vexo_core::ValueError(message);
}

std::vector<MediaToolkitPtr> build_media_toolkit_bulk(const MediaToolkitRegistry& registry,
                                                      const vexo::List& specs) {
  // Must come first. The loop below relies on each entry being a mapping with a registered text
  // name (as_string, at). It also relies on kwargs being a mapping or null.
  _validate_specs(registry, specs);
  std::vector<MediaToolkitPtr> built;
  built.reserve(specs.size());
  for (const vexo::Value& spec : specs) {
    const vexo::Map& m = spec.as_map();
    const std::string& name = m.at("name").as_string();
    vexo::Kwargs kwargs;
    // A null or absent kwargs leaves the forwarded keywords empty; the copy is what gets edited,
    // never the entry.
    if (const vexo::Value* given = m.find("kwargs"); given && given->is_map()) {
      kwargs = given->as_map();
    }
    const vexo::Value backend = kwargs.get("backend", {});
    // The backend goes as its own argument, so it is removed from the constructor options.
    kwargs.erase("backend");
    vexo::Value overrides = m.get("processor_backends", {});
    // An empty override mapping becomes null, so build_media_toolkit skips it the same way.
    if (!vexo::truthy(overrides)) overrides = vexo::Value();
    // What a call build_media_toolkit(name, backend=..., processor_backends=..., **kwargs) refuses.
    if (kwargs.contains("class_name")) {
      throw vexo_core::TypeError(
          "build_media_toolkit() got multiple values for argument 'class_name'");
    }
    if (kwargs.contains("processor_backends")) {
      throw vexo_core::TypeError(
          "build_media_toolkit() got multiple values for keyword argument 'processor_backends'");
    }
    built.push_back(build_media_toolkit(registry, name, backend, overrides, kwargs));
  }
  return built;
}

std::vector<MediaToolkitPtr> build_media_toolkit_bulk(const vexo::List& specs) {
  return build_media_toolkit_bulk(MediaToolkit::registry(), specs);
}

}  // namespace vexo_multimodal::builder
