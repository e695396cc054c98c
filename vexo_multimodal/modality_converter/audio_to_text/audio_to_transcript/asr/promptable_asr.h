// The speech engines that accept a prompt, in one include.
//
// Export list, in order: ASRBasedOpenAIAudioToText, ASRBasedQwenAudioToText,
// OpenAIWhisperAudioToText, PromptableASRBasedAudioToTranscript,
// QwenAsrAudioToText, _warn_deprecated_string_prompt.
// Each engine's module header is included here once the engine exists; the
// older names are `using Old = New;` in the engine's own header.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
