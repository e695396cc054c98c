// The older Gemini transcription converter's constructor, kept working on top
// of the LM-based transcriber: an API key for Google Gen AI or Vertex AI
// service-account credentials, a model name, retry settings and a prompt in
// one of its older forms become a Gemini invoker answering in the
// AudioTranscripts schema, joined with a prompt builder.
//
//   LMBasedGeminiAudioToText gemini({.api_key = key});
//   LMBasedGeminiAudioToText vertex({.credentials_path = "/secrets/sa.json",
//                                    .location = "europe-west4"});
//   auto segments = co_await vertex.convert(vexo::Value("/data/talk.wav"));
//
// Once built it behaves as LMBasedAudioToTranscript, except that rejected
// credentials are reported with "Check the API key or Google service account
// credentials and try again.". Configuration errors are ComponentConfigError
// naming "LMBasedGeminiAudioToText" and the parameter at fault, without a
// cause; no key or key contents ever reach an error, a log or debug_info.
// GeminiAudioToText is the same class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

namespace gemini_audio_to_text {

using preset_audio_to_transcript::DEFAULT_SYSTEM_PROMPT;
using preset_audio_to_transcript::DEFAULT_USER_PROMPT;

inline constexpr std::string_view _CREDENTIALS_REJECTED_NEXT_STEP =
    "Check the API key or Google service account credentials and try again.";
inline constexpr std::string_view _PRIVATE_KEY_NEXT_STEP =
    "Provide a Google service account JSON whose private_key keeps its line breaks (\\n), not escaped ones.";
inline constexpr std::string_view _FALLBACK_NEXT_STEP =
    "This version of vexo-inference has no fallback request processors. Remove fallback_lmrp.";
inline constexpr std::string_view _CREDENTIALS_INFO_UNSUPPORTED_NEXT_STEP =
    "This version of vexo-inference does not support credentials_info. Pass credentials_path with the path "
    "to the service account JSON file instead.";
inline constexpr std::string_view _API_KEY_WITHOUT_INFO_NEXT_STEP =
    "Pass either api_key for Google Gen AI, or credentials_path for Vertex AI, not both.";
// This build's GoogleLMInvoker takes credentials_info, and the request
// processors offer fallbacks.
inline constexpr bool _SUPPORTS_CREDENTIALS_INFO = true;
using preset_audio_to_transcript::_CONFIGURE_DEBUG_INFO;
// The next steps of the retry and credential parameters.
std::string_view _next_step_for(std::string_view parameter);

// The notices "Passing prompt as str is deprecated. Use PromptBuilder
// instead." and "Passing system_prompt/user_prompt directly is deprecated.
// Use prompt=PromptBuilder instead." (deprecated in 0.3.36, removal in 0.4.0).
void _warn_deprecated_string_prompt();
void _warn_deprecated_legacy_prompt_args();

// A ComponentConfigError of the wrapper (returned, not raised): `next_step`
// when not empty, else the parameter's own.
exceptions::ComponentConfigError _config_error(std::string_view parameter, std::string_view next_step = {});

}  // namespace gemini_audio_to_text

struct GeminiAudioToTextOptions {
  // No prompt, a text template (deprecated), or a builder.
  using Prompt = std::variant<std::monostate, std::string, std::shared_ptr<vexo_inference::PromptBuilder>>;

  std::optional<std::string> api_key{};
  std::string model = "gemini-3.1-flash-lite";
  Prompt prompt{};
  std::string system_prompt = std::string(gemini_audio_to_text::DEFAULT_SYSTEM_PROMPT);
  std::string user_prompt = std::string(gemini_audio_to_text::DEFAULT_USER_PROMPT);
  vexo::Value max_retries = 3;
  // Seconds; null: no limit.
  vexo::Value timeout = 300;
  std::optional<std::vector<lm_based_audio_to_transcript::Postprocessor>> postprocessors{};
  std::optional<std::string> credentials_path{};
  std::optional<vexo::Map> credentials_info{};
  std::optional<std::string> project_id{};
  std::string location = "global";
  vexo_inference::LMRequestProcessorPtr lm_request_processor{};

  // C++ only, outside the keyword table: the Gen AI and Vertex AI endpoints
  // (empty: the public ones), for tests and private deployments.
  std::string base_url{};
  std::string vertex_base_url{};
};

class LMBasedGeminiAudioToText : public LMBasedAudioToTranscript {
 public:
  using Options = GeminiAudioToTextOptions;

  explicit LMBasedGeminiAudioToText(Options options = {});

  // api_key, model, prompt, system_prompt, user_prompt, max_retries,
  // timeout, postprocessors, credentials_path, credentials_info, project_id,
  // location, lm_request_processor.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<LMBasedGeminiAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  // A wrapper whose processor is a FallbackLMRequestProcessor of the two
  // parts and `fallback_lmrp`; `kwargs` are the constructor's keywords.
  static std::shared_ptr<LMBasedGeminiAudioToText> from_lm_components(
      std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder,
      std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker,
      std::optional<std::vector<vexo_inference::LMRequestProcessorPtr>> fallback_lmrp = std::nullopt,
      const vexo::Kwargs& kwargs = {});
  // The preset's parts joined by this class's from_lm_components.
  static std::shared_ptr<LMBasedGeminiAudioToText> from_preset(
      std::optional<std::string> preset_name = std::string(AudioTranscriptPreset::DEFAULT.value()),
      const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
      const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt, const vexo::Kwargs& kwargs = {});

  // The prompt builder for the older prompt arguments (a text prompt gives
  // the notice and an empty system template; changed legacy prompts the
  // other notice).
  static std::shared_ptr<vexo_inference::PromptBuilder> _resolve_prompt(const Options::Prompt& prompt,
                                                                       const std::string& system_prompt,
                                                                       const std::string& user_prompt);

  // The `model` argument, as given.
  std::string model;
  // The Gemini invoker inside the request processor.
  std::shared_ptr<vexo_inference::BaseLMInvoker> client;
  // The templates of the prompt in effect.
  std::string system_prompt;
  std::string user_prompt;

 protected:
  std::string _credentials_rejected_next_step() const override;

 private:
  void _set_prompt_attrs(const std::string& system_prompt, const std::string& user_prompt);
};

using GeminiAudioToText = LMBasedGeminiAudioToText;

}  // namespace vexo_multimodal::modality_converter
