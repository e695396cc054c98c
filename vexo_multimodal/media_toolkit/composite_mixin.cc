/*
 * Routes the nested processors of a composite component to backend keys, builds them from the
 * composite's registry, and caches them by family and resolved key. All routing data sits in one
 * RoutingState made on first use. It holds overrides, remap rules, the set of families used so
 * far, and the cache. Resolution takes an explicit key, else the override, else backend, then
 * applies one remap step, validates against the family's listed keys, and may fall back with a
 * warning. Changes to overrides or rules drop the affected cache entries. Propagating changes walk
 * the composites held in each cache, using a visited set so that each object is handled once.
 */
#include "vexo_multimodal/media_toolkit/composite_mixin.h"

#include <algorithm>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit {
namespace {

// Null gives no preference and text gives a key; any other value raises TypeError naming its type.
BackendKey to_key(const vexo::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (const std::string* text = value.if_string()) return *text;
  throw vexo_core::TypeError("A backend key must be text or None, got " + value.type_name());
}

vexo::Value key_value(const BackendKey& key) { return key ? vexo::Value(*key) : vexo::Value(); }

// Renders keys as a list repr, as in the "['gstreamer']" shown in error and warning messages.
std::string list_text(const std::vector<std::string>& keys) {
  return vexo::repr(vexo::Value(vexo::List(keys.begin(), keys.end())));
}

// An absent key is never listed.
bool listed(const std::vector<std::string>& keys, const BackendKey& key) {
  return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
}

// Linear search on .first; the vectors keep insertion order, so the first match wins.
template <class Pairs>
auto find_pair(Pairs& pairs, std::string_view name) {
  return std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
}

// The rules of a remap mapping, each target checked to be a key or null.
std::vector<std::pair<std::string, BackendKey>> remap_rules(const vexo::Map& mapping) {
  // All targets are converted before _apply_remap_locally changes anything, so a non-text target
  // raises with the state untouched.
  std::vector<std::pair<std::string, BackendKey>> rules;
  rules.reserve(mapping.size());
  for (const auto& [source, target] : mapping) rules.emplace_back(source, to_key(target));
  return rules;
}

}  // namespace

MediaToolkitPtr CompositeMediaMixin::build_from_registry(const BuildContext& context,
                                                         const vexo::Value& backend,
                                                         const vexo::Kwargs& kwargs) {
  // The next hook builds the instance; only composites take the registry and default key. A null
  // backend leaves the instance's own default as it is.
  MediaToolkitPtr built = context.next(backend, kwargs);
  if (auto composite = std::dynamic_pointer_cast<CompositeMediaMixin>(built)) {
    composite->set_toolkit_registry(&context.registry());
    // A non-null, non-text backend raises TypeError here, after the instance was built, so it is
    // not returned.
    if (!backend.is_null()) composite->backend = to_key(backend);
  }
  return built;
}

void CompositeMediaMixin::set_toolkit_registry(const MediaToolkitRegistry* registry) {
  // share() gives shared ownership of the registry's contents, so they outlive the registry
  // object. Null restores the process-wide registry.
  registry_ = registry ? registry->share() : nullptr;
}

const MediaToolkitRegistry& CompositeMediaMixin::toolkit_registry() const {
  return registry_ ? *registry_ : MediaToolkit::registry();
}

CompositeMediaMixin::RoutingState& CompositeMediaMixin::state() {
  _ensure_composite_state();
  return *state_;
}

void CompositeMediaMixin::_ensure_composite_state() {
  if (!state_) state_ = std::make_unique<RoutingState>();
}

void CompositeMediaMixin::_track_processor(const std::string& class_name) {
  state().used_processors.insert(class_name);
}

// One lookup and no chaining: with rules a→b and b→c, "a" gives "b". A key without a rule passes
// through unchanged.
BackendKey CompositeMediaMixin::_apply_backend_remap(const BackendKey& key) {
  if (!key) return std::nullopt;
  auto& rules = state().backend_remap;
  auto rule = find_pair(rules, *key);
  return rule == rules.end() ? key : rule->second;
}

// An empty list means the family lists no backends, and validation then accepts any key.
std::vector<std::string> CompositeMediaMixin::available(const std::string& class_name) const {
  return MediaToolkit::available_backends_for(toolkit_registry(), class_name);
}

void CompositeMediaMixin::_validate_resolved_backend(const std::string& class_name,
                                                     const BackendKey& key) {
  if (!key) return;
  const std::vector<std::string> keys = available(class_name);
  if (keys.empty() || listed(keys, key)) return;
  throw vexo_core::ValueError(class_name + " does not support backend '" + *key +
                              "'. Available backends: " + list_text(keys));
}

// Cross-casts to MediaToolkit; a mixin without that base, or with no logger, logs nothing.
void CompositeMediaMixin::log_warning(const std::string& message) const {
  const auto* component = dynamic_cast<const MediaToolkit*>(this);
  if (component && component->logger) component->logger->warning(message);
}

