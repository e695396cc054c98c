// The converter classes the builders can construct, reached the way a
// configuration names them: the image converters as classes held directly,
// the audio converters by their dotted import path.
//
//   const ConverterClass& cls = converter_class(detail::WHISPER_PATH);   // or throws
//   cls.init_spec().params();                  // the constructor's parameter table
//   ConverterPtr whisper = cls.construct({{"api_key", key}, {"base_url", url}});
//
// The catalogue is filled once, on first use, by explicit registration
// functions; the audio converters' function is compiled only with
// VEXO_WITH_AUDIO, so an engine's code runs only once a build resolves it and
// a build without the audio extra finds no entry for it. Only the fixed path
// constants below are ever looked up: no caller text names an entry. A path
// without an entry is reported as an unavailable transcriber backend
// (MediaBackendUnavailableError caused by vexo_core::ImportError "No module
// named '<module path>'"). Lookups are safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"

namespace vexo_multimodal::builder {

using ConverterPtr = std::shared_ptr<modality_converter::BaseModalityConverter>;

// One converter class as the builders see it.
struct ConverterClass {
  // The class name, as messages and logs show it.
  std::string name{};
  // The constructor's parameter table (the one `construct` binds through).
  const vexo::KwargsSpec& (*init_spec)() = nullptr;
  // Constructs the class from keyword arguments; bad keywords raise
  // vexo_core::TypeError.
  std::function<ConverterPtr(const vexo::Kwargs& kwargs)> construct{};
  // from_preset(preset_name, **kwargs) when the class offers presets; empty
  // otherwise.
  std::function<ConverterPtr(const std::string& preset, const vexo::Kwargs& kwargs)> from_preset{};

  bool has_from_preset() const { return static_cast<bool>(from_preset); }
};

// A registry entry: a class held directly, or the dotted import path of one.
using ConverterRef = std::variant<const ConverterClass*, std::string_view>;

namespace detail {

// The import paths of the audio converters.
inline constexpr std::string_view BASE_ATT_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript";
inline constexpr std::string_view QWEN_ASR_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr."
    "qwen_asr_audio_to_text.ASRBasedQwenAudioToText";
inline constexpr std::string_view WHISPER_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.promptable_asr."
    "openai_whisper_audio_to_text.ASRBasedOpenAIAudioToText";
inline constexpr std::string_view PROSA_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr.prosa_audio_to_text."
    "ASRBasedProsaAudioToText";
inline constexpr std::string_view GOOGLE_CLOUD_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr."
    "google_cloud_audio_to_text.ASRBasedGoogleCloudAudioToText";
inline constexpr std::string_view SNOWFLAKE_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.asr."
    "snowflake_audio_to_text.ASRBasedSnowflakeAudioToText";
inline constexpr std::string_view LM_BASED_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based."
    "lm_based_audio_to_transcript.LMBasedAudioToTranscript";
inline constexpr std::string_view GEMINI_CLASS_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.lm_based."
    "gemini_audio_to_text.LMBasedGeminiAudioToText";
inline constexpr std::string_view YOUTUBE_PATH =
    "vexo_multimodal.modality_converter.audio_to_text.audio_to_transcript.transcript_fetch."
    "youtube_transcript_audio_to_text.FetchBasedYouTubeAudioToText";

// The arguments of a from_preset(preset_name="default",
// lm_invoker_kwargs=None, prompt_builder_kwargs=None, **kwargs) call, bound
// as Python binds them: a "preset_name" keyword next to the preset raises
// TypeError "<class>.from_preset() got multiple values for argument
// 'preset_name'", and either mapping that is neither a dict nor None raises
// TypeError.
struct PresetCall {
  std::string preset_name;
  std::optional<vexo::Kwargs> lm_invoker_kwargs;
  std::optional<vexo::Kwargs> prompt_builder_kwargs;
  vexo::Kwargs kwargs;
};
PresetCall bind_preset_call(std::string_view class_name, const std::string& preset,
                            const vexo::Kwargs& kwargs);

// The entry of a class with init_spec(), from_kwargs(kwargs) and
// from_preset(preset_name, lm_invoker_kwargs, prompt_builder_kwargs, kwargs).
template <class Converter>
ConverterClass preset_converter(std::string name) {
  return ConverterClass{
      .name = name,
      .init_spec = &Converter::init_spec,
      .construct = [](const vexo::Kwargs& kwargs) -> ConverterPtr {
        return ConverterPtr(Converter::from_kwargs(kwargs));
      },
      .from_preset = [name](const std::string& preset, const vexo::Kwargs& kwargs) -> ConverterPtr {
        PresetCall call = bind_preset_call(name, preset, kwargs);
        return ConverterPtr(Converter::from_preset(call.preset_name, call.lm_invoker_kwargs,
                                                   call.prompt_builder_kwargs, call.kwargs));
      }};
}

}  // namespace detail

class ConverterCatalog {
 public:
  ConverterCatalog();
  ~ConverterCatalog();
  ConverterCatalog(const ConverterCatalog&) = delete;
  ConverterCatalog& operator=(const ConverterCatalog&) = delete;

  // The process-wide catalogue, filled once on first use.
  static const ConverterCatalog& instance();

  // Enters `cls` under `path`; a second entry for a path raises
  // std::logic_error, a class without `construct` or `init_spec`
  // vexo_core::ValueError.
  void add(std::string_view path, ConverterClass cls);
  // The class registered under `path`, or null (also while a test hides it).
  const ConverterClass* find(std::string_view path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The image converters, held directly by the converter registry.
const ConverterClass& lm_based_image_to_caption_class();
const ConverterClass& lm_based_image_to_mermaid_class();

// Registers the audio converters (built only with VEXO_WITH_AUDIO).
void register_audio_converters(ConverterCatalog& catalog);

// Hides the entry of one path from every lookup while alive, as if its module
// could not be imported. For tests.
class ScopedHiddenConverterForTesting {
 public:
  explicit ScopedHiddenConverterForTesting(std::string_view path);
  ~ScopedHiddenConverterForTesting();
  ScopedHiddenConverterForTesting(const ScopedHiddenConverterForTesting&) = delete;
  ScopedHiddenConverterForTesting& operator=(const ScopedHiddenConverterForTesting&) = delete;

 private:
  std::string path_;
};

}  // namespace vexo_multimodal::builder
