// The audio converters of the catalogue: built only with VEXO_WITH_AUDIO.
#include "vexo_multimodal/builder/converter_catalog.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

namespace vexo_multimodal::builder {

namespace {

namespace mc = modality_converter;

// The entry of an engine built from its keywords alone (no presets).
template <class Engine>
ConverterClass keyword_engine(std::string name) {
  // The init_spec points at the engine's static parameter table, and construct passes the caller's
  // kwargs straight to the engine's from_kwargs.
  return ConverterClass{.name = std::move(name),
                        .init_spec = &Engine::init_spec,
                        .construct = [](const vexo::Kwargs& kwargs) -> ConverterPtr {
                          // Wraps whatever from_kwargs returns as the catalogue's ConverterPtr.
                          return ConverterPtr(Engine::from_kwargs(kwargs));
                        }};
}

}  // namespace

// Runs only from ConverterCatalog::instance when VEXO_WITH_AUDIO is set, inside its call_once.
// That matters because add throws logic_error when a path is registered a second time. Six entries
// are keyword engines and two are preset converters.
void register_audio_converters(ConverterCatalog& catalog) {
  catalog.add(detail::QWEN_ASR_PATH, keyword_engine<mc::ASRBasedQwenAudioToText>(
                                         "ASRBasedQwenAudioToText"));
  catalog.add(detail::WHISPER_PATH, keyword_engine<mc::ASRBasedOpenAIAudioToText>(
                                        "ASRBasedOpenAIAudioToText"));
  catalog.add(detail::PROSA_PATH,
              keyword_engine<mc::ASRBasedProsaAudioToText>("ASRBasedProsaAudioToText"));
  catalog.add(detail::GOOGLE_CLOUD_PATH, keyword_engine<mc::ASRBasedGoogleCloudAudioToText>(
                                             "ASRBasedGoogleCloudAudioToText"));
  catalog.add(detail::SNOWFLAKE_PATH, keyword_engine<mc::ASRBasedSnowflakeAudioToText>(
                                          "ASRBasedSnowflakeAudioToText"));
  // The two LM-based transcribers go through detail::preset_converter, so they are built from a
  // preset name and invoker or prompt-builder mappings, not from plain keywords.
  catalog.add(detail::LM_BASED_PATH, detail::preset_converter<mc::LMBasedAudioToTranscript>(
                                         "LMBasedAudioToTranscript"));
  catalog.add(detail::GEMINI_CLASS_PATH, detail::preset_converter<mc::LMBasedGeminiAudioToText>(
                                             "LMBasedGeminiAudioToText"));
  // The transcript fetcher is registered like the ASR engines, from its keywords alone.
  catalog.add(detail::YOUTUBE_PATH, keyword_engine<mc::FetchBasedYouTubeAudioToText>(
                                        "FetchBasedYouTubeAudioToText"));
}

}  // namespace vexo_multimodal::builder
