// The template every video captioner follows. For one call it validates the
// caption options, loads a text source (then checks that it is a video and
// runs the transform chain over it), measures the video's duration from its
// container headers, awaits the hook `_get_captions` for caption metadata,
// runs the post-processor chain (by default the built-in that turns
// minute-and-seconds times into seconds) and returns a result tagged
// "caption".
//
//   class FixedCaptioner : public BaseVideoToCaption {
//    public:
//     FixedCaptioner() : BaseVideoToCaption("FixedCaptioner") {}
//
//    protected:
//     asio::awaitable<VideoCaptionMetadataPtr> _get_captions(
//         vexo_inference::AttachmentPtr, schema::Caption, std::optional<double>,
//         vexo::Kwargs) override {
//       auto m = std::make_shared<vexo_core::VideoCaptionMetadata>();
//       m->video_summary = "A cat sleeps.";
//       co_return m;
//     }
//   };
//   auto r = co_await captioner.convert(vexo::Value("/data/cat.mp4"), {{"language", "English"}});
//   r.tag;                                        // "caption"
//   std::get<vexo::Map>(*r.metadata).at("video_duration");   // seconds, or null when unknown
//
// Options read here: "delete_multimodal_context" (older name
// "delete_attachments_context"; default true) empties the caption options'
// context list once captions exist; "video_duration" is dropped in favour of
// the probed duration. Every option but "video_duration" also reaches
// `_get_captions`; options named "video_attachment" or "caption_data" collide
// with its parameters (vexo_core::TypeError).
//
// Errors: an invalid caption option raises MediaOperationConfigError before a
// text source is read; a loading failure of the core family passes unchanged
// (a foreign value error becomes MediaInputInvalidError); metadata without
// caption text raises MediaResultOperationError; post-processor failures are
// described with `Postprocessor` below. Failures of `_get_captions` and of the
// transform components pass unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_text.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/schema/text_result.h"
#include "vexo_multimodal/utils/media_profiler.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::exceptions {
class MediaOperationConfigError;
class MediaResultOperationError;
}  // namespace vexo_multimodal::exceptions

namespace vexo_multimodal::modality_converter {

// Caption metadata travels shared: post-processors may change it in place.
using VideoCaptionMetadataPtr = std::shared_ptr<vexo_core::VideoCaptionMetadata>;

// Caption metadata as a value (a record handle), the form post-processors and
// keyword tables carry it in.
vexo::Value caption_metadata_value(VideoCaptionMetadataPtr metadata);

// What a post-processor hands back, now or through an awaitable: caption
// metadata (a record handle: the next metadata), null (keep the current
// metadata, with the changes made to it in place), or any other value (an
// error: see BaseVideoToCaption::_postprocessor_return_type_error).
class PostprocessorResult {
 public:
  PostprocessorResult() = default;
  PostprocessorResult(std::nullptr_t) {}
  PostprocessorResult(VideoCaptionMetadataPtr metadata);
  PostprocessorResult(vexo::Value value) : state_(std::move(value)) {}
  // An empty awaitable raises vexo_core::ValueError.
  PostprocessorResult(asio::awaitable<vexo::Value> pending);

  bool is_awaitable() const { return state_.index() == 1; }
  // The value; for an awaitable result, the value once it has been awaited
  // (vexo_core::ValueError when it was awaited before).
  asio::awaitable<vexo::Value> resolve() &&;

 private:
  std::variant<vexo::Value, asio::awaitable<vexo::Value>> state_;
};

// A named callable run over the caption metadata after captioning. Copies are
// the same post-processor (the chain recognises the built-in by identity);
// two made separately never are, even with the same name.
//
//   Postprocessor tag_language("tag_language", [](const VideoCaptionMetadataPtr& m) {
//     m->video_summary += " (en)";
//     return PostprocessorResult();        // keep the same metadata
//   });
class Postprocessor {
 public:
  using Function = std::function<PostprocessorResult(const VideoCaptionMetadataPtr&)>;

  // `name` is the display name messages use. An empty `function` raises
  // vexo_core::ValueError.
  Postprocessor(std::string name, Function function);

  const std::string& name() const { return impl_->name; }
  PostprocessorResult operator()(const VideoCaptionMetadataPtr& metadata) const;

  friend bool operator==(const Postprocessor& a, const Postprocessor& b) {
    return a.impl_ == b.impl_;
  }

  // An object handle named "Postprocessor", and back (nullopt for any other value).
  static vexo::Value to_value(const Postprocessor& postprocessor);
  static std::optional<Postprocessor> from_value(const vexo::Value& value);

 private:
  struct Impl {
    std::string name;
    Function function;
  };
  std::shared_ptr<const Impl> impl_;
};

// The built-in post-processor, named "denormalize_video_caption_metadata":
// one object, recognised by identity.
const Postprocessor& denormalize_video_caption_metadata();
// Converts every segment, keyframe and transcript time of `metadata` from
// minute-and-seconds numbers (1.55 = 115 s) to seconds, in place, without
// validation; returns the same object. Null raises vexo_core::ValueError.
VideoCaptionMetadataPtr denormalize_video_caption_metadata(VideoCaptionMetadataPtr metadata);

namespace detail {

// Whether the container metadata probe (libavformat) can be used, decided
// once for the build and hidden by ScopedMetadataProbeForTesting. Reads like a
// flag: `if (!METADATA_PROBE_AVAILABLE)`.
struct MetadataProbeAvailability {
  explicit operator bool() const;
};
inline constexpr MetadataProbeAvailability METADATA_PROBE_AVAILABLE{};

// Makes the probe's parser for in-memory bytes: nullptr when no format is
// recognised.
using ContainerParserFactory = std::function<std::unique_ptr<utils::detail::ContainerMetadata>(
    const vexo::Bytes& media_bytes)>;

// For its lifetime, the probe is absent (`available` false) or served by
// `factory` (tests).
class ScopedMetadataProbeForTesting {
 public:
  explicit ScopedMetadataProbeForTesting(bool available, ContainerParserFactory factory = {});
  ~ScopedMetadataProbeForTesting();
  ScopedMetadataProbeForTesting(const ScopedMetadataProbeForTesting&) = delete;
  ScopedMetadataProbeForTesting& operator=(const ScopedMetadataProbeForTesting&) = delete;

