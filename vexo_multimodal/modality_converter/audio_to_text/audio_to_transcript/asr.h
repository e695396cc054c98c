// Every speech engine (converters that call a dedicated speech-to-text
// service), in one include. Including it needs none of the optional provider
// libraries: an engine checks its own when it is constructed.
//
// Export list, in order: ASRBasedAudioToTranscript,
// ASRBasedGoogleCloudAudioToText, ASRBasedOpenAIAudioToText,
// ASRBasedProsaAudioToText, ASRBasedQwenAudioToText,
// ASRBasedSnowflakeAudioToText, GoogleCloudAudioToText,
// OpenAIWhisperAudioToText, PromptableASRBasedAudioToTranscript,
// ProsaAudioToText, QwenAsrAudioToText, SnowflakeAudioToText,
// SnowflakeSessionConfig.
// Each engine's module header is included here once the engine exists.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
