// The media toolkit package: the component base and registry, the processor
// families and the fixed-duration segmenter.
//
//   using namespace vexo_multimodal::media_toolkit;
//   auto segmenter = MediaToolkit::build("FixedDurationSegmenter", {},
//                                        {{"segment_durations", vexo::List{10.0, 10.0}}});
//   MediaValue parts = co_await segmenter->process(video);
#pragma once

#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor.h"
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"
