// Backward-compatible import path for Google Cloud audio transcription.
//
// Export list, in order: ASRBasedGoogleCloudAudioToText, GoogleCloudAudioToText.
// Forwards to vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
