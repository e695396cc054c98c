/*
 * Validates a video-to-text source and passes it to the converter's hook. Byte sources are checked
 * to be a video, wrapped in an attachment and run through the `transform` chain before `_convert`,
 * while text sources reach `_convert` untouched. The free functions move a chain to and from
 * keyword values: null stands for an absent chain and a list of "MediaToolkit" object handles for
 * a present one. `checked_transform` guards the chain both at construction and at every `convert`,
 * so a null component is refused wherever it came from.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_text.h"

#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using media_toolkit::MediaToolkitPtr;
using media_toolkit::MediaValue;

// Becomes `valid_input` of the MediaInputInvalidError raised for empty bytes or blank text.
constexpr std::string_view kValidInput =
    "Provide nonempty video bytes or a nonempty file path, URL, or base64 string.";

// Diagnostics attached to validation errors; `source_kind` is the value `_source_kind` gave, or
// "bytes" from the byte path.
vexo::Map validate_context(std::string_view source_kind) {
  return {{"operation", "modality_converter.convert"},
          {"stage", "validate"},
          {"modality", "video"},
          {"source_kind", source_kind}};
}

// What `_convert` receives for a chain result: one attachment handle, or a
// list of them.
vexo::Value source_value(const MediaValue& value) {
  // A single attachment becomes one handle, not a list of one; every other chain result goes
  // through `attachment_list`.
  if (auto one = media_toolkit::single_attachment(value)) {
    return vexo_inference::Attachment::to_value(std::move(one));
  }
  vexo::List items;
  for (auto& item : media_toolkit::attachment_list(value)) {
    items.push_back(vexo_inference::Attachment::to_value(item));
  }
  return vexo::Value(std::move(items));
}

}  // namespace

vexo::Value media_toolkit_to_value(MediaToolkitPtr component) {
  return vexo::Value::object(std::move(component), "MediaToolkit");
}

MediaToolkitPtr media_toolkit_from_value(const vexo::Value& value) {
  return value.object_as<media_toolkit::MediaToolkit>();
}

vexo::Value transform_to_value(const VideoTransform& transform) {
  // An absent chain becomes null, but an empty chain becomes an empty list, and
  // `transform_from_value` turns that back into an empty vector rather than `std::nullopt`.
  if (!transform) return nullptr;
  vexo::List items;
  items.reserve(transform->size());
  for (const MediaToolkitPtr& component : *transform) items.push_back(media_toolkit_to_value(component));
  return vexo::Value(std::move(items));
}

namespace {

[[noreturn]] void refuse_transform(std::string_view name, const std::string& got) {
  throw vexo_core::TypeError(std::string(name) +
                             " must be a list of media toolkit components or None, not " + got);
}

}  // namespace

VideoTransform transform_from_value(const vexo::Value& value, std::string_view name) {
  if (value.is_null()) return std::nullopt;
  // Any non-null value that is not a list is refused with its own type name, for example
  // "transform must be a list of media toolkit components or None, not " followed by that name.
  if (!value.is_list()) refuse_transform(name, value.type_name());
  std::vector<MediaToolkitPtr> components;
  components.reserve(value.as_list().size());
  for (const vexo::Value& item : value.as_list()) {
    MediaToolkitPtr component = media_toolkit_from_value(item);
    // An item that is not a media toolkit object handle is refused as "a list holding " followed
    // by the item's type name.
    if (!component) refuse_transform(name, "a list holding " + item.type_name());
    components.push_back(std::move(component));
  }
  return components;
}

const VideoTransform& checked_transform(const VideoTransform& transform, std::string_view name) {
  // Returns a reference to its argument, so the caller must copy it or keep the argument alive;
  // both callers here copy it.
  if (!transform) return transform;
  for (const MediaToolkitPtr& component : *transform) {
    // The message uses the type name of a default-constructed value, matching what
    // `transform_from_value` reports for a null item.
    if (!component) refuse_transform(name, "a list holding " + vexo::Value().type_name());
  }
  return transform;
}

BaseVideoToText::BaseVideoToText(std::string_view class_name, VideoTransform transform_in)
    : BaseModalityConverter(class_name), transform(checked_transform(transform_in)) {}

std::string BaseVideoToText::_source_kind(const vexo::Value& source) {
  if (source.is_bytes()) return "bytes";
  if (source.is_string()) return "string";
  if (vexo_inference::Attachment::from_value(source)) return "attachment";
  return "other";
}

void BaseVideoToText::_ensure_video(const vexo::Bytes& video_binary, std::string_view source_kind) {
  const utils::MediaProfilePtr profile = utils::profile_media(video_binary);
  // Only a profiled modality of exactly "video" passes; the error carries the mime type the
  // profiler detected.
  if (profile->modality() == "video") return;
  throw mm::MediaInputUnsupportedError({.mime_type = profile->mime_type(),
                                        .supported_mime_types = {"video/*"},
                                        .debug_info = validate_context(source_kind)});
}

asio::awaitable<schema::TextResult> BaseVideoToText::_convert(vexo::Value /*source*/,
                                                              vexo::Kwargs /*options*/) {
  // The `co_return` below makes this body a coroutine, so the throw happens when the result is
  // awaited, not when `_convert` is called.
  throw vexo_core::NotImplementedError();
  co_return schema::TextResult{};
}

