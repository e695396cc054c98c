/*
 * Validates an image source, loads it under the four-type image allow-list and hands the bytes and
 * file name to the `_convert` hook. `convert` first refuses values that are neither text nor
 * bytes, blank text and data URIs, each as a library error chained to a plain cause, and only then
 * logs a bounded, redacted hint. Load failures of the core error family are rethrown as themselves
 * with image context added, and cancellations pass untouched. Other std::exception failures are
 * sorted by `classify` into library errors chained to them; value and unclassified failures are
 * also logged. An option named "filename" is refused only after the load.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_text.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using vexo_multimodal::utils::redact_text;

// Recorded under "operation" in the debug info of every error this file raises or enriches.
constexpr std::string_view OPERATION = "modality_converter.convert";
// Hint placed in the message of the validation refusals.
constexpr std::string_view VALID_SOURCE =
    "Pass a non-empty path, URL, base64 string, or media bytes.";
// Hint used when a loader value error becomes MediaInputInvalidError.
constexpr std::string_view VALID_IMAGE =
    "Provide readable image bytes, base64-encoded image data, or an accessible image path, HTTP "
    "URL, S3 URI, or Google Drive URL.";
constexpr std::size_t HINT_SOURCE_CHARS = 50;
constexpr std::size_t HINT_LIMIT = 100;
// The error label keeps up to 120 characters of the whole text source, more than the 50-character
// log hint.
constexpr std::size_t LABEL_LIMIT = 120;
constexpr std::size_t LOGGED_ERROR_LIMIT = 500;

// Debug context of the validation refusals: the source kind is "other" for values that are neither
// text nor bytes, and "string" for text.
vexo::Kwargs validate_context(std::string_view source_kind) {
  return {{"operation", OPERATION},
          {"stage", "validate"},
          {"modality", "image"},
          {"source_kind", source_kind}};
}

// Whether the text, once leading white space is removed, begins with "data:"
// in any letter case.
bool is_data_uri(std::string_view text) {
  // lstrip drops leading white space, so "  data:x" matches, while a URL with "data:" further
  // inside does not.
  std::string_view rest = vexo::pytext::lstrip(text);
  // Only the first five characters are compared, in lower case, so "DaTa:image/png" matches.
  return rest.size() >= 5 && vexo::pytext::ascii_lower(rest.substr(0, 5)) == "data:";
}

// The kinds a foreign loading failure is mapped by, in matching order.
enum class FailureKind { kValue, kTimeout, kNotFound, kDenied, kOther };

// Checks run from top to bottom and the first match wins, so an exception of more than one listed
// type takes the earliest kind.
FailureKind classify(const std::exception& e) {
  if (dynamic_cast<const vexo_core::ValueError*>(&e)) return FailureKind::kValue;
  if (dynamic_cast<const vexo_core::TimeoutError*>(&e)) return FailureKind::kTimeout;
  if (dynamic_cast<const vexo_core::FileNotFoundError*>(&e)) return FailureKind::kNotFound;
  if (dynamic_cast<const vexo_core::PermissionError*>(&e)) return FailureKind::kDenied;
  // An operating-system failure reported by its error code is of the kind that
  // code names, as it would be for an error raised with that code.
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    // The default condition maps an error code onto the generic errc values, so ETIMEDOUT in the
    // generic category compares equal to errc::timed_out.
    const std::error_condition code = system->code().default_error_condition();
    if (code == std::errc::timed_out) return FailureKind::kTimeout;
    if (code == std::errc::no_such_file_or_directory) return FailureKind::kNotFound;
    // Both EACCES and EPERM count as denied access.
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
      return FailureKind::kDenied;
    }
  }
  // Anything else, including plain runtime errors, falls to the generic read error.
  return FailureKind::kOther;
}

}  // namespace

asio::awaitable<utils::MediaBinary> BaseImageToText::_get_media_binary(
    vexo::Value source, std::vector<std::string> allowed_mime_types) {
  co_return co_await utils::get_media_binary(std::move(source), std::move(allowed_mime_types));
}

asio::awaitable<vexo_multimodal::schema::TextResult> BaseImageToText::_convert(
    vexo::Bytes /*image_binary*/, std::optional<std::string> /*filename*/,
    vexo::Kwargs /*options*/) {
  // The co_return below makes the body a coroutine, so this throw surfaces only when the awaitable
  // is run.
  throw vexo_core::NotImplementedError();
  co_return vexo_multimodal::schema::TextResult{};
}