BackendKey CompositeMediaMixin::_resolve_processor_backend(const std::string& class_name,
                                                           const BackendKey& explicit_key) {
  RoutingState& s = state();
  BackendKey raw = backend;
  if (explicit_key) {
    raw = explicit_key;
  } else if (auto o = find_pair(s.processor_backends, class_name); o != s.processor_backends.end()) {
    raw = o->second;
  }
  BackendKey resolved = _apply_backend_remap(raw);
  const std::vector<std::string> keys = available(class_name);
  // A null result, or a family listing no keys, skips both the check and the fallback.
  if (!keys.empty() && resolved && !listed(keys, resolved)) {
    if (explicit_key) {
      // An explicit key is never substituted: here it raises ValueError.
      _validate_resolved_backend(class_name, resolved);
    } else {
      // raw is non-null here, because a null raw remaps to null and never reaches this branch.
      std::string fallback = listed(keys, raw) ? *raw : keys.front();
      const MediaToolkitRegistry& registry = toolkit_registry();
      if (const MediaToolkitClass* cls = registry.find(class_name);
          cls && BackendSelectableProcessor::is_family_base(registry, *cls)) {
        const BackendKey family_default = registry.backend_table(*cls).default_backend;
        if (listed(keys, family_default)) fallback = *family_default;
      }
      // Resolution runs before any cache lookup, so every get_processor call for this family warns
      // again, cache hits included.
      log_warning("Resolved backend '" + *resolved + "' is not supported by '" + class_name +
                  "'. Falling back to '" + fallback + "'. Available backends: " +
                  list_text(keys));
      resolved = fallback;
    }
  }
  _validate_resolved_backend(class_name, resolved);
  return resolved;
}

void CompositeMediaMixin::_invalidate_processor_cache(const BackendKey& class_name) {
  auto& cache = state().processor_cache;
  // A null name clears every entry; otherwise only that family's entries go, and the rest keep
  // their order.
  if (!class_name) {
    cache.clear();
    return;
  }
  cache.erase(std::remove_if(cache.begin(), cache.end(),
                             [&](const CacheEntry& e) { return e.family == *class_name; }),
              cache.end());
}

std::vector<std::shared_ptr<CompositeMediaMixin>>
CompositeMediaMixin::_get_cached_composite_children() {
  std::vector<std::shared_ptr<CompositeMediaMixin>> children;
  // Only cached components are returned; build_processor results are never stored, so propagation
  // never reaches them.
  for (const CacheEntry& entry : state().processor_cache) {
    if (auto child = std::dynamic_pointer_cast<CompositeMediaMixin>(entry.component)) {
      children.push_back(std::move(child));
    }
  }
  return children;
}

void CompositeMediaMixin::store_override(const std::string& class_name, const BackendKey& key) {
  auto& overrides = state().processor_backends;
  // An existing override is updated in place, keeping its position; a new one is appended.
  if (auto o = find_pair(overrides, class_name); o != overrides.end()) {
    o->second = key;
  } else {
    overrides.emplace_back(class_name, key);
  }
}

void CompositeMediaMixin::_apply_remap_locally(const vexo::Map& mapping) {
  RoutingState& s = state();
  const auto rules = remap_rules(mapping);
  // Every tracked family is checked against the rules as they would stand, with new rules taking
  // precedence over old ones. Any refusal throws before the rules merge or the cache clears, so
  // nothing changes. Explicit keys are not part of this check.
  for (const std::string& family : s.used_processors) {
    BackendKey raw = backend;
    if (auto o = find_pair(s.processor_backends, family); o != s.processor_backends.end()) {
      raw = o->second;
    }
    BackendKey remapped = raw;
    if (raw) {
      if (auto rule = find_pair(rules, *raw); rule != rules.end()) {
        remapped = rule->second;
      } else if (auto old = find_pair(s.backend_remap, *raw); old != s.backend_remap.end()) {
        remapped = old->second;
      }
    }
    if (remapped) _validate_resolved_backend(family, remapped);
  }
  for (const auto& [source, target] : rules) {
    if (auto old = find_pair(s.backend_remap, source); old != s.backend_remap.end()) {
      old->second = target;
    } else {
      s.backend_remap.emplace_back(source, target);
    }
  }
  // The whole cache is cleared even when no rule matched a routed key.
  s.processor_cache.clear();
}

void CompositeMediaMixin::_set_processor_backend_recursive(const std::string& class_name,
                                                           const BackendKey& key,
                                                           Visited& visited) {
  // Identity is the most-derived address, so an object reached through several paths or a cycle is
  // handled once.
  if (!visited.insert(dynamic_cast<const void*>(this)).second) return;
  // Composites that never used the family only forward the walk. A refused key throws and stops
  // the walk, and composites already changed keep their change.
  if (state().used_processors.count(class_name)) {
    _validate_resolved_backend(class_name, key);
    store_override(class_name, key);
    _invalidate_processor_cache(class_name);
  }
  // Children are collected after the invalidation, so a cached composite of this same family has
  // already been dropped and is not visited.
  for (const auto& child : _get_cached_composite_children()) {
    child->_set_processor_backend_recursive(class_name, key, visited);
  }
}

