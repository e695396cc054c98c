// Backward-compatible import path for YouTube transcript fetch transcription.
//
// Export list, in order: FetchBasedYouTubeAudioToText, TranscriptFetchBasedYouTubeAudioToText, YouTubeTranscriptAudioToText.
// Forwards to vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
