// Building media-toolkit components (processors, segmenters, keyframe
// extractors) by their registered class name: one at a time, or from a list
// of declarative build entries such as a YAML configuration file holds.
//
//   auto extractor = build_media_toolkit("AudioExtractionProcessor", MediaBackend::GSTREAMER);
//   auto parts = build_media_toolkit_bulk(vexo::load_yaml(R"(
//     - name: FixedDurationSegmenter
//       kwargs: {segment_durations: [2.0], backend: gstreamer}
//       processor_backends: {VideoClipProcessor: gstreamer}
//   )").as_list());
//
// A build entry is a mapping: "name" (a registered class name), "kwargs"
// (constructor options; its "backend" entry selects the backend: a family's
// backend class, or the default backend of a composite's nested processors)
// and "processor_backends" (per-family backend overrides of a composite).
// The bulk form checks every build entry against the registry and the
// families' backend tables first and raises one vexo_core::ValueError
// "Invalid specs:\n  - ..." with every finding before anything is built or
// logged; the build pass then passes each component's errors unchanged. The
// single form has no checks of its own: MediaToolkit::build's errors pass as
// they are. Each component built writes one info line, "Building media
// toolkit component class_name=<name> backend=<backend or default>", through
// a redacting logger. The build entries are never modified.
#pragma once

#include <string_view>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::builder {

// Builds `class_name` with `backend` (text, a MediaBackend member or null) and
// the constructor options `kwargs`; a composite then takes the overrides
// `processor_backends` (a mapping, or null; ignored for other classes; a
// composite given one that is not a mapping raises vexo_core::ValueError
// "'processor_backends' must be a dict, got <type>").
media_toolkit::MediaToolkitPtr build_media_toolkit(std::string_view class_name,
                                                   const vexo::Value& backend = {},
                                                   const vexo::Value& processor_backends = {},
                                                   const vexo::Kwargs& kwargs = {});
// The same against another registry (tests).
media_toolkit::MediaToolkitPtr build_media_toolkit(const media_toolkit::MediaToolkitRegistry& registry,
                                                   std::string_view class_name,
                                                   const vexo::Value& backend = {},
                                                   const vexo::Value& processor_backends = {},
                                                   const vexo::Kwargs& kwargs = {});

// One component per build entry, in order.
std::vector<media_toolkit::MediaToolkitPtr> build_media_toolkit_bulk(const vexo::List& specs);
std::vector<media_toolkit::MediaToolkitPtr> build_media_toolkit_bulk(
    const media_toolkit::MediaToolkitRegistry& registry, const vexo::List& specs);

// The validation pass: raises the collected findings, if any.
void _validate_specs(const media_toolkit::MediaToolkitRegistry& registry, const vexo::List& specs);
void _validate_single_spec(const media_toolkit::MediaToolkitRegistry& registry, std::size_t i,
                           const vexo::Value& spec, std::vector<std::string>& errors);
void _validate_processor_backends(const media_toolkit::MediaToolkitRegistry& registry,
                                  std::size_t i, const std::string& name,
                                  const vexo::Value& processor_backends,
                                  std::vector<std::string>& errors);

}  // namespace vexo_multimodal::builder
