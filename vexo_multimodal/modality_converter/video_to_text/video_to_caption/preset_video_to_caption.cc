/*
 * Builds the language-model invoker, the prompt builder and the optional frame-sampling transform
 * of the one accepted caption preset. get_preset_video_to_caption first completes a local copy of
 * the invoker keywords: the model identifier, a config with retry settings, and the output
 * transformer moved into that config. Only then does it check the preset name, and after that it
 * builds the three parts in turn. The anonymous helpers decide whether a keyword counts as given,
 * read the model override from the environment, and pick the sampling chain from the run-time and
 * build-time GStreamer switches.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"

#include <cstdlib>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#ifdef VEXO_MM_HAVE_GST_PROCESSORS
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#endif

namespace vexo_multimodal::modality_converter::preset_video_to_caption {

// The JSON skeleton asks for segments with start and end times, transcripts, and keyframes with
// time offsets; language and number_of_captions are its named variables.
const std::string_view DEFAULT_SYSTEM_PROMPT = R"PROMPT(
<INSTRUCTIONS>
You are a chatbot that analyzes short videos and generates captions based on the video frames and speech.
Your task is to:

- Break the video into coherent **event segments**.
- Produce a short **video summary** in {language} describing the overall video content.
- For each event segment, produce {number_of_captions} captions in {language} (each caption describes a specific sub-moment within that segment).
- For each caption also include a **keyframes** entry containing the `keyframe` that points to the time of the representative frame for that caption. The caption metadata for single range time can contains multiple keyframes, and you must specify all of it.

The video may contain several events. Each event can include multiple actions, scenes, people, or objects. Use both the speech content and the visual context to create accurate and descriptive captions. Speech content should be rewritten into natural, fluent {language} and blended into the description of the scene.

Describe what happens in each event segment in **narrative style** and **third-person point of view**. Mention what is visible on screen, such as actions, appearance, clothing, objects, and environment. If someone speaks but is not visible, describe it as narration or background voice.

Ensure each event segment is distinct and covers a continuous action or topic. **Do not** create events or captions beyond what is shown or heard. **Do not** include conclusions or summaries at the end.

<OUTPUT_FORMAT>
```json
{{
  "video_summary": "Ringkasan singkat video",
  "segments": [
    {{
      "start_time": 0.01,
      "end_time": 0.12,
      "transcripts": [
        {{
          "text": "string (Full text of the spoken dialogue during the segment.)",
          "start_time": 0.02,
          "end_time": 0.03,
          "lang_id": "id"
        }},
        {{
          "text": "string (Full text of the spoken dialogue during the segment.)",
          "start_time": 0.05,
          "end_time": 0.08,
          "lang_id": "id"
        }}
       ],
      "keyframes": [
        {{
          "caption": "keyframe caption",
          "time_offset": 0.02
        }},
        {{
          "caption": "keyframe caption",
          "time_offset": 0.05
        }}
      ]
    }},
    {{
      "start_time": 0.13,
      "end_time": 0.25,
      "transcripts": [...],
      "keyframes": [
        {{
          "caption": "keyframe caption",
          "time_offset": 0.15
        }}
      ]
    }}
  ]
}}
</OUTPUT_FORMAT>
</INSTRUCTIONS>
)PROMPT";

const std::string_view DEFAULT_USER_PROMPT = R"PROMPT(
<INPUT_STRUCTURE>
Title: {text_one_liner}
Content: {text_context}
Main Video Filename: {filename}
Metadata: {media_metadata}
Injected Domain Knowledge: {domain_knowledge}
</INPUT_STRUCTURE>
)PROMPT";

namespace {

// Whether a keyword counts as given: absent, null and empty text do not.
bool given(const vexo::Value* value) {
  // A number such as 0 or a false bool still counts as given; only a missing key, null or an empty
  // string is replaced. For example, {"model_id": ""} falls back to the environment or the default
  // model.
  return value && !value->is_null() && !(value->is_string() && value->as_string().empty());
}

// A set but empty variable is treated as unset, so DEFAULT_MODEL_ID is used.
std::string default_model_id() {
  const char* env = std::getenv(MODEL_ID_ENV);
  return env && *env ? std::string(env) : std::string(DEFAULT_MODEL_ID);
}

// The 1 frame-per-second sampler when GStreamer can be used, else no chain.
VideoTransform frame_sampling_chain() {
  // Both switches matter: the run-time flag can be off even in a build that has the processor,
  // which the tests rely on, and the preprocessor branch keeps builds without the processor
  // compiling.
  if (!media_toolkit::GST_AVAILABLE) return std::nullopt;
#ifdef VEXO_MM_HAVE_GST_PROCESSORS
  return std::vector<media_toolkit::MediaToolkitPtr>{
      media_toolkit::GstFrameSamplingProcessor::create(/*target_fps=*/1)};
