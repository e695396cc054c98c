// Every audio-to-text converter, in one include: the root of the audio
// family and everything audio_to_transcript.h offers.
//
//   #include "vexo_multimodal/modality_converter/audio_to_text.h"
//   std::unique_ptr<BaseAudioToText> engine = make_engine();
//   auto segments = co_await engine->convert(vexo::Value("talk.wav"));
//
// Export list, in order: ASRBasedAudioToTranscript,
// ASRBasedGoogleCloudAudioToText, ASRBasedOpenAIAudioToText,
// ASRBasedProsaAudioToText, ASRBasedQwenAudioToText,
// ASRBasedSnowflakeAudioToText, AudioTranscriptPreset, BaseAudioToText,
// BaseAudioToTranscript, GeminiAudioToText, GoogleCloudAudioToText,
// LMBasedAudioToTranscript, LMBasedGeminiAudioToText,
// OpenAIWhisperAudioToText, ProsaAudioToText, QwenAsrAudioToText,
// SnowflakeAudioToText, SnowflakeSessionConfig,
// TranscriptFetchAudioToTranscript, FetchBasedYouTubeAudioToText,
// TranscriptFetchBasedYouTubeAudioToText, YouTubeTranscriptAudioToText.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript.h"
