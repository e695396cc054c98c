/*
 * Runs the caption conversion for one loaded image. It reads the EXIF metadata unless
 * "use_metadata" is falsy, then validates that metadata together with every caller option into a
 * schema::Caption. Validation and type failures are mapped onto MediaOperationConfigError with a
 * named parameter and a next step. It then awaits the subclass hook `_get_captions` for the raw
 * model text and shapes that text with the formatter held at call time. A blank result is refused,
 * and the validated options, minus multimodal_context, are merged into the result's CaptionResult
 * metadata.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"

#include <exception>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/utils/kwargs.h"
#include "support/pytext/pytext.h"
#include "support/records/records.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/schema/caption_result.h"
#include "vexo_multimodal/utils/image_metadata_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::exception_debug_info;
using exceptions::MediaOperationConfigError;

// Opens every configuration error message; the tests expect messages such as "Image caption
// generation requires valid value(s) for number_of_captions. ...".
constexpr std::string_view kComponent = "Image caption generation";

// The truth value of an option: null, false, zero and empty texts and
// containers are false; everything else is true.
bool truth(const vexo::Value& value) {
  // Kinds not listed here, such as opaque objects, fall to the default and count as true. For
  // example, "use_metadata": "" is false, so the EXIF read is skipped.
  switch (value.kind()) {
    case vexo::Value::Kind::Null: return false;
    case vexo::Value::Kind::Bool: return value.as_bool();
    case vexo::Value::Kind::Int: return value.as_int() != 0;
    case vexo::Value::Kind::Float: return value.as_float() != 0.0;
    case vexo::Value::Kind::String: return !value.as_string().empty();
    case vexo::Value::Kind::Bytes: return !value.as_bytes().empty();
    case vexo::Value::Kind::List: return !value.as_list().empty();
    case vexo::Value::Kind::Map: return !value.as_map().empty();
    default: return true;
  }
}

// Never returns. It chains `cause` into the new error through raise_from, so the error's cause()
// still reports the original exception type (ValidationError or TypeError). The debug info marks
// the stage as "configure".
[[noreturn]] void raise_option_error(const std::exception_ptr& cause, std::string parameter,
                                     std::string next_step) {
  vexo_core::raise_from(
      MediaOperationConfigError(
          {.component = std::string(kComponent),
           .parameter = std::move(parameter),
           .next_step = std::move(next_step),
           .debug_info = exception_debug_info(
               cause, {{"operation", "modality_converter.convert"},
                       {"stage", "configure"},
                       {"modality", "image"},
                       {"source_kind", "bytes"}})}),
      cause);
}

// The caption options of the request: `media_metadata` with every caller
// option. Rejections become MediaOperationConfigError; other failures pass.
schema::Caption caption_options(vexo::Map metadata, const vexo::Kwargs& options) {
  // `failure` keeps the caught exception for chaining. `parameter` is set only by the
  // ValidationError branch, so a non-empty `parameter` later selects that message.
  std::exception_ptr failure;
  std::string parameter;
  try {
    // The template's media_metadata goes in first and every caller option is merged on top. A
    // caller-given "media_metadata" surfaces as a TypeError and ends in the generic message below.
    return schema::Caption::model_validate(
        vexo_inference::merge_kwargs("Caption", {{"media_metadata", std::move(metadata)}}, options));
  } catch (const vexo::records::ValidationError& error) {
    failure = std::current_exception();
    std::string names;
    // Joins the failing field paths with ", ". For example, number_of_captions 0 plus language 5
    // gives "valid value(s) for language, number_of_captions"; with no paths the text is "caption
    // options".
    for (const std::string& path : detail::validation_paths(error)) {
      names += (names.empty() ? "" : ", ") + path;
    }
    parameter = "valid value(s) for " + (names.empty() ? std::string("caption options") : names);
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  }
  if (!parameter.empty()) {
    raise_option_error(failure, std::move(parameter),
                       "Correct the listed Caption fields using their declared types, then retry "
                       "the caption request.");
  }
  // A TypeError that names multimodal_context, such as a list holding 3.5 or a plain string, gets
  // the specific parameter and next step.
  if (vexo_core::exception_message(failure).find("multimodal_context") != std::string::npos) {
    raise_option_error(failure, "valid multimodal_context items",
                       "Pass multimodal_context as a list of Attachment, bytes, or supported "
                       "source strings.");
  }
  raise_option_error(failure, "valid caption options",
                     "Check the Caption option types and pass values supported by the Caption "
                     "model.");
}

// The caption result `result` with the request's caption options merged into
// its CaptionResult metadata.
void merge_caption_options(schema::TextResult& result, const schema::Caption& caption_data) {
  // The result is null when the formatter's metadata is not a CaptionResult. That case throws a
  // bare TypeError, which is not wrapped as a config error.
  const auto metadata = result.metadata_as<schema::CaptionResult>();
  if (!metadata) {
    throw vexo_core::TypeError("The caption formatter's metadata must be a CaptionResult.");
  }
  // Copies the formatter's metadata with the dumped caption fields applied. Excluding
  // multimodal_context leaves the result's context empty, while language, media_metadata and the
  // other options appear there.
  auto merged = std::make_shared<schema::CaptionResult>(
      metadata->model_copy(caption_data.model_dump({.exclude = {"multimodal_context"}})));
  result.metadata = vexo::records::AnyRecord(std::move(merged));
}

}  // namespace

namespace image_to_caption {
// A function-local static, so it is built once on the first call. Every captioner constructed
// without a formatter then holds this same pointer.
const CaptionOutputFormatterPtr& DEFAULT_FORMATTER() {
  static const CaptionOutputFormatterPtr formatter =
      std::make_shared<FreeTextCaptionOutputFormatter>();
  return formatter;
}
}  // namespace image_to_caption

// The formatter is stored as given, even if null; a null formatter is only detected when a
// conversion runs.
BaseImageToCaption::BaseImageToCaption(std::string_view class_name,
                                       CaptionOutputFormatterPtr formatter)
    : BaseImageToText(class_name), formatter(std::move(formatter)) {}

asio::awaitable<schema::TextResult> BaseImageToCaption::_convert(
    vexo::Bytes image_binary, std::optional<std::string> filename, vexo::Kwargs options) {
  // An absent option means the metadata is read; a present one is judged by `truth`.
  const vexo::Value* use_metadata = options.find("use_metadata");
  vexo::Map metadata;
  // The EXIF read comes before validation, so its failures surface ahead of any option error.
  if (!use_metadata || truth(*use_metadata)) metadata = utils::get_image_metadata(image_binary);
  // Validation runs before the hook, so rejected options never reach the model.
  schema::Caption caption_data = caption_options(std::move(metadata), options);

  // The full options map is forwarded, including "use_metadata" and "formatter_kwargs".
  const std::string text =
      co_await _get_captions(std::move(image_binary), std::move(filename), caption_data, options);

  // Checked only after the model call: a list here throws TypeError after the hook has already run
  // once.
  const vexo::Value formatter_kwargs = options.get("formatter_kwargs", vexo::Map{});
  if (!formatter_kwargs.is_map()) {
    throw vexo_core::TypeError("formatter_kwargs must be a mapping, not " +
                               formatter_kwargs.type_name());
  }
  // The local copy keeps this formatter alive for the whole call even if the member is reassigned
  // meanwhile.
  const CaptionOutputFormatterPtr current = formatter;
  if (!current) throw vexo_core::TypeError("The image captioner has no caption formatter.");
  schema::TextResult result = current->format(vexo::Value(text), formatter_kwargs.as_map());

  // For example, an answer with captions [" ", ""] formats to blank text. It becomes
  // MediaResultOperationError with a ValueError cause and the component "image caption formatter".
  if (vexo::pytext::is_blank(result.result)) {
    detail::raise_result_error(
        vexo_core::ValueError(
            "The caption formatter produced no usable caption text from the LM response."),
        "image caption formatting",
        "The formatter produced no usable caption text. Check the LM response for non-empty "
        "captions and verify the formatter's caption field settings.",
        detail::image_context("result", "string", "image caption formatter"));
  }
  // Merging happens only once a usable caption text exists.
  merge_caption_options(result, caption_data);
  co_return result;
}

}  // namespace vexo_multimodal::modality_converter
