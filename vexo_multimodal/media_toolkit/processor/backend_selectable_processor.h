// The base of processor families: one media operation that interchangeable
// backends carry out, chosen by key at run time.
//
//   class Resizer : public BackendSelectableProcessor { ... };          // a family
//   class GstResizer : public Resizer { ... };                           // a backend
//   auto gst = describe<GstResizer, Resizer>("GstResizer", "my_app.resizer");
//   gst.BACKEND = "gstreamer";
//   gst.IS_DEFAULT = true;
//   registry.define(describe<Resizer, BackendSelectableProcessor>("Resizer", "my_app.resizer"));
//   registry.define(std::move(gst));
//   auto p = MediaToolkit::build(registry, "Resizer");                  // the default backend
//   auto q = BackendSelectableProcessor::build<Resizer>("gstreamer");   // global registry
//
// A family is a class whose direct bases include BackendSelectableProcessor;
// the family of any class is the first class of its ancestor order (C3) that
// is one. Defining a concrete class below a family registers it as that
// family's backend under its `BACKEND` key (MediaToolkitRegistry::define):
// a missing or empty key is a TypeError, a key taken and a second
// `IS_DEFAULT` are ValueErrors. The family default is the first backend that
// declares `IS_DEFAULT`, else the first registered.
//
// The family build looks the key (or the default) up exactly, converting
// nothing and falling back to nothing; a key it does not hold is a
// ComponentConfigError naming the class, parameter "backend", and the
// registered keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::media_toolkit {

class BackendSelectableProcessor : public virtual MediaToolkit {
 public:
  // Builds the backend of `cls`'s family for `backend` (a text key; null
  // means the family default) with `kwargs`, which go to its constructor
  // unchanged.
  static MediaToolkitPtr build(const MediaToolkitRegistry& registry, const MediaToolkitClass& cls,
                               const vexo::Value& backend = {}, const vexo::Kwargs& kwargs = {});
  // The same on the process-wide registry, for the class `T`.
  template <class T>
  static std::shared_ptr<T> build(const vexo::Value& backend = {}, const vexo::Kwargs& kwargs = {}) {
    const MediaToolkitRegistry& registry = MediaToolkit::registry();
    return std::dynamic_pointer_cast<T>(build(registry, require_class<T>(registry), backend, kwargs));
  }

  // The keys of `cls`'s family table in registration order.
  static std::vector<std::string> list_backends(const MediaToolkitRegistry& registry,
                                                const MediaToolkitClass& cls);
  // `list_backends` for a family, an empty list for any other class.
  static std::vector<std::string> list_available_backends(const MediaToolkitRegistry& registry,
                                                          const MediaToolkitClass& cls);
  // Whether `cls` derives directly from BackendSelectableProcessor.
  static bool is_family_base(const MediaToolkitRegistry& registry, const MediaToolkitClass& cls);
  // The family of `cls`: the first class of its ancestor order that is a
  // family, or `cls` itself when there is none.
  static const MediaToolkitClass& _get_family_base(const MediaToolkitRegistry& registry,
                                                   const MediaToolkitClass& cls);

 protected:
  BackendSelectableProcessor() {}

 private:
  template <class T>
  static const MediaToolkitClass& require_class(const MediaToolkitRegistry& registry) {
    const MediaToolkitClass* cls = registry.find<T>();
    if (!cls) throw_unregistered_type();
    return *cls;
  }
  [[noreturn]] static void throw_unregistered_type();
};

// The module path of the class, named in duplicate-name messages.
inline constexpr const char* BACKEND_SELECTABLE_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.backend_selectable_processor";

namespace backend_selectable_processor {
// Defines BackendSelectableProcessor in `registry`.
void register_classes(MediaToolkitRegistry& registry);
}  // namespace backend_selectable_processor

}  // namespace vexo_multimodal::media_toolkit
