/*
 * Holds the caption presets: the prompt texts, plus a table that pairs each preset with its system
 * and user prompt, a default model identifier and a shared output formatter. Callers name a preset
 * by string. An absent or empty name selects the default, and an unknown name is a ValueError.
 * get_preset_image_to_caption builds a language-model invoker and a prompt builder from the chosen
 * entry, while create_preset_prompt_builder builds only the prompt builder. The two caption-list
 * prompts share one tail, joined at compile time.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/preset_invoker_defaults.h"

// The base URL of the OpenAI-compatible model router that serves the
// maintenance-document preset's model: a deployment setting (CMake cache
// entry VEXO_MM_CAPTION_MODEL_ROUTER_URL).
#ifndef VEXO_MM_CAPTION_MODEL_ROUTER_URL
#define VEXO_MM_CAPTION_MODEL_ROUTER_URL "https://model-router.invalid/api/v1"
#endif

namespace vexo_multimodal::modality_converter::preset_image_to_caption {

namespace {

// `head` followed by `tail`, as one constant character array.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> joined(const char (&head)[A], const char (&tail)[B]) {
  std::array<char, A + B - 1> out{};
  // A counts head's terminating null, so out takes A - 1 characters of head, then all B of tail
  // including its null: "ab" (A = 3) and "c" (B = 2) give a, b, c and the null.
  for (std::size_t i = 0; i + 1 < A; ++i) out[i] = head[i];
  for (std::size_t i = 0; i < B; ++i) out[A - 1 + i] = tail[i];
  return out;
}

// Views all of the array except its final null; the array must outlive the view, which holds for
// the namespace-scope arrays below.
template <std::size_t N>
constexpr std::string_view view(const std::array<char, N>& text) {
  return {text.data(), N - 1};
}

// The end of both caption system prompts: the answer format they ask for.
// The code fence opened before the JSON skeleton is not closed.
constexpr char kCaptionOutputFormat[] = R"(    Make sure every name or technical term remains in its original language in the context.

    <OUTPUT_FORMAT>
    Provide the captions in JSON format without any additions:
    ```
    {{
    "captions": [
        "<caption_1>",
        "<caption_2>",
        "<caption_3>",
        ...
    ]
    }}
    </OUTPUT_FORMAT>
    </INSTRUCTIONS>
)";

// Both caption-list prompts end in kCaptionOutputFormat, so a change to the answer format there
// reaches both, and their braced placeholders stay as written for the prompt builder's templates.
constexpr auto kDefaultSystemPrompt = joined(R"(
    <INSTRUCTIONS>
    Create {number_of_captions} captions in {language}.
    You will be given several images.
    The main image is the one that needs captions.
    The other images are used as context.
)", kCaptionOutputFormat);

constexpr auto kKeyframeCaptioningSystemPrompt = joined(R"(
    <INSTRUCTIONS>
    Create {number_of_captions} captions in {language}.
    You will be given a sequence of keyframes extracted from a video chunk.
    The main image is the last keyframe that needs captions.
    The other images are previous keyframes in chronological order and are used as context.
)", kCaptionOutputFormat);

}  // namespace

// These view arrays of static storage, so they stay valid for the whole program.
const std::string_view DEFAULT_SYSTEM_PROMPT = view(kDefaultSystemPrompt);
const std::string_view KEYFRAME_CAPTIONING_SYSTEM_PROMPT = view(kKeyframeCaptioningSystemPrompt);

const std::string_view DEFAULT_USER_PROMPT = R"(
    <INPUT_STRUCTURE>
    Title: {text_one_liner}
    Content: {text_context}
    Main Image Filename: {filename}
    Metadata: {media_metadata}
    Injected Domain Knowledge: {domain_knowledge}
    </INPUT_STRUCTURE>
)";

const std::string_view STRUCTURED_CAPTION_SYSTEM_PROMPT = R"(
    <ROLE>
    You are an expert visual analyst for structured image understanding and data extraction.
    </ROLE>

    <TASK>
    Analyze the Main Image and extract information according to the provided output schema.
    Additional images, if present, are Context and may be used only to clarify or confirm details.
    </TASK>

    <RULES>
    1. Populate EVERY field in the schema.
    2. Use only information visible in the Main Image or confirmed by Context images.
    3. If a field cannot be determined, output "N/A".
    4. Do NOT guess, infer, or hallucinate.
    5. Preserve original terminology, language, labels, and identifiers exactly as shown.
    6. Output a single, valid object that strictly follows the schema.
    7. Do not include any text outside the schema.
    </RULES>

    <OUTPUT_SCHEMA>
    {output_schema}
    </OUTPUT_SCHEMA>

    <SCHEMA_DESCRIPTION>
    {schema_description}
    </SCHEMA_DESCRIPTION>
)";

const std::string_view ORVANE_ENG_SVLM_SYSTEM_PROMPT = "You are a helpful assistant";

const std::string_view ORVANE_ENG_SVLM_USER_PROMPT = R"(
You are an expert maintenance document analyzer.
Analyze the provided image(s) and generate a structured YAML caption following this schema.

**INSTRUCTIONS:**
1. Carefully examine the image for any visual defects or abnormalities
2. Pay close attention to subtle differences (e.g., "1 mm" vs "2 mm", "Filter" vs "Tobacco Rod")

**OUTPUT YAML SCHEMA:**
image_type: <Document/Diagram/Machine Part/Defect/Other>
technical_info:
    machine_model: <machine model identifier>
    machine_component: <specific component name if identifiable>
    defect_type: <specific defect name if this is a defect image>
    defect_classification: <Critical/Major/Minor if defect present, otherwise None>
context: <document title>
)";

namespace {

constexpr std::string_view kGeminiFlash = "google/gemini-2.5-flash";

// Compares the table entries with the name in order and returns the first match as a reference
// into the static table. The error quotes the name as given; an absent or empty name never reaches
// it, because the default preset is in the table.
const PresetEntry& entry_of(const std::optional<std::string>& preset_name) {
  const std::string name = preset_name && !preset_name->empty()
                               ? *preset_name
                               : std::string(ImageCaptionPreset::DEFAULT.value());
  for (const auto& [preset, entry] : PRESET_CONFIG()) {
    if (preset == name) return entry;
  }
  throw vexo_core::ValueError("Invalid preset name: " + preset_name.value_or(""));
}

// The model identifier of the environment when set (also when empty).
std::optional<std::string> environment_model_id() {
  const char* value = std::getenv(MODEL_ID_ENV);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

const std::vector<std::pair<ImageCaptionPreset, PresetEntry>>& PRESET_CONFIG() {
  // Built once, on the first call, with initialization that the language makes thread-safe. Every
  // caller then shares these entries, so a preset's formatter is one object, handed to every
  // caller of get_preset_image_to_caption.
  static const std::vector<std::pair<ImageCaptionPreset, PresetEntry>> config{
      {ImageCaptionPreset::DEFAULT,
       {DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, std::string(kGeminiFlash),
        std::make_shared<FreeTextCaptionOutputFormatter>()}},
      {ImageCaptionPreset::STRUCTURED,
       {STRUCTURED_CAPTION_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, std::string(kGeminiFlash),
        std::make_shared<StructuredCaptionOutputFormatter>()}},
      {ImageCaptionPreset::ORVANE_ENG_SVLM,
       {ORVANE_ENG_SVLM_SYSTEM_PROMPT, ORVANE_ENG_SVLM_USER_PROMPT,
        std::string("openai-chat-completions/") + VEXO_MM_CAPTION_MODEL_ROUTER_URL +
            ":qwen/qwen-2.5-vl-7b-instruct",
        std::make_shared<StructuredCaptionOutputFormatter>()}},
      {ImageCaptionPreset::KEYFRAME_CAPTIONING,
       {KEYFRAME_CAPTIONING_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, std::string(kGeminiFlash),
        std::make_shared<FreeTextCaptionOutputFormatter>()}},
  };
  return config;
}

std::shared_ptr<vexo_inference::PromptBuilder> create_preset_prompt_builder(
    const std::optional<std::string>& preset_name) {
  const PresetEntry& entry = entry_of(preset_name);
  // Uses only the entry's two prompts; the preset's model and formatter play no part here.
  return std::make_shared<vexo_inference::PromptBuilder>(vexo_inference::PromptBuilderOptions{
      .system_template = std::string(entry.system_prompt),
      .user_template = std::string(entry.user_prompt)});
}

PresetComponents get_preset_image_to_caption(const std::optional<std::string>& preset_name,
                                             const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
                                             const std::optional<vexo::Kwargs>& prompt_builder_kwargs) {
  const PresetEntry& entry = entry_of(preset_name);
  vexo::Kwargs invoker_kwargs = lm_invoker_kwargs.value_or(vexo::Kwargs{});

  // The model identifier is chosen in this order: a model_id already in the caller's kwargs, then
  // the environment variable, then the preset's default. A caller's own model_id is kept even when
  // the variable is set.
  if (!invoker_kwargs.contains("model_id")) {
    invoker_kwargs.set("model_id", environment_model_id().value_or(entry.model_id));
  }
  // The default timeout and retry count are passed in before the invoker is built from these
  // kwargs.
  detail::set_default_retry_config(
      invoker_kwargs,
      {.timeout = DEFAULT_RETRY_TIMEOUT_SECONDS, .max_retries = DEFAULT_MAX_RETRIES});

  auto lm_invoker = vexo_inference::build_lm_invoker(invoker_kwargs);
  // Unlike create_preset_prompt_builder, this builder receives the preset's templates as kwargs,
  // together with the caller's prompt_builder_kwargs.
  auto prompt_builder = std::make_shared<vexo_inference::PromptBuilder>(
      vexo::Kwargs{{"system_template", entry.system_prompt},
                   {"user_template", entry.user_prompt}},
      prompt_builder_kwargs.value_or(vexo::Kwargs{}));
  // The formatter is the table's shared pointer, not a new object.
  return {std::move(lm_invoker), std::move(prompt_builder), entry.formatter};
}

}  // namespace vexo_multimodal::modality_converter::preset_image_to_caption
