// Shared backend infrastructure for media toolkit processors.
//
// Exports DEFAULT_TIMEOUT_SECONDS, GST_AVAILABLE, GstBaseConfig,
// BaseGstreamerProcessor and EncoderFormatInfo. FileTranscodeOptions is
// reached through its own header,
// vexo_multimodal/media_toolkit/processor/backends/file_transcode_options.h.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

namespace vexo_multimodal::media_toolkit::backends {

using media_toolkit::BaseGstreamerProcessor;
using media_toolkit::DEFAULT_TIMEOUT_SECONDS;
using media_toolkit::EncoderFormatInfo;
using media_toolkit::GST_AVAILABLE;
using media_toolkit::GstBaseConfig;

}  // namespace vexo_multimodal::media_toolkit::backends
