// Every converter that turns audio into timed transcript segments, in one
// include: the speech engines, the language-model transcriber and the
// transcript fetchers.
//
// Export list, in order: ASRBasedAudioToTranscript,
// ASRBasedGoogleCloudAudioToText, ASRBasedOpenAIAudioToText,
// ASRBasedProsaAudioToText, ASRBasedQwenAudioToText,
// ASRBasedSnowflakeAudioToText, BaseAudioToTranscript, AudioTranscriptPreset,
// GeminiAudioToText, GoogleCloudAudioToText, LMBasedAudioToTranscript,
// LMBasedGeminiAudioToText, OpenAIWhisperAudioToText, ProsaAudioToText,
// QwenAsrAudioToText, SnowflakeAudioToText, SnowflakeSessionConfig,
// TranscriptFetchAudioToTranscript, FetchBasedYouTubeAudioToText,
// TranscriptFetchBasedYouTubeAudioToText, YouTubeTranscriptAudioToText.
// Sources, in order: audio_to_transcript/asr.h, audio_to_transcript/
// audio_to_transcript.h, the lm_based package and the transcript_fetch
// package (included here once they exist).
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch.h"
