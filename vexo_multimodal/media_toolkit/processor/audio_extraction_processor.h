// The audio extraction package: AudioExtractionProcessor,
// GstAudioExtractionConfig, GstAudioExtractionProcessConfig and
// GstAudioExtractionProcessor.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