void CompositeMediaMixin::_remap_backends_recursive(const vexo::Map& mapping, Visited& visited) {
  // A throw in a child leaves this composite and those before it already remapped.
  if (!visited.insert(dynamic_cast<const void*>(this)).second) return;
  // Taken first: the local remap empties this composite's cache.
  const auto children = _get_cached_composite_children();
  _apply_remap_locally(mapping);
  for (const auto& child : children) child->_remap_backends_recursive(mapping, visited);
}

void CompositeMediaMixin::configure_processor_backends(const vexo::Map& backends) {
  _ensure_composite_state();
  // Entries are applied in map order; each is stored as soon as it passes, so a later refusal
  // leaves the earlier ones in place. Unlike set_processor_backend, the family need not have been
  // used.
  for (const auto& [class_name, value] : backends) {
    const BackendKey key = to_key(value);
    _validate_resolved_backend(class_name, key);
    store_override(class_name, key);
    _invalidate_processor_cache(class_name);
  }
}

void CompositeMediaMixin::set_processor_backend(const std::string& class_name,
                                                const BackendKey& key, bool propagate) {
  // Propagation skips the used-family check: composites that never used the family are passed over
  // silently.
  if (propagate) {
    Visited visited;
    _set_processor_backend_recursive(class_name, key, visited);
    return;
  }
  if (!state().used_processors.count(class_name)) {
    throw vexo_core::ValueError("Cannot set backend for '" + class_name +
                                "' before it is used. Call get_processor(...) or "
                                "build_processor(...) first.");
  }
  _validate_resolved_backend(class_name, key);
  store_override(class_name, key);
  _invalidate_processor_cache(class_name);
}

void CompositeMediaMixin::remap_backends(const vexo::Map& mapping, bool propagate) {
  if (propagate) {
    Visited visited;
    _remap_backends_recursive(mapping, visited);
  } else {
    _apply_remap_locally(mapping);
  }
}

std::vector<std::string> CompositeMediaMixin::list_processors() {
  const auto& used = state().used_processors;
  // Sorted, because used_processors is a std::set.
  return {used.begin(), used.end()};
}

// Reports the routed key as is, with no explicit key, fallback or validation. It can name a key
// the family does not list, such as "ffmpeg" while "gstreamer" is the one actually used.
BackendKey CompositeMediaMixin::_resolve_backend_readonly(const std::string& class_name) {
  RoutingState& s = state();
  BackendKey raw = backend;
  if (auto o = find_pair(s.processor_backends, class_name); o != s.processor_backends.end()) {
    raw = o->second;
  }
  return _apply_backend_remap(raw);
}

std::vector<std::pair<std::string, BackendKey>> CompositeMediaMixin::processor_backend_map() {
  std::vector<std::pair<std::string, BackendKey>> out;
  for (const std::string& name : list_processors()) {
    out.emplace_back(name, _resolve_backend_readonly(name));
  }
  return out;
}

MediaToolkitPtr CompositeMediaMixin::build_processor(const std::string& class_name,
                                                     const BackendKey& explicit_key,
                                                     const vexo::Kwargs& kwargs) {
  // Resolution comes before tracking, so a refused key or unknown family leaves the family
  // untracked. Tracking comes before the build, so a failed build still counts as used.
  const BackendKey resolved = _resolve_processor_backend(class_name, explicit_key);
  _track_processor(class_name);
  return MediaToolkit::build(toolkit_registry(), class_name, key_value(resolved), kwargs);
}

MediaToolkitPtr CompositeMediaMixin::get_processor(const std::string& class_name,
                                                   const BackendKey& explicit_key,
                                                   const vexo::Kwargs& kwargs) {
  const BackendKey resolved = _resolve_processor_backend(class_name, explicit_key);
  _track_processor(class_name);
  auto& cache = state().processor_cache;
  for (const CacheEntry& entry : cache) {
    // The cache is matched on the resolved key, so an explicit key that resolves differently gets
    // its own entry. kwargs are used only on a miss.
    if (entry.family == class_name && entry.key == resolved) return entry.component;
  }
  MediaToolkitPtr built =
      MediaToolkit::build(toolkit_registry(), class_name, key_value(resolved), kwargs);
  // Stored only after a successful build, so a throwing build leaves no entry and is retried on
  // the next request.
  cache.push_back({class_name, resolved, built});
  return built;
}

// An abstract mixin descriptor whose only behaviour is the composite build hook.
MediaToolkitClass composite_mixin_class() {
  MediaToolkitClass cls;
  cls.type = typeid(CompositeMediaMixin);
  cls.name = "CompositeMediaMixin";
  cls.module = "vexo_multimodal.media_toolkit.composite_mixin";
  cls.abstract = true;
  cls.build_from_registry = &CompositeMediaMixin::build_from_registry;
  return cls;
}

}  // namespace vexo_multimodal::media_toolkit
