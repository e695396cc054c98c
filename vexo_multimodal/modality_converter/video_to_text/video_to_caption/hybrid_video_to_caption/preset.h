// Presets of the hybrid video captioner: the constructor keywords of the
// common compositions, built from a preset name and one option mapping per
// component.
//
//   namespace preset = vexo_multimodal::modality_converter::hybrid_video_to_caption::preset;
//   vexo::Kwargs config = preset::get_preset_hybrid_video_to_caption(
//       "e2e_audio_driven", {.transcriber_kwargs = vexo::Kwargs{{"model_id", "openai/whisper-1"},
//                                                              {"api_key", key}}});
//   config.at("transcriber");    // an object handle of the built transcriber
//   config.at("pipeline_mode");  // "e2e_comprehensive"
//
// "e2e_lm_only" builds a language-model video captioner for the direct flow;
// "e2e_audio_driven" a transcriber from a model identifier for the
// comprehensive flow; "orvane_e2e_audio_driven" the same with the client's
// transcription prompt. Option mappings a preset does not use are named in a
// warning and otherwise ignored (never their values: they may hold keys).
// Every other component reaches a preset-built captioner ready-built, through
// HybridVideoToCaption::from_preset.
//
// The default model identifiers are read from the environment once, on first
// use, and kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset {

// The `component` of every configuration error raised here.
inline constexpr std::string_view PRESET_FACTORY_NAME = "Hybrid video caption preset factory";

// {"stage": "configure", "modality": "video"}.
const vexo::Map& CONFIG_DEBUG_INFO();

// The environment's DEFAULT_VIDEO_CAPTIONING_MODEL_ID and
// DEFAULT_TRANSCRIBER_MODEL_ID as first read (absent when unset); later
// changes of the environment are not seen.
const std::optional<std::string>& DEFAULT_VIDEO_CAPTIONING_MODEL_ID();
const std::optional<std::string>& DEFAULT_TRANSCRIBER_MODEL_ID();

// The client transcription prompt: one line, one placeholder
// `{clean_filename}` (filled from the flow's prompt context).
extern const std::string_view ORVANE_TRANSCRIBER_PROMPT_TEMPLATE;

// The option mappings of the components; absent or empty counts as not given.
struct PresetOptions {
  std::optional<vexo::Kwargs> video_captioner_kwargs{};
  std::optional<vexo::Kwargs> image_captioner_kwargs{};
  std::optional<vexo::Kwargs> segmenter_kwargs{};
  std::optional<vexo::Kwargs> transcriber_kwargs{};
  std::optional<vexo::Kwargs> keyframe_extractor_kwargs{};
};

// The constructor keywords of HybridVideoToCaption for `preset_name` (a
// HybridPreset member or its exact text; null matches nothing):
//   e2e_lm_only:       video_captioner, pipeline_mode direct_lm_caption
//   e2e_audio_driven:  video_captioner null, image_captioner null,
//                      transcriber, pipeline_mode e2e_comprehensive
// The caller's mappings are never modified.
//
// Errors (ComponentConfigError, component PRESET_FACTORY_NAME, debug_info
// CONFIG_DEBUG_INFO, plus "error_type" when translated): an unknown preset
// ("preset_name"); no transcriber model identifier, one that does not parse or
// names no transcription provider ("transcriber_kwargs.model_id"); a type or
// value error while building the transcriber ("transcriber_kwargs"). A
// missing library of the provider is MediaBackendUnavailableError
// "<provider> transcriber". Library errors of the builders pass unchanged; a
// "preset_name" inside video_captioner_kwargs is the untranslated TypeError of
// a keyword given twice.
vexo::Kwargs get_preset_hybrid_video_to_caption(const vexo::Value& preset_name,
                                                const PresetOptions& options = {});

namespace preset_detail {
// Reads both environment variables again, as a first use would.
void reload_environment_for_testing();
}  // namespace preset_detail

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset
