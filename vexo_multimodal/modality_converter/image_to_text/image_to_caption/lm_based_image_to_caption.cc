/*
 * Generates image captions by sending one language-model request per image and turning every
 * failure into a library error. The public constructors, from_kwargs and from_preset all end in
 * the protected constructor that takes a class name. formatter_keyword and the options table
 * validate the only keyword accepted. _get_captions keeps only the prompt variables that the
 * builder's templates use, puts the image before the context items, and awaits the processor. A
 * thrown error goes through raise_request_failure, and a missing or blank answer goes to
 * raise_no_text. from_preset applies its own translation to failures during construction.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"

#include <exception>
#include <set>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "platform/vexo_inference/utils/kwargs.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_error_handling.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace errors = caption_error_handling;
using exceptions::exception_debug_info;
using vexo_core::raise_from;

// Used to check keywords and to prefix constructor errors, so messages name this class even when
// called from the keyword forms.
constexpr std::string_view kClassName = "LMBasedImageToCaption";
constexpr std::string_view kRequestComponent = "image caption generation";
constexpr std::string_view kPresetComponent = "Image caption preset";

// The debug context that every request failure carries: stage "provider_call", source kind "bytes"
// and the request component.
vexo::Map provider_call_context() {
  return detail::image_context("provider_call", "bytes", kRequestComponent);
}

// The only keyword accepted is "formatter", and check_kwargs is given that one allowed name. When
// it is absent, the shared default formatter is used. A value that from_value cannot turn into a
// formatter raises TypeError, naming the given value's type.
CaptionOutputFormatterPtr formatter_keyword(const vexo::Kwargs& kwargs) {
  vexo_inference::check_kwargs(kClassName, kwargs, {"formatter"});
  const vexo::Value* given = kwargs.find("formatter");
  if (!given) return lm_based_image_to_caption::DEFAULT_FORMATTER();
  if (auto formatter = BaseCaptionOutputFormatter::from_value(*given)) return formatter;
  throw vexo_core::TypeError(std::string(kClassName) +
                             "() argument 'formatter' must be a caption output formatter, not " +
                             given->type_name());
}

// The error a failure was raised from: a core error's cause, or the nested
// exception of a std::throw_with_nested.
std::exception_ptr cause_of(const std::exception& error) {
  // Looks only one level down, so a time-out two causes deep is not found by the check that uses
  // this.
  if (const auto* own = dynamic_cast<const vexo_core::Exception*>(&error)) return own->cause();
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) {
    return nested->nested_ptr();
  }
  return nullptr;
}

// Raises the library error for a value error of the request: the configuration
// error when template variables were left unfilled, else the failed request.
[[noreturn]] void raise_value_error(const std::exception_ptr& failure, const std::exception& error,
                                    const vexo_inference::PromptBuilder& builder,
                                    const vexo::Map& sent) {
  // Collects template keys that are neither sent nor covered by the builder's defaults. The key
  // set is a std::set, so the result is sorted; an error reading "Missing required keys: b, a" is
  // reported as "a, b".
  std::string missing;
  for (const std::string& key : builder.prompt_key_set()) {
    if (sent.contains(key) || builder.key_defaults().contains(key)) continue;
    missing += (missing.empty() ? "" : ", ") + key;
  }
  // Both conditions are required. A "Missing required keys" error whose keys are all covered by
  // defaults, or a value error with another message, falls through to MediaOperationFailedError.
  if (!missing.empty() &&
      std::string_view(error.what()).find("Missing required keys") != std::string_view::npos) {
    errors::raise_caption_configuration_error(
        failure, {.parameter = "required prompt variables: " + missing,
                  .next_step = "Provide values for the listed variables in Caption or the prompt "
                               "builder's defaults, then retry."});
  }
  raise_from(exceptions::MediaOperationFailedError(
                 {.task = std::string(kRequestComponent),
                  .reason = "the LM request raised a value error outside the "
                            "missing-prompt-variable check",
                  .next_step = "Review the request and provider diagnostics, and confirm that the "
                               "selected model accepts the configured inputs.",
                  .debug_info = exception_debug_info(failure, provider_call_context())}),
             failure);
}

// Raises the translation of a failure of the model request.
[[noreturn]] void raise_request_failure(const std::exception_ptr& failure,
                                        const vexo_inference::PromptBuilder& builder,
                                        const vexo::Map& sent) {
  // Classifies the error returned by detail::foreign_failure for this failure and the
  // provider-call context; the original pointer is kept as the cause of whatever is raised.
  const std::exception* error = &detail::foreign_failure(failure, provider_call_context());
  // Invoker errors outside the core family; those of this build belong to it.
  if (dynamic_cast<const vexo_inference::BaseInvokerError*>(error)) {
    errors::raise_legacy_request_error(failure);
  }
  // The order of these checks sets the precedence: a direct time-out, then a value error, then a
  // time-out one level down, then the catch-all.
  if (dynamic_cast<const vexo_core::TimeoutError*>(error)) errors::raise_caption_timeout(failure);
  if (dynamic_cast<const vexo_core::ValueError*>(error)) {
    raise_value_error(failure, *error, builder, sent);
  }
  // Covers a core error whose cause is a time-out, and an error thrown with std::throw_with_nested
  // around a time-out.
  if (dynamic_cast<const vexo_core::TimeoutError*>(vexo_core::std_exception(cause_of(*error)))) {
    errors::raise_caption_timeout(failure);
  }
  // Any remaining error becomes MediaUnexpectedOperationError, recording the type name of the
  // error that was classified.
  raise_from(exceptions::MediaUnexpectedOperationError(
                 {.error_type = vexo_core::exception_type_name(*error),
                  .detail = "an unclassified error interrupted the LM request",
                  .component = std::string(kRequestComponent),
                  .debug_info = exception_debug_info(failure, provider_call_context())}),
             failure);
}

// Raises MediaResultOperationError for a model answer without text.
template <class Cause>
[[noreturn]] void raise_no_text(const Cause& cause) {
  // The cause is a locally built TypeError or ValueError that is never thrown. Its debug context
  // uses stage "result" instead of "provider_call".
  detail::raise_result_error(
      cause, std::string(kRequestComponent),
      "The LM returned no caption text. Check the caption prompt and confirm that the selected "
      "model returns text for image input, then retry.",
      detail::image_context("result", "bytes", kRequestComponent));
}

}  // namespace

namespace lm_based_image_to_caption {
// A function-local static, so it is built once on first use and the same pointer is returned to
// every caller; C++ makes that first initialization thread-safe.
const CaptionOutputFormatterPtr& DEFAULT_FORMATTER() {
  static const CaptionOutputFormatterPtr formatter =
      std::make_shared<FreeTextCaptionOutputFormatter>();
  return formatter;
}
}  // namespace lm_based_image_to_caption

// Delegates with this class's name, so errors raised by the base name this class.
LMBasedImageToCaption::LMBasedImageToCaption(
    vexo_inference::LMRequestProcessorPtr lm_request_processor, CaptionOutputFormatterPtr formatter)
    : LMBasedImageToCaption(kClassName, std::move(lm_request_processor), std::move(formatter)) {}

// The formatter is resolved by formatter_keyword before delegation, so a bad keyword throws before
// any base construction.
LMBasedImageToCaption::LMBasedImageToCaption(
    vexo_inference::LMRequestProcessorPtr lm_request_processor, const vexo::Kwargs& kwargs)
    : LMBasedImageToCaption(kClassName, std::move(lm_request_processor),
                            formatter_keyword(kwargs)) {}

// Stores the processor as given; a null processor or one without a prompt builder is only rejected
// when captions are requested.
LMBasedImageToCaption::LMBasedImageToCaption(
    std::string_view class_name, vexo_inference::LMRequestProcessorPtr lm_request_processor,
    CaptionOutputFormatterPtr formatter)
    : BaseImageToCaption(class_name, std::move(formatter)),
      lm_request_processor(std::move(lm_request_processor)) {}

namespace {

// Holds the values the options table parses; formatter starts as the shared default and is
// replaced only when the keyword is given.
struct CaptionerArguments {
  vexo_inference::LMRequestProcessorPtr lm_request_processor;
  CaptionOutputFormatterPtr formatter = lm_based_image_to_caption::DEFAULT_FORMATTER();
};

// Built once. The custom "formatter" parser wraps the value in a one-entry Kwargs so it gives the
// same TypeError as the keyword constructor.
const vexo::OptionsTable<CaptionerArguments>& captioner_table() {
  static const auto table =
      vexo::OptionsTable<CaptionerArguments>(std::string(kClassName))
          .required("lm_request_processor", &CaptionerArguments::lm_request_processor)
          .custom({.name = "formatter", .has_default = true},
                  [](CaptionerArguments& a, const vexo::Value& v) {
                    a.formatter = formatter_keyword(vexo::Kwargs{{"formatter", v}});
                  });
  return table;
}

}  // namespace

const vexo::KwargsSpec& LMBasedImageToCaption::init_spec() { return captioner_table().spec(); }

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // The table does the validation; the parsed fields are then moved into the public constructor.
  CaptionerArguments a = captioner_table().from_kwargs(kwargs);
  return std::make_shared<LMBasedImageToCaption>(std::move(a.lm_request_processor),
                                                 std::move(a.formatter));
}

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_preset(
    std::optional<std::string> preset_name, const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs, const vexo::Kwargs& kwargs) {
  // Both an absent name and an empty string fall back to the default preset's value.
  const std::string name = preset_name && !preset_name->empty()
                               ? *preset_name
                               : std::string(ImageCaptionPreset::DEFAULT.value());
  // The lookup is exact, so "STRUCTURED" is rejected while "structured" is accepted.
  const std::optional<ImageCaptionPreset> preset = ImageCaptionPreset::from_value(name);
  vexo::Map context = errors::preset_context();
  if (!preset) {
    // Lists every supported preset in members() order, joined with ", ", for the next-step
    // message.
    std::string supported;
    for (const ImageCaptionPreset& member : ImageCaptionPreset::members()) {
      supported += (supported.empty() ? "" : ", ") + member.str();
    }
    // The "component" entry of the preset context is left out of the debug info for this error.
    context.erase("component");
    // A ValueError is built to act as the cause, with the name in repr form. It is never thrown
    // itself, only attached through make_exception_ptr.
    const vexo_core::ValueError cause(vexo::pytext::repr_str(name) +
                                      " is not a valid ImageCaptionPreset");
    raise_from(exceptions::ComponentConfigError(
                   {.component = std::string(kPresetComponent),
                    .parameter = "preset_name",
                    .next_step = "Choose a supported preset: " + supported + ".",
                    .debug_info = exception_debug_info(cause, context)}),
               std::make_exception_ptr(cause));
  }

  // The error is stored and classified after the handler ends. Only errors derived from
  // std::exception are caught; anything else propagates untouched.
  std::exception_ptr failure;
  try {
    auto parts = preset_image_to_caption::get_preset_image_to_caption(
        preset->str(), lm_invoker_kwargs, prompt_builder_kwargs);
    // The preset's formatter is merged with the caller's keywords; a caller "formatter" collides
    // with it and ends as ComponentConfigError with a TypeError cause.
    const vexo::Kwargs constructor_kwargs = vexo_inference::merge_kwargs(
        kClassName, {{"formatter", BaseCaptionOutputFormatter::to_value(parts.formatter)}}, kwargs);
    return vexo_inference::UsesLM::from_lm_components<LMBasedImageToCaption>(
        std::move(parts.prompt_builder), std::move(parts.lm_invoker), constructor_kwargs);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The preset context is used here, so errors passed through carry the configure context rather
  // than the provider-call one.
  const std::exception* error = &detail::foreign_failure(failure, context);
  // Invoker errors outside the core family; those of this build belong to it.
  if (dynamic_cast<const vexo_inference::BaseInvokerError*>(error)) {
    errors::raise_legacy_preset_error(failure);
  }
  // Only plain type and value errors are translated; others, such as a file-not-found error from
  // bad credentials, are rethrown unchanged.
  if (!dynamic_cast<const vexo_core::TypeError*>(error) &&
      !dynamic_cast<const vexo_core::ValueError*>(error)) {
    std::rethrow_exception(failure);
  }
  raise_from(exceptions::ComponentConfigError(
                 {.component = std::string(kPresetComponent),
                  .parameter = "LM invoker or prompt builder settings",
                  .next_step = "Check the model ID and preset-specific options, then create the "
                               "converter again.",
                  .debug_info = exception_debug_info(failure, context)}),
             failure);
}

asio::awaitable<std::string> LMBasedImageToCaption::_get_captions(
    vexo::Bytes image_binary, std::optional<std::string> filename, schema::Caption caption_data,
    vexo::Kwargs options) {
  // A local copy of the shared pointer keeps the processor alive across the co_await, even if the
  // member is reassigned meanwhile.
  const vexo_inference::LMRequestProcessorPtr processor = lm_request_processor;
  if (!processor || !processor->prompt_builder) {
    throw vexo_core::TypeError(std::string(kClassName) +
                               " needs a request processor with a prompt builder.");
  }
  const std::shared_ptr<vexo_inference::PromptBuilder> builder = processor->prompt_builder;
  // A reference into the builder, valid because `builder` holds the builder for the whole call.
  const std::set<std::string>& keys = builder->prompt_key_set();

  // A missing or empty file name is sent as the constant for no file name.
  vexo::Map candidates{{std::string(constants::ImageToTextConstants::FILENAME),
                        filename && !filename->empty()
                            ? *filename
                            : std::string(constants::ImageToTextConstants::NO_IMAGE_FILENAME)}};
  candidates.update(caption_data.model_dump());
  vexo::Map variables;
  // Only names that a template uses are sent. With the template "Describe it in {language}." only
  // language goes out, and multimodal_context is never a variable unless a template names it.
  for (auto& [name, value] : candidates) {
    if (keys.contains(name)) variables.set(name, std::move(value));
  }

  vexo_inference::ProcessOptions process_options;
  // Room for the image plus one entry per context item; the image always comes first.
  process_options.extra_contents.reserve(1 + caption_data.multimodal_context.size());
  process_options.extra_contents.emplace_back(
      vexo_inference::Attachment::from_bytes(std::move(image_binary)));
  for (const schema::ContextItem& item : caption_data.multimodal_context) {
    process_options.extra_contents.push_back(item);
  }
  // Missing from the options, the emitter is null.
  process_options.event_emitter = options.get("event_emitter", nullptr);

  std::optional<std::string> text;
  std::exception_ptr failure;
  try {
    vexo_inference::LMOutput output =
        co_await processor->process(variables, std::move(process_options));
    text = std::move(output.text);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // `variables` is still intact here because process took its own copy, so the missing-variable
  // check sees what was sent.
  if (failure) raise_request_failure(failure, *builder, variables);

  // No text gives a TypeError cause; whitespace-only text gives a ValueError cause; any other text
  // is returned untrimmed.
  if (!text) {
    raise_no_text(vexo_core::TypeError("LM response text must be a string, received NoneType."));
  }
  if (vexo::pytext::is_blank(*text)) {
    raise_no_text(vexo_core::ValueError("The LM response contained no caption text."));
  }
  co_return std::move(*text);
}

}  // namespace vexo_multimodal::modality_converter
