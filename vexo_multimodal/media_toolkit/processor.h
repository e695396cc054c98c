// The processor package: the family base, the per-call settings base, the
// GStreamer availability flag and the processor families.
#pragma once

#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor.h"