#else
  return std::nullopt;
#endif
}

}  // namespace

PresetComponents get_preset_video_to_caption(const std::optional<std::string>& preset_name,
                                             const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
                                             const std::optional<vexo::Kwargs>& prompt_builder_kwargs) {
  // A null name means "default"; the name is checked only after the invoker keywords are
  // completed.
  const std::string name = preset_name.value_or("default");
  vexo::Kwargs invoker_kwargs = lm_invoker_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs builder_kwargs = prompt_builder_kwargs.value_or(vexo::Kwargs{});

  // Computed even when the caller gives a model, so the environment is read at every call.
  const std::string fallback_model = default_model_id();
  if (!given(invoker_kwargs.find("model_id"))) invoker_kwargs.set("model_id", fallback_model);

  vexo::Value config;
  // A falsy config counts as absent, so {"config": {}} receives the preset retry config. Any other
  // caller config is kept and gets no preset retry settings.
  if (const vexo::Value* c = invoker_kwargs.find("config"); c && vexo::truthy(*c)) {
    config = *c;
  } else {
    config = vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value(
                                            {.timeout = DEFAULT_RETRY_TIMEOUT_SECONDS})}};
  }
  // The transformer is taken out of the top-level keywords before the invoker is built and is
  // stored inside the config instead; without one, "json" is used.
  vexo::Value transformer = invoker_kwargs.get("output_transformer", "json");
  invoker_kwargs.erase("output_transformer");
  // This check comes before the name check, so a config such as a string throws TypeError even
  // when the preset name is also wrong.
  if (!config.is_map()) {
    throw vexo_core::TypeError("'" + config.type_name() +
                               "' object does not support item assignment");
  }
  config.as_map().set("output_transformer", std::move(transformer));
  invoker_kwargs.set("config", std::move(config));

  // Only an exact match passes: "Default", "default " and "" are all rejected.
  if (name != "default") {
    throw exceptions::ComponentConfigError({.component = "Video caption preset factory",
                                            .parameter = "preset_name",
                                            .next_step = "Use \"default\".",
                                            .debug_info = vexo::Map{{"stage", "configure"},
                                                                    {"modality", "video"}}});
  }

  PresetComponents parts;
  // Built first, so invoker failures surface before any prompt builder or transform is made.
  parts.lm_invoker = vexo_inference::build_lm_invoker(invoker_kwargs);
  // The preset templates and the caller's builder keywords are passed separately, so a template
  // key among the caller's keywords arrives twice.
  parts.prompt_builder = std::make_shared<vexo_inference::PromptBuilder>(
      vexo::Kwargs{{"system_template", DEFAULT_SYSTEM_PROMPT},
                   {"user_template", DEFAULT_USER_PROMPT}},
      builder_kwargs);
  // This is nullopt when GStreamer is unavailable, which leaves the loaded video unchanged.
  parts.transform = frame_sampling_chain();
  return parts;
}

}  // namespace vexo_multimodal::modality_converter::preset_video_to_caption
