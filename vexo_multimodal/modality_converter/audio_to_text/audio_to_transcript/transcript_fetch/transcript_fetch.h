// Package vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.transcript_fetch:
// converters that fetch the transcript a video platform publishes.
//
// Exports, in order: FetchBasedYouTubeAudioToText, TranscriptFetchAudioToTranscript,
// TranscriptFetchBasedYouTubeAudioToText, YouTubeTranscriptAudioToText.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
