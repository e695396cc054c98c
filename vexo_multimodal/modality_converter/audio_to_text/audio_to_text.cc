/*
 * Holds the input handling shared by audio-to-text converters. `convert` takes the audio from its
 * arguments or from the same-named options. It rejects anything but a non-blank string or
 * non-empty bytes with MediaInputInvalidError, logs a short description of the source, then awaits
 * the subclass's `_convert`. `convert_to_text_result` turns the segments into a text result, and
 * the root's one-argument `convert` goes through it. `_run` is the keyword entry point: it
 * requires `audio_source` and returns the segments as plain values. The `_format_*` methods build
 * the start and finish log lines.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "support/records/records.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/result_utils.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

// Hints placed in error messages through valid_input_hint and empty_bytes_hint; VALID_BYTES is for
// empty bytes, VALID_SOURCE for any other invalid input.
constexpr std::string_view VALID_SOURCE = "Provide the audio as bytes or as a non-empty string source.";
constexpr std::string_view VALID_BYTES = "Provide non-empty audio bytes, or a non-empty string source.";
constexpr std::string_view MISSING_SOURCE = "Pass the audio as the audio_source argument.";

// The base fields come first and `extra` is merged over them, so {"source_kind", "string"} adds
// one key and a same-named key in extra replaces a base one.
vexo::Map validate_debug_info(vexo::Map extra) {
  vexo::Map info{{"operation", "modality_converter.convert"},
                 {"stage", "validate"},
                 {"modality", "audio"}};
  info.update(extra);
  return info;
}

// One static map, shared by every result error.
const vexo::Map& result_debug_info() {
  static const vexo::Map info{
      {"operation", "modality_converter.convert"}, {"stage", "result"}, {"modality", "audio"}};
  return info;
}

// True only for values that are AudioTranscript records.
bool is_transcript(const vexo::Value& v) {
  return vexo::records::record_cast<vexo_core::AudioTranscript>(v) != nullptr;
}

// Each segment record becomes a plain value, in order, for `_run`'s untyped result.
vexo::Value segments_value(const BaseAudioToText::Segments& segments) {
  vexo::List list;
  list.reserve(segments.size());
  for (const auto& s : segments) list.push_back(vexo::records::to_value(s));
  return vexo::Value(std::move(list));
}

// Moves the key `name` of `options` into `param`; both given is a TypeError.
void bind_from_options(vexo::Kwargs& options, std::string_view name, vexo::Value& param) {
  // If the key is absent, param stays as passed. A null param counts as not given and takes the
  // option; a non-null param together with the option is the duplicate-argument TypeError, e.g.
  // "convert() got multiple values for argument 'audio_source'".
  vexo::Value* v = options.find(name);
  if (!v) return;
  if (!param.is_null())
    throw vexo_core::TypeError("convert() got multiple values for argument '" + std::string(name) +
                               "'");
  param = std::move(*v);
  options.erase(name);
}

}  // namespace

namespace detail {

asio::awaitable<schema::TextResult> AudioToTextRoot::convert(vexo::Value source,
                                                             vexo::Kwargs options) {
  // The value goes in as `source` with a null `audio_source`, so an `audio_source` inside options
  // takes precedence over it.
  co_return co_await convert_to_text_result(vexo::Value(), std::move(options), std::move(source));
}

void check_transcript_result(const vexo::Value& result) {
  // Only a list whose items are all AudioTranscript records passes, and an empty list passes. Any
  // other value is described by `_describe_result` in the error.
  bool ok = result.is_list();
  if (ok)
    for (const auto& item : result.as_list()) ok = ok && is_transcript(item);
  if (ok) return;
  throw exceptions::MediaResultOperationError(
      {.task = "audio transcription",
       .next_step = "Expected a list of AudioTranscript segments, but got " +
                    _describe_result(result) +
                    ". Check the converter's _convert output, then try again.",
       .debug_info = result_debug_info()});
}

}  // namespace detail

std::string _describe_result(const vexo::Value& result) {
  // Names the first mismatch. A non-list gives its type name; a list holding a non-transcript item
  // gives "list containing " plus that item's type; a list of transcripts gives "list".
  if (!result.is_list()) return result.type_name();
  for (const auto& item : result.as_list())
    if (!is_transcript(item)) return "list containing " + item.type_name();
  return "list";
}

// The class name is kept for the start and finish event lines.
BaseAudioToText::BaseAudioToText(std::string_view class_name)
    : detail::AudioToTextRoot(class_name), class_name_(class_name) {}

std::string BaseAudioToText::valid_input_hint() const { return std::string(VALID_SOURCE); }
std::string BaseAudioToText::empty_bytes_hint() const { return std::string(VALID_BYTES); }

asio::awaitable<BaseAudioToText::Segments> BaseAudioToText::convert(vexo::Value audio_source,
                                                                    vexo::Kwargs options,
                                                                    vexo::Value source) {
  // The options may carry the audio under either name. After binding, those keys are gone from
  // options, so `_convert` never sees them.
  bind_from_options(options, "audio_source", audio_source);
  bind_from_options(options, "source", source);
  // audio_source wins when both are set. If neither is set, resolved is null and fails the first
  // check below, with source_kind "other".
  vexo::Value resolved = !audio_source.is_null() ? std::move(audio_source) : std::move(source);

  if (!resolved.is_string() && !resolved.is_bytes())
    throw exceptions::MediaInputInvalidError(
        {.valid_input = valid_input_hint(),
         .debug_info = validate_debug_info({{"source_kind", "other"}})});
  // A blank string is rejected separately from wrong types, so the debug info records source_kind
  // "string".
  if (resolved.is_string() && vexo::pytext::is_blank(resolved.as_string()))
    throw exceptions::MediaInputInvalidError(
        {.valid_input = valid_input_hint(),
         .debug_info = validate_debug_info({{"source_kind", "string"}})});
  // Empty bytes get the bytes-specific hint and a size_bytes of 0 in the debug info.
  if (resolved.is_bytes() && resolved.as_bytes().empty())
    throw exceptions::MediaInputInvalidError(
        {.valid_input = empty_bytes_hint(),
         .debug_info = validate_debug_info({{"source_kind", "bytes"}, {"size_bytes", 0}})});

  // The log shows the description from describe_source_for_log, not the raw value.
  const std::string label = resolved.is_string()
                                ? utils::describe_source_for_log(resolved.as_string())
                                : utils::describe_source_for_log(resolved.as_bytes());
  _logger->debug(vexo::Value("Starting audio-to-text conversion. source_type=" +
                             resolved.type_name() + ", source=" + label));
  co_return co_await _convert(std::move(resolved), std::move(options));
}

asio::awaitable<schema::TextResult> BaseAudioToText::convert_to_text_result(
    vexo::Value audio_source, vexo::Kwargs options, vexo::Value source) {
  Segments segments = co_await convert(std::move(audio_source), std::move(options), std::move(source));
  co_return transcripts_to_text_result(segments);
}

asio::awaitable<BaseAudioToText::Segments> BaseAudioToText::_convert(vexo::Value, vexo::Kwargs) {
  // This base version must be overridden by every concrete converter. The co_return makes the
  // function a coroutine, so the error is raised once the returned awaitable runs.
  throw vexo_core::NotImplementedError(
      "Subclasses must implement `_convert` to define the audio to text conversion process.");
  co_return Segments{};
}

asio::awaitable<vexo::Value> BaseAudioToText::_run(vexo::Kwargs inputs) {
  // Only audio_source is read from the inputs. A missing or null one is a configuration error
  // whose next step joins MISSING_SOURCE and the input hint.
  const vexo::Value* audio_source = inputs.find("audio_source");
  if (!audio_source || audio_source->is_null())
    throw exceptions::MediaOperationConfigError(
        {.component = "Audio transcription",
         .parameter = "audio_source",
         .next_step = std::string(MISSING_SOURCE) + " " + valid_input_hint(),
         .debug_info = validate_debug_info({{"source_kind", "unknown"}})});
  vexo::Value value = *audio_source;
  // Called with the value alone, so the options are empty and `source` is null.
  Segments segments = co_await convert(std::move(value));
  co_return segments_value(segments);
}

std::string BaseAudioToText::_format_input_event(const vexo::Kwargs& input_dict) const {
  const vexo::Value value = input_dict.get("audio_source", vexo::Value());
  // Bytes are never printed; any other value is repr'd and passed through redact_text with a limit
  // of 100.
  const std::string label =
      value.is_bytes() ? "<bytes>" : utils::redact_text(vexo::repr(value), {.limit = 100});
  return "[Start '" + class_name_ + "'] Converting audio to text from: " + label;
}

std::string BaseAudioToText::_format_output_event(const vexo::Value& output) const {
  // An output that is not a list counts as 0 transcripts.
  const std::size_t n = output.is_list() ? output.as_list().size() : 0;
  return "[Finished '" + class_name_ + "'] Converted audio to text: " + std::to_string(n) +
         " audio transcript(s)";
}

}  // namespace vexo_multimodal::modality_converter
