// The frame sampling package: FrameSamplingProcessor, GstFrameSamplingConfig,
// GstFrameSamplingProcessConfig and GstFrameSamplingProcessor.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
