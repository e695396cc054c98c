// The audio package surface: each path offers its names as the very types of
// their defining headers. Engine issues add their names here as they land.
#include <gtest/gtest.h>

#include <type_traits>

#include "vexo_multimodal/modality_converter/audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based.h"
#include "vexo_multimodal/modality_converter/audio_to_text/gemini_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prosa_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/qwen_asr_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/youtube_transcript_audio_to_text.h"

namespace vexo_multimodal::modality_converter {
namespace {

// Compile-time checks of the class layers. The audio root sits under both BaseModalityConverter
// and Component, and each transcript layer derives from the one above it, so a broken relation
// fails the build rather than the run.
TEST(AudioPackageSurfaceTest, LayersAreReachableAndRelated) {
  static_assert(std::is_base_of_v<BaseModalityConverter, BaseAudioToText>);
  static_assert(std::is_base_of_v<vexo_core::Component, BaseAudioToText>);
  static_assert(std::is_base_of_v<BaseAudioToText, BaseAudioToTranscript>);
  static_assert(std::is_base_of_v<BaseAudioToTranscript, ASRBasedAudioToTranscript>);
  static_assert(std::is_base_of_v<ASRBasedAudioToTranscript, PromptableASRBasedAudioToTranscript>);
  static_assert(std::is_base_of_v<PromptContextAware, PromptableASRBasedAudioToTranscript>);
  // The layers are abstract in role: only derived classes construct them.
  static_assert(!std::is_constructible_v<BaseAudioToTranscript, std::string_view>);
  static_assert(!std::is_constructible_v<ASRBasedAudioToTranscript, std::string_view>);
  // Transcript fetch: the layer and the YouTube fetcher under its three names.
  static_assert(std::is_base_of_v<BaseAudioToTranscript, TranscriptFetchAudioToTranscript>);
  static_assert(std::is_base_of_v<TranscriptFetchAudioToTranscript, FetchBasedYouTubeAudioToText>);
  // All three YouTube names must be one type, not subclasses, so code using any of the names sees
  // the same class.
  static_assert(std::is_same_v<TranscriptFetchBasedYouTubeAudioToText, FetchBasedYouTubeAudioToText>);
  static_assert(std::is_same_v<YouTubeTranscriptAudioToText, FetchBasedYouTubeAudioToText>);
  static_assert(!std::is_constructible_v<TranscriptFetchAudioToTranscript, std::string_view>);
  // Snowflake: the engine under its two names and its session record.
  static_assert(std::is_base_of_v<ASRBasedAudioToTranscript, ASRBasedSnowflakeAudioToText>);
  static_assert(std::is_same_v<SnowflakeAudioToText, ASRBasedSnowflakeAudioToText>);
  static_assert(std::is_base_of_v<vexo::records::RecordBase, SnowflakeSessionConfig>);
  // Taking the function's address proves the headers declare _warn_deprecated_string_prompt as a
  // void function with no parameters; the runtime check only looks at the pointer.
  void (*notice)() = &_warn_deprecated_string_prompt;
  EXPECT_NE(notice, nullptr);
}

TEST(AudioPackageSurfaceTest, PromptableEnginesAndTheirOlderNames) {
  // The Qwen and OpenAI engines are promptable and concrete, and their older names are aliases of
  // the same types.
  static_assert(std::is_base_of_v<PromptableASRBasedAudioToTranscript, ASRBasedQwenAudioToText>);
  static_assert(std::is_base_of_v<PromptableASRBasedAudioToTranscript, ASRBasedOpenAIAudioToText>);
  static_assert(std::is_same_v<QwenAsrAudioToText, ASRBasedQwenAudioToText>);
  static_assert(std::is_same_v<OpenAIWhisperAudioToText, ASRBasedOpenAIAudioToText>);
  static_assert(!std::is_abstract_v<ASRBasedQwenAudioToText>);
  static_assert(!std::is_abstract_v<ASRBasedOpenAIAudioToText>);
  // Every check in this test is static; SUCCEED records a passing runtime assertion.
  SUCCEED();
}

TEST(AudioPackageSurfaceTest, GoogleCloudAndProsaEnginesKeepTheirOlderNames) {
  static_assert(std::is_same_v<GoogleCloudAudioToText, ASRBasedGoogleCloudAudioToText>);
  static_assert(std::is_same_v<ProsaAudioToText, ASRBasedProsaAudioToText>);
  static_assert(std::is_base_of_v<ASRBasedAudioToTranscript, ASRBasedGoogleCloudAudioToText>);
  static_assert(std::is_base_of_v<ASRBasedAudioToTranscript, ASRBasedProsaAudioToText>);
  // Both limits are pinned by value, so a change to either constant fails this test.
  EXPECT_EQ(prosa_audio_to_text::MAX_BASE64_AUDIO_DURATION, 55);
  EXPECT_EQ(google_cloud_audio_to_text::MAX_AUDIO_DURATION, 60);
}

TEST(AudioPackageSurfaceTest, LanguageModelTranscription) {
  // The LM-based transcriber is concrete, prompt-aware and a user of a language model; the Gemini
  // engine derives from it and keeps its older name as an alias.
  static_assert(std::is_base_of_v<BaseAudioToTranscript, LMBasedAudioToTranscript>);
  static_assert(std::is_base_of_v<PromptContextAware, LMBasedAudioToTranscript>);
  static_assert(std::is_base_of_v<vexo_inference::UsesLM, LMBasedAudioToTranscript>);
  static_assert(!std::is_abstract_v<LMBasedAudioToTranscript>);
  static_assert(std::is_base_of_v<LMBasedAudioToTranscript, LMBasedGeminiAudioToText>);
  static_assert(std::is_same_v<GeminiAudioToText, LMBasedGeminiAudioToText>);
  // Gemini's default prompts must equal the preset's, compared by value.
  EXPECT_EQ(gemini_audio_to_text::DEFAULT_SYSTEM_PROMPT, preset_audio_to_transcript::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(gemini_audio_to_text::DEFAULT_USER_PROMPT, preset_audio_to_transcript::DEFAULT_USER_PROMPT);
  // The preset enumeration has exactly two members.
  EXPECT_EQ(AudioTranscriptPreset::members().size(), 2u);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
