/*
 * Implements the two lookups of the flow vocabulary: component-name membership, by a linear search
 * of ALL_COMPONENTS, and FlowContext::get_processor, which answers from the shared cache first and
 * otherwise runs the named factory once, storing its result, null included.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

#include <algorithm>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {

bool is_component_name(std::string_view name) {
  return std::find(ALL_COMPONENTS.begin(), ALL_COMPONENTS.end(), name) != ALL_COMPONENTS.end();
}

MediaToolkitPtr FlowContext::get_processor(std::string_view name) {
  if (!processors) processors = std::make_shared<ProcessorCache>();
  if (auto it = processors->find(name); it != processors->end()) return it->second;
  auto factory = processor_factories.find(name);
  if (factory == processor_factories.end()) return nullptr;
  // Like a flow registered without a handler: inside a conversion the
  // dispatch guard reports it as the flow's failure.
  if (!factory->second)
    throw vexo_core::TypeError("the processor factory of " + vexo::pytext::repr_str(name) + " is empty");
  // The factory runs before anything is stored, so if it throws, the cache stays without the key
  // and the next call tries again.
  MediaToolkitPtr built = factory->second();
  processors->emplace(std::string(name), built);
  return built;
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
