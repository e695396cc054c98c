/*
 * Turns an image into Mermaid text by handing it to a language-model request processor as an
 * attachment and returning the model's answer text unparsed. Both public routes end in the
 * constructors, which only store the processor. from_kwargs reads it through a shared static
 * options table. from_preset gets an invoker and a prompt builder from the preset module and joins
 * them through UsesLM::from_lm_components. _get_mermaid passes on only the metadata fields the
 * prompt builder names, awaits the processor, and turns every failure except cancellation into a
 * redacted error log and an empty string.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

#include <exception>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "platform/vexo_inference/utils/kwargs.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::modality_converter {
namespace {

// Passed to the base class and reused in the kwargs check, the TypeError text and the options
// table, so all of them report the same name.
constexpr std::string_view CLASS_NAME = "LMBasedImageToMermaid";
// Character caps handed to redact_text: the smaller one for the one-line message, the larger one
// for the full rendered exception text.
constexpr std::size_t LOGGED_ERROR_LIMIT = 500;
constexpr std::size_t LOGGED_TRACE_LIMIT = 8000;

}  // namespace

LMBasedImageToMermaid::LMBasedImageToMermaid(
    vexo_inference::LMRequestProcessorPtr lm_request_processor, const vexo::Kwargs& kwargs)
    : LMBasedImageToMermaid(CLASS_NAME, std::move(lm_request_processor)) {
  // The allowed-key set is empty, so any key throws TypeError; the delegated constructor has
  // already stored the processor by then.
  vexo_inference::check_kwargs(CLASS_NAME, kwargs, {});
}

LMBasedImageToMermaid::LMBasedImageToMermaid(
    std::string_view class_name, vexo_inference::LMRequestProcessorPtr lm_request_processor)
    : BaseImageToMermaid(class_name), lm_request_processor(std::move(lm_request_processor)) {}

namespace {

struct MermaidArguments {
  vexo_inference::LMRequestProcessorPtr lm_request_processor;
};

// A function-local static built on first use, so init_spec and from_kwargs read one table, whose
// single field is required.
const vexo::OptionsTable<MermaidArguments>& mermaid_table() {
  static const auto table =
      vexo::OptionsTable<MermaidArguments>(std::string(CLASS_NAME))
          .required("lm_request_processor", &MermaidArguments::lm_request_processor);
  return table;
}

}  // namespace

const vexo::KwargsSpec& LMBasedImageToMermaid::init_spec() { return mermaid_table().spec(); }

std::shared_ptr<LMBasedImageToMermaid> LMBasedImageToMermaid::from_kwargs(
    const vexo::Kwargs& kwargs) {
  return std::make_shared<LMBasedImageToMermaid>(
      mermaid_table().from_kwargs(kwargs).lm_request_processor);
}

std::shared_ptr<LMBasedImageToMermaid> LMBasedImageToMermaid::from_preset(
    std::optional<std::string> preset_name, std::optional<vexo::Kwargs> lm_invoker_kwargs,
    std::optional<vexo::Kwargs> prompt_builder_kwargs, const vexo::Kwargs& kwargs) {
  // The preset name is checked before either mapping is read, so an invalid name throws ValueError
  // before an invoker is built.
  auto [lm_invoker, prompt_builder] = preset_image_to_mermaid::get_preset_image_to_mermaid(
      preset_name, std::move(lm_invoker_kwargs), std::move(prompt_builder_kwargs));
  return vexo_inference::UsesLM::from_lm_components<LMBasedImageToMermaid>(
      std::move(prompt_builder), std::move(lm_invoker), kwargs);
}

asio::awaitable<std::optional<std::string>> LMBasedImageToMermaid::_get_mermaid(
    vexo::Bytes image_binary, vexo_multimodal::schema::Mermaid mermaid_data, vexo::Kwargs options) {
  std::exception_ptr failure;
  try {
    // Without a prompt builder there is no key set to filter the metadata against, so the call
    // cannot be prepared.
    if (!lm_request_processor || !lm_request_processor->prompt_builder) {
      throw vexo_core::TypeError(std::string(CLASS_NAME) +
                                 " needs a request processor with a prompt builder.");
    }
    const auto& prompt_keys = lm_request_processor->prompt_builder->prompt_key_set();
    // Variables the templates use, in the record's field order; a null value
    // is still sent.
    vexo::Map prompt_variables;
    // Example: metadata holding diagram_type and context, with a builder whose key set holds only
    // context, sends context alone. With the default prompts the key set is empty, so nothing is
    // sent.
    for (auto& [key, value] : mermaid_data.model_dump()) {
      if (prompt_keys.contains(key)) prompt_variables.set(key, std::move(value));
    }
    vexo_inference::ProcessOptions process_options;
    // The image bytes travel as extra content on the request, not as a prompt variable.
    process_options.extra_contents.emplace_back(
        vexo_inference::Attachment::from_bytes(std::move(image_binary)));
    // When the option is absent the processor gets a null emitter.
    process_options.event_emitter = options.get("event_emitter", nullptr);
    vexo_inference::LMOutput output = co_await lm_request_processor->process(
        std::move(prompt_variables), std::move(process_options));
    co_return std::move(output.text);
  } catch (const std::exception&) {
    // Only the exception pointer is kept, so the handling below can rethrow the original object
    // unchanged or log it.
    failure = std::current_exception();
  }
  // Cancellation is rethrown so that the caller's cancel is not swallowed into an empty result.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  // The failure's own text can quote prompts, keys or addresses: it reaches
  // the log only as its type and redacted message.
  _logger->error(
      "Failed to generate mermaid syntax, returning empty string. error=%s",
      vexo_core::exception_type_name(failure) + ": " +
          utils::redact_text(vexo_core::exception_message(failure), {.limit = LOGGED_ERROR_LIMIT}),
      vexo_core::LogCallOptions{.exc_text =
                                    utils::redact_text(vexo_core::render_exception_text(failure),
                                                       {.limit = LOGGED_TRACE_LIMIT})});
  // The failure result is an empty string rather than nullopt.
  co_return std::string();
}

}  // namespace vexo_multimodal::modality_converter
