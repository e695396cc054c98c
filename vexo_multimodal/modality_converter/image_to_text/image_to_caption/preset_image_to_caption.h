// The named presets of language-model image captioning: for each, a system
// and a user prompt template, a default model identifier and a caption output
// formatter; and the functions that turn a preset name into the parts of a
// captioner.
//
//   namespace preset = vexo_multimodal::modality_converter::preset_image_to_caption;
//   auto parts = preset::get_preset_image_to_caption(
//       "structured", vexo::Kwargs{{"credentials", api_key}});
//   // parts.lm_invoker: "google/gemini-2.5-flash" (or DEFAULT_IMAGE_CAPTIONING_MODEL_ID),
//   //                   300 s per attempt, 3 retries
//   // parts.prompt_builder: STRUCTURED_CAPTION_SYSTEM_PROMPT and DEFAULT_USER_PROMPT
//   // parts.formatter: the preset's StructuredCaptionOutputFormatter
//
// The environment variable DEFAULT_IMAGE_CAPTIONING_MODEL_ID, read at every
// call (set but empty counts as set), replaces every preset's model; a
// "model_id" of the caller replaces both. The caller's mappings are never
// changed: the functions work on copies. Each preset keeps one formatter
// object, made once, shared by every captioner built from it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/strenum/strenum.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter {

// The image-caption presets. A plain value text is accepted wherever a member is.
class ImageCaptionPreset final : public vexo::StrEnum<ImageCaptionPreset> {
 public:
  static const ImageCaptionPreset DEFAULT, STRUCTURED, ORVANE_ENG_SVLM, KEYFRAME_CAPTIONING;
  static std::span<const ImageCaptionPreset> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ImageCaptionPreset ImageCaptionPreset::DEFAULT{"DEFAULT", "default"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::STRUCTURED{"STRUCTURED", "structured"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::ORVANE_ENG_SVLM{"ORVANE_ENG_SVLM",
                                                                        "orvane-eng-svlm"};
inline constexpr ImageCaptionPreset ImageCaptionPreset::KEYFRAME_CAPTIONING{
    "KEYFRAME_CAPTIONING", "keyframe_captioning"};
inline std::span<const ImageCaptionPreset> ImageCaptionPreset::members() {
  static constexpr std::array all{DEFAULT, STRUCTURED, ORVANE_ENG_SVLM, KEYFRAME_CAPTIONING};
  return all;
}

namespace preset_image_to_caption {

// The prompt templates. A name in single braces is a prompt variable; a
// doubled brace renders as one literal brace.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;      // number_of_captions, language
extern const std::string_view KEYFRAME_CAPTIONING_SYSTEM_PROMPT;
// text_one_liner, text_context, filename, media_metadata, domain_knowledge
extern const std::string_view DEFAULT_USER_PROMPT;
extern const std::string_view STRUCTURED_CAPTION_SYSTEM_PROMPT;  // output_schema, schema_description
extern const std::string_view ORVANE_ENG_SVLM_SYSTEM_PROMPT;
extern const std::string_view ORVANE_ENG_SVLM_USER_PROMPT;

// The environment variable that replaces every preset's model identifier.
inline constexpr const char* MODEL_ID_ENV = "DEFAULT_IMAGE_CAPTIONING_MODEL_ID";
inline constexpr double DEFAULT_RETRY_TIMEOUT_SECONDS = 300;
inline constexpr int DEFAULT_MAX_RETRIES = 3;

struct PresetEntry {
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::string model_id;
  CaptionOutputFormatterPtr formatter;
};

// The presets in declaration order, made once on first use.
const std::vector<std::pair<ImageCaptionPreset, PresetEntry>>& PRESET_CONFIG();

// The prompt builder of the preset `preset_name` (a member's value; absent or
// empty: "default"), made with its two templates only. Throws
// vexo_core::ValueError "Invalid preset name: <name>" for any other name.
std::shared_ptr<vexo_inference::PromptBuilder> create_preset_prompt_builder(
    const std::optional<std::string>& preset_name);

struct PresetComponents {
  std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker;
  std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder;
  CaptionOutputFormatterPtr formatter;
};

// The invoker, prompt builder and formatter of a preset. The preset name is
// checked first (as create_preset_prompt_builder does). On a copy of
// `lm_invoker_kwargs`, "model_id" is filled in when missing and
// config["retry_config"] receives DEFAULT_RETRY_TIMEOUT_SECONDS and
// DEFAULT_MAX_RETRIES when it is missing or not set; a "config" that is not a
// mapping throws vexo_core::TypeError. The invoker is built by
// build_lm_invoker from that copy, then the prompt builder from the preset's
// templates and `prompt_builder_kwargs` (a "system_template" or
// "user_template" there is given twice: vexo_core::TypeError). Failures of
// both pass unchanged.
PresetComponents get_preset_image_to_caption(
    const std::optional<std::string>& preset_name,
    const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt);

}  // namespace preset_image_to_caption
}  // namespace vexo_multimodal::modality_converter