 private:
  bool saved_available_;
  ContainerParserFactory saved_factory_;
};

}  // namespace detail

class BaseVideoToCaption : public BaseVideoToText {
 public:
  // The configured chain; callers may replace it. Runs follow the current
  // `denormalize_time` whatever it holds (see _active_postprocessors).
  std::vector<Postprocessor> postprocessors;

  // Whether runs include the built-in denormaliser; the language-model
  // captioner then reads the model's times as minute-and-seconds numbers.
  bool denormalize_time() const { return _denormalize_time; }
  // Stores the flag, then appends the built-in to `postprocessors` when it is
  // set and the built-in is missing, or removes every occurrence when cleared.
  void set_denormalize_time(bool value);

  // The chain the constructor keeps: a copy of `postprocessors` (the built-in
  // removed when `denormalize_time` is false), or, without a list, the
  // built-in alone (nothing when `denormalize_time` is false).
  static std::vector<Postprocessor> _resolve_postprocessors(
      const std::optional<std::vector<Postprocessor>>& postprocessors,
      std::optional<bool> denormalize_time);
  // The chain a run uses: a copy of `postprocessors` with the built-in
  // appended (flag set, built-in missing) or removed (flag cleared).
  std::vector<Postprocessor> _active_postprocessors() const;

  // Runs the active chain in order over `video_caption_metadata`; `source` is
  // the caller's source (diagnostics only). Library errors of a
  // post-processor pass unchanged; other failures become
  // MediaUnexpectedOperationError; a wrong result raises the error of
  // _postprocessor_return_type_error. Null results keep the metadata (one
  // warning each).
  asio::awaitable<VideoCaptionMetadataPtr> _run_postprocessors(
      VideoCaptionMetadataPtr video_caption_metadata, const vexo::Value& source);
  // The error for `processed`, a result that is neither metadata nor null:
  // MediaUnexpectedOperationError for the built-in, MediaOperationConfigError
  // ("Video captioning requires valid postprocessors. ...") for any other.
  // Returned, not raised.
  static std::exception_ptr _postprocessor_return_type_error(const Postprocessor& postprocessor,
                                                             const std::string& name,
                                                             const vexo::Value& processed,
                                                             const vexo::Map& debug_info);

  // The caption options of a call: schema::Caption from `kwargs`. Rejections
  // raise MediaOperationConfigError (component "Video captioning") naming the
  // first rejected option; other failures pass.
  schema::Caption _build_caption_data(const vexo::Value& source, const vexo::Kwargs& kwargs) const;
  // The error for an invalid caption option; returned, not raised.
  exceptions::MediaOperationConfigError _caption_config_error(const vexo::Value& source,
                                                              std::string parameter,
                                                              std::string next_step) const;
  // The error for metadata without caption text (stage "result").
  exceptions::MediaResultOperationError _no_caption_text_error(const vexo::Value& source) const;
  // Whether the summary or any segment caption holds more than white space.
  static bool _has_caption_text(const vexo_core::VideoCaptionMetadata& video_caption_metadata);
  // One VideoSegment per mapping, in order; a rejected mapping throws the
  // record's ValidationError.
  std::vector<vexo_core::VideoSegment> _build_segments(const vexo::List& segments_data) const;

  // The video's duration in seconds, read from its container headers in
  // memory; nullopt (with a debug record, or a warning for a probe error)
  // whenever it cannot be read.
  std::optional<double> _get_video_duration_seconds(
      const vexo_inference::Attachment& video_attachment) const;

 protected:
  // `class_name` is the concrete class (the logger's name). `kwargs` may hold
  // "denormalize_time" (a bool or null); any other keyword is named in one
  // warning and dropped.
  BaseVideoToCaption(std::string_view class_name, VideoTransform transform = std::nullopt,
                     std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt,
                     vexo::Kwargs kwargs = {});

  asio::awaitable<schema::TextResult> _convert(vexo::Value source, vexo::Kwargs options) final;

  // The caption metadata of the video, or null when nothing was produced.
  // `options` are the caller's options without "video_duration". Failures
  // pass to the caller unchanged. The base's own body throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<VideoCaptionMetadataPtr> _get_captions(
      vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
      std::optional<double> video_duration, vexo::Kwargs options) = 0;

  // Loads a text source: the bytes and file name from _get_media_binary, the
  // failures mapped as described at the top.
  asio::awaitable<utils::MediaBinary> _load_video_source(vexo::Value source);
  // utils::get_media_binary with its default allow-list (image and video
  // types); a seam for tests.
  virtual asio::awaitable<utils::MediaBinary> _get_media_binary(vexo::Value source);

 private:
  bool _denormalize_time = true;
};

}  // namespace vexo_multimodal::modality_converter
