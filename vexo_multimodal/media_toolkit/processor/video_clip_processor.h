// The video clip package: the family base VideoClipProcessor, the settings
// records GstVideoClipConfig and GstVideoClipProcessConfig, and the
// GStreamer backend GstVideoClipProcessor.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
