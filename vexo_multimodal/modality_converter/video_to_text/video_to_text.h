// The base of the converters that turn one video into text. `convert`
// validates the caller's source, confirms that bytes really are a video, wraps
// them into an attachment, runs the converter's chain of media-toolkit
// components (`transform`) over it and hands the source to the hook
// `_convert`. A text source (path, URL, S3 URI, Drive link, base64) reaches
// `_convert` unchanged: loading it, checking it and running the chain over it
// is the hook's job, so the chain runs once per call whichever side holds the
// bytes first.
//
//   class Summariser : public BaseVideoToText {
//    public:
//     Summariser() : BaseVideoToText("Summariser") {}
//
//    protected:
//     asio::awaitable<schema::TextResult> _convert(vexo::Value source,
//                                                  vexo::Kwargs options) override;
//   };
//   auto r = co_await summariser.convert(vexo::Value(vexo::Bytes(mp4)));
//
// Refusals: a source that is neither text nor vexo::Bytes raises the plain
// vexo_core::TypeError "The `source` must be of type `str` or `bytes`.";
// empty bytes or blank text raise MediaInputInvalidError; bytes whose content
// is not a video raise MediaInputUnsupportedError (MediaProfilingError when no
// format is recognised). Nothing else is caught: failures of a transform
// component or of `_convert` reach the caller unchanged.
//
// Every concrete video converter also offers a static `from_preset(name, ...)`
// factory (a static member cannot be declared virtual here).
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

// The transform chain of a video converter: media-toolkit components run in
// order over the video; absent and empty both mean that nothing runs.
using VideoTransform = std::optional<std::vector<media_toolkit::MediaToolkitPtr>>;

// A transform chain as a keyword value: null, or a list of component handles
// (media_toolkit_to_value), and back. Any other value throws
// vexo_core::TypeError naming `name`.
vexo::Value transform_to_value(const VideoTransform& transform);
VideoTransform transform_from_value(const vexo::Value& value, std::string_view name = "transform");
// `transform` itself when it holds no null component; a null one raises the
// vexo_core::TypeError that transform_from_value gives for a None item.
const VideoTransform& checked_transform(const VideoTransform& transform,
                                        std::string_view name = "transform");
// A component as an object handle named "MediaToolkit", and back (nullptr for
// any other value).
vexo::Value media_toolkit_to_value(media_toolkit::MediaToolkitPtr component);
media_toolkit::MediaToolkitPtr media_toolkit_from_value(const vexo::Value& value);

class BaseVideoToText : public BaseModalityConverter {
 public:
  // Validates `source`, and for bytes checks the media type, wraps them into an
  // attachment and runs `transform`; then awaits `_convert` with the source (a
  // text, or the attachment handle the chain produced) and the options
  // unchanged, and returns its result.
  asio::awaitable<schema::TextResult> convert(vexo::Value source,
                                              vexo::Kwargs options = {}) override;

  // "bytes", "string", "attachment" (an attachment handle) or "other": the
  // source kind diagnostics carry.
  static std::string _source_kind(const vexo::Value& source);

  // Returns when the content of `video_binary` is a video; raises
  // MediaInputUnsupportedError (pattern "video/*") with `source_kind` in its
  // diagnostics otherwise. Errors of the media profiler pass unchanged.
  static void _ensure_video(const vexo::Bytes& video_binary, std::string_view source_kind);

  // Read afresh at every call: a chain assigned here takes effect on the next
  // (a null component in it is refused there by checked_transform).
  VideoTransform transform;

 protected:
  // `class_name` is the concrete class (the logger's name). A null component
  // in `transform` raises the TypeError of checked_transform.
  BaseVideoToText(std::string_view class_name, VideoTransform transform = std::nullopt);

  // Turns the source into a result. `source` is the caller's text, or what
  // the transform chain made of the caller's bytes (an attachment handle; a
  // list of them when a component returned a list). The base's own body
  // throws vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<schema::TextResult> _convert(vexo::Value source,
                                                       vexo::Kwargs options) = 0;
};

}  // namespace vexo_multimodal::modality_converter
