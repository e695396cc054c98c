// The mixin base of composite media components (segmenters, keyframe
// extractors): they build nested processors of processor families by
// registered class name, cache them, and route each family to a backend.
//
//   class Splitter : public CompositeMediaMixin, public virtual MediaToolkit { ... };
//   auto clipper = splitter.get_processor("VideoClipProcessor");   // cached
//   splitter.configure_processor_backends({{"VideoClipProcessor", "gstreamer"}});
//   splitter.remap_backends({{"ffmpeg", "gstreamer"}}, /*propagate=*/true);
//
// Resolution of a family's backend: an explicit key, else the family's
// override, else the composite's `backend`; then the remap rules (applied
// once, never chained). An explicit key the family has not registered is a
// plain ValueError; a routed one falls back (family default, then the key
// before the remap, then the first registered key) with a warning on the
// composite's logger. An unregistered family name is the registry's
// ComponentConfigError. Nested processors are built through
// MediaToolkit::build on the composite's registry (the one it was built from,
// whose contents the composite shares so that they outlive that object, else
// the process-wide one) and cached per (family, resolved key or none) in
// insertion order. Every operation is synchronous; routing changes apply to
// later requests only, and nothing is locked (one composite serves one caller
// at a time). Backend keys are text (a MediaBackend member converts to its
// value); none means no preference.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::media_toolkit {

using BackendKey = std::optional<std::string>;

class CompositeMediaMixin {
 public:
  // Composite identities met by one propagation.
  using Visited = std::unordered_set<const void*>;

  virtual ~CompositeMediaMixin() = default;

  // The hook MediaToolkit::build runs for a composite class: the next hook
  // builds the instance, which then takes `backend` (when not null) as its
  // default and the registry it came from for its nested processors.
  static MediaToolkitPtr build_from_registry(const BuildContext& context,
                                             const vexo::Value& backend,
                                             const vexo::Kwargs& kwargs);

  // The default backend of nested lookups.
  BackendKey backend;

  // Routing state, made on first use by any operation.
  virtual void _ensure_composite_state();
  virtual void _track_processor(const std::string& class_name);
  virtual BackendKey _apply_backend_remap(const BackendKey& key);
  // None passes; a key passes when the family lists no backends or lists it;
  // else ValueError "{family} does not support backend '{key}'. Available
  // backends: [...]".
  virtual void _validate_resolved_backend(const std::string& class_name, const BackendKey& key);
  virtual BackendKey _resolve_processor_backend(const std::string& class_name,
                                                const BackendKey& backend = std::nullopt);
  // Drops every entry, or those of one family.
  virtual void _invalidate_processor_cache(const BackendKey& class_name = std::nullopt);
  // The cached components that are composites, in cache order.
  virtual std::vector<std::shared_ptr<CompositeMediaMixin>> _get_cached_composite_children();
  virtual void _apply_remap_locally(const vexo::Map& mapping);
  virtual void _set_processor_backend_recursive(const std::string& class_name,
                                                const BackendKey& key, Visited& visited);
  virtual void _remap_backends_recursive(const vexo::Map& mapping, Visited& visited);

  // Per-family overrides (family name -> key or null), applied in order; an
  // entry that fails validation raises and the entries before it stay.
  virtual void configure_processor_backends(const vexo::Map& backends);
  // Overrides one family; locally it must have been used already.
  virtual void set_processor_backend(const std::string& class_name, const BackendKey& key,
                                     bool propagate = false);
  // Adds remap rules (source key -> target key or null), checked against
  // every tracked family before anything changes; empties the cache.
  virtual void remap_backends(const vexo::Map& mapping, bool propagate = false);

  // The families used so far, sorted.
  virtual std::vector<std::string> list_processors();
  // Override (or composite default) then remap; no registry query, no log.
  virtual BackendKey _resolve_backend_readonly(const std::string& class_name);
  // Each used family with its routed key, in list_processors() order.
  virtual std::vector<std::pair<std::string, BackendKey>> processor_backend_map();

  // A new nested component on every call; never cached.
  virtual MediaToolkitPtr build_processor(const std::string& class_name,
                                          const BackendKey& backend = std::nullopt,
                                          const vexo::Kwargs& kwargs = {});
  // The cached nested component of the family under the resolved key, built
  // on the first request (later requests ignore `kwargs`).
  virtual MediaToolkitPtr get_processor(const std::string& class_name,
                                        const BackendKey& backend = std::nullopt,
                                        const vexo::Kwargs& kwargs = {});

  // The registry nested components are built from.
  const MediaToolkitRegistry& toolkit_registry() const;
  // Builds nested components from `registry` (null: the process-wide one).
  // The composite shares the registry's contents, so they stay usable when
  // the registry object is destroyed first.
  void set_toolkit_registry(const MediaToolkitRegistry* registry);

 protected:
  CompositeMediaMixin() = default;

 private:
  struct CacheEntry {
    std::string family;
    BackendKey key;
    MediaToolkitPtr component;
  };
  struct RoutingState {
    std::vector<std::pair<std::string, BackendKey>> processor_backends;
    std::vector<std::pair<std::string, BackendKey>> backend_remap;
    std::set<std::string> used_processors;
    std::vector<CacheEntry> processor_cache;
  };

  RoutingState& state();
  void log_warning(const std::string& message) const;
  void store_override(const std::string& class_name, const BackendKey& key);
  std::vector<std::string> available(const std::string& class_name) const;

  std::unique_ptr<RoutingState> state_;
  std::shared_ptr<const MediaToolkitRegistry> registry_;
};

// The descriptor of CompositeMediaMixin (a mixin base with the composite
// build hook).
MediaToolkitClass composite_mixin_class();

}  // namespace vexo_multimodal::media_toolkit