asio::awaitable<vexo_multimodal::schema::TextResult> BaseImageToText::convert(
    vexo::Value source, vexo::Kwargs options) {
  // 1-3: refuse the source before anything is logged or loaded.
  if (!source.is_string() && !source.is_bytes()) {
    // The cause is built first so that it can both be described in the debug info and be chained
    // to the raised error.
    const vexo_core::TypeError cause("The `source` must be of type `str` or `bytes`.");
    vexo_core::raise_from(mm::MediaInputInvalidError({.valid_input = std::string(VALID_SOURCE),
                                                      .debug_info = mm::exception_debug_info(
                                                          cause, validate_context("other"))}),
                          std::make_exception_ptr(cause));
  }
  const bool is_text = source.is_string();
  // Bytes are never checked for blankness; empty bytes are left to the loader to judge.
  if (is_text && vexo::pytext::is_blank(source.as_string())) {
    const vexo_core::ValueError cause("The `source` cannot be an empty string.");
    vexo_core::raise_from(mm::MediaInputInvalidError({.valid_input = std::string(VALID_SOURCE),
                                                      .debug_info = mm::exception_debug_info(
                                                          cause, validate_context("string"))}),
                          std::make_exception_ptr(cause));
  }
  // Data URIs are refused with the list of input kinds this converter does accept.
  if (is_text && is_data_uri(source.as_string())) {
    const vexo_core::ValueError cause(
        "Data URI image sources are not supported by this converter.");
    vexo_core::raise_from(
        mm::MediaInputUnsupportedError(
            {.input_kind = "data_uri",
             .supported_input_kinds = {"base64", "bytes", "google_drive_url", "http_url", "path",
                                       "s3_uri"},
             .debug_info = mm::exception_debug_info(cause, validate_context("string"))}),
        std::make_exception_ptr(cause));
  }

  // 4: log and error forms of the source, bounded and redacted.
  const std::string source_type = is_text ? "str" : "bytes";
  // The hint is a text cut of at most 50 characters or just the byte count; 2048 bytes log as
  // <bytes len=2048>.
  const std::string source_hint =
      redact_text(is_text ? std::string(vexo::pytext::cut(source.as_string(), HINT_SOURCE_CHARS))
                          : "<bytes len=" + std::to_string(source.as_bytes().size()) + ">",
                  {.limit = HINT_LIMIT});
  // Used as the source path in source errors, so their messages name the redacted source and never
  // raw bytes.
  const std::string source_label =
      is_text ? redact_text(source.as_string(), {.limit = LABEL_LIMIT}) : "image bytes";
  // Context attached to every loading failure, both to library errors passed through and to
  // wrapped foreign failures.
  const vexo::Kwargs source_debug_context = {{"operation", OPERATION},
                                             {"stage", "source_read"},
                                             {"component", "image input"},
                                             {"modality", "image"},
                                             {"source_kind", is_text ? "string" : "bytes"}};

  _logger->debug("Starting image-to-text conversion. source_type=%s, source=%r", source_type,
                 source_hint);

  // 6-7: only the loader call is guarded.
  std::vector<std::string> allowed(detail::SUPPORTED_IMAGE_MIME_TYPES.begin(),
                                   detail::SUPPORTED_IMAGE_MIME_TYPES.end());
  utils::MediaBinary loaded;
  std::exception_ptr failure;
  try {
    // `source` is moved into the loader, so the hint and label above must already be computed.
    loaded = co_await _get_media_binary(std::move(source), std::move(allowed));
  } catch (vexo_core::BaseError& error) {
    mm::add_multimodal_debug_context(error, source_debug_context);
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    // Checked before classification, so a cancellation is neither logged nor wrapped.
    if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::exception& caught = *vexo_core::std_exception(failure);
    const FailureKind kind = classify(caught);
    // Time-outs, missing files and denied access are not logged here; only value and unclassified
    // failures are.
    if (kind == FailureKind::kValue || kind == FailureKind::kOther) {
      _logger->error("Failed to retrieve image binary. source_type=%s, source=%r, error=%s",
                     source_type, source_hint,
                     redact_text(caught.what(), {.limit = LOGGED_ERROR_LIMIT}));
    }
    // Built from the foreign failure and the image context, then carried by whichever error is
    // raised.
    vexo::Map debug_info = mm::exception_debug_info(failure, source_debug_context);
    const mm::detail::SourcePathMessage::Options source_error{.source_path = source_label,
                                                              .debug_info = debug_info};
    // Each raised error keeps the original failure as its cause; kOther falls through to the
    // generic read error below.
    switch (kind) {
      case FailureKind::kValue:
        vexo_core::raise_from(mm::MediaInputInvalidError({.valid_input = std::string(VALID_IMAGE),
                                                          .debug_info = std::move(debug_info)}),
                              failure);
      case FailureKind::kTimeout:
        vexo_core::raise_from(mm::MediaSourceReadTimeoutError(source_error), failure);
      case FailureKind::kNotFound:
        vexo_core::raise_from(mm::MediaSourceNotFoundError(source_error), failure);
      case FailureKind::kDenied:
        vexo_core::raise_from(mm::MediaSourceAccessDeniedError(source_error), failure);
      case FailureKind::kOther:
        break;
    }
    vexo_core::raise_from(mm::MediaSourceReadError(source_error), failure);
  }

  // 8: hand over; the file name is passed apart from the options, so an
  // option of the same name would be given twice.
  if (options.contains("filename")) {
    throw vexo_core::TypeError("_convert() got multiple values for keyword argument 'filename'");
  }
  // The bytes and the optional file name move straight into the hook, whose failures are not
  // caught.
  co_return co_await _convert(std::move(loaded.first), std::move(loaded.second),
                              std::move(options));
}

}  // namespace vexo_multimodal::modality_converter