asio::awaitable<schema::TextResult> BaseVideoToText::convert(vexo::Value source,
                                                             vexo::Kwargs options) {
  // Attachment handles and every other kind are refused here, so the kind computed below is only
  // "bytes" or "string".
  if (!source.is_string() && !source.is_bytes()) {
    throw vexo_core::TypeError("The `source` must be of type `str` or `bytes`.");
  }
  const std::string source_kind = _source_kind(source);
  const bool empty = source.is_bytes() ? source.as_bytes().empty()
                                       : vexo::pytext::is_blank(source.as_string());
  if (empty) {
    throw mm::MediaInputInvalidError(
        {.valid_input = std::string(kValidInput), .debug_info = validate_context(source_kind)});
  }
  // Only logged: the byte count for bytes, or the text's length as pytext counts it.
  const std::size_t length = source.is_bytes() ? source.as_bytes().size()
                                               : vexo::pytext::length(source.as_string());
  _logger->debug("Starting video-to-text conversion. source_kind=" + source_kind +
                 ", source_len=" + std::to_string(length));

  if (source.is_bytes()) {
    _ensure_video(source.as_bytes(), "bytes");
    vexo_inference::AttachmentPtr attachment =
        vexo_inference::Attachment::from_bytes(std::move(source.as_bytes()));
    _logger->debug("Converted bytes source to Attachment.");
    // A copy, checked afresh, so a null component assigned since construction is refused here, and
    // reassigning `transform` while a component is awaited does not change this run.
    const VideoTransform chain = checked_transform(transform);
    if (chain && !chain->empty()) {
      MediaValue current = std::move(attachment);
      for (const MediaToolkitPtr& component : *chain) {
        _logger->debug("Applying transform processor: " + component->class_name());
        // Each component receives the previous output; an output may be a list, which the next
        // component receives as is.
        current = co_await component->process(std::move(current));
        _logger->debug("Transform processor '" + component->class_name() + "' completed.");
      }
      source = source_value(current);
    } else {
      source = vexo_inference::Attachment::to_value(std::move(attachment));
    }
  }

  _logger->debug("Delegating to _convert for video-to-text processing.");
  schema::TextResult result = co_await _convert(std::move(source), std::move(options));
  _logger->debug("Video-to-text conversion completed. result_tag=" +
                 vexo::pytext::repr_str(result.tag));
  co_return result;
}

}  // namespace vexo_multimodal::modality_converter
