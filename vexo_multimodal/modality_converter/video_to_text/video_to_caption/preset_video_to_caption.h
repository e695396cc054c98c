// The one preset of language-model video captioning, "default": a Gemini
// invoker (or the model of DEFAULT_VIDEO_CAPTIONING_MODEL_ID) answering in
// JSON with a 60 s time limit per attempt, the video caption prompts, and a
// transform chain that re-encodes the video at 1 frame per second when
// GStreamer is available.
//
//   namespace preset = vexo_multimodal::modality_converter::preset_video_to_caption;
//   auto parts = preset::get_preset_video_to_caption("default",
//                                                    vexo::Kwargs{{"credentials", api_key}});
//   parts.lm_invoker;      // "google/gemini-2.5-flash", config {"retry_config", "output_transformer": "json"}
//   parts.prompt_builder;  // DEFAULT_SYSTEM_PROMPT and DEFAULT_USER_PROMPT
//   parts.transform;       // {GstFrameSamplingProcessor(target_fps=1)}, or nullopt without GStreamer
//
// The caller's mappings are never written: the preset works on copies, and
// the environment variable is read at every call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_text.h"

namespace vexo_multimodal::modality_converter::preset_video_to_caption {

// The prompt templates. A name in single braces is a prompt variable; a
// doubled brace renders as one literal brace.
// language (three times), number_of_captions; asks for the JSON answer with
// minute-and-seconds times.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
// text_one_liner, text_context, filename, media_metadata, domain_knowledge.
extern const std::string_view DEFAULT_USER_PROMPT;

// The environment variable that replaces the preset's model identifier.
inline constexpr const char* MODEL_ID_ENV = "DEFAULT_VIDEO_CAPTIONING_MODEL_ID";
inline constexpr std::string_view DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
inline constexpr double DEFAULT_RETRY_TIMEOUT_SECONDS = 60;

struct PresetComponents {
  std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker;
  std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder;
  VideoTransform transform;
};

// The parts of the preset `preset_name` (null: "default"). On a copy of
// `lm_invoker_kwargs`: an empty or missing "model_id" becomes the
// environment's model or DEFAULT_MODEL_ID; an empty or missing "config"
// becomes {"retry_config": RetryConfig(timeout=60)}; "output_transformer"
// moves into (a copy of) the config, "json" when not given. A config that is
// not a mapping throws vexo_core::TypeError. Then any other name than
// "default" raises ComponentConfigError ("Video caption preset factory",
// "preset_name"). The invoker, the prompt builder (a "system_template" or
// "user_template" among `prompt_builder_kwargs` is given twice:
// vexo_core::TypeError) and the frame sampler are built in that order; their
// failures pass unchanged.
PresetComponents get_preset_video_to_caption(
    const std::optional<std::string>& preset_name,
    const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt);

}  // namespace vexo_multimodal::modality_converter::preset_video_to_caption
