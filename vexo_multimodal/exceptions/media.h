// Media errors: nothing could be loaded, the input is of an unsupported type or
// form, its format cannot be identified, or a required track is missing.
//
//   throw MediaInputUnsupportedError({.mime_type = "image/png",
//                                     .supported_mime_types = {"video/mp4"}});
//   // "The input is valid, but this operation does not support media type
//   //  (MIME type image/png). Use one of these media types: video/mp4."
//   throw MediaTrackMissingError({.track = "audio"});
//
// Each is also a vexo_core::ValueError, and so are the errors their
// constructors raise for bad arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::exceptions {

// The input is valid media or a valid source form, but the operation does not
// accept its MIME type or its input form.
class MediaInputUnsupportedError : public MediaError, public vexo_core::ValueError {
 public:
  struct Options {
    // The rejected MIME type; reported lower-cased, without parameters.
    std::optional<std::string> mime_type{};
    // Accepted MIME types or patterns ("video/*"); the first 32 are read.
    std::vector<std::string> supported_mime_types{};
    // The rejected input form: "bytes", "base64", "data_uri", "path", "url",
    // "http_url", "s3_uri" or "google_drive_url" (case and spaces forgiven).
    std::optional<std::string> input_kind{};
    std::vector<std::string> supported_input_kinds{};
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"supported_inputs", "Check the operation's accepted inputs or select another operation."}};
  static constexpr ErrorClassInfo kClassInfo{
      "MediaInputUnsupportedError", "VEXO-MM-MEDIA-UNSUPPORTED-INPUT",
      "The input is valid, but this operation does not support {unsupported_input}. "
      "{supported_inputs}",
      kOptionalMessageDefaults};

  // Throws vexo_core::ValueError for an invalid mime_type, then for an
  // invalid input_kind, then when neither is given.
  explicit MediaInputUnsupportedError(const Options& options);
  VEXO_MM_CONCRETE_ERROR(MediaInputUnsupportedError, MediaError)

  // Normalised, unique and sorted: up to 32 MIME patterns, up to 8 labels.
  const std::vector<std::string>& supported_mime_types() const noexcept {
    return supported_mime_types_;
  }
  const std::vector<std::string>& supported_input_kinds() const noexcept {
    return supported_input_kinds_;
  }

  // The root's safe form plus "supported_mime_types" and "supported_input_kinds"
  // when they are not empty.
  vexo::Map to_safe_dict(ToSafeDictOptions options = {}) const override;

 protected:
  // Normalised lists, message values and diagnostics of `options`.
  struct Prepared;
  static Prepared prepare(const Options& options);
  MediaInputUnsupportedError(const ErrorClassInfo& info, Prepared prepared);

 private:
  std::vector<std::string> supported_mime_types_;
  std::vector<std::string> supported_input_kinds_;
};

// Non-empty bytes whose media format cannot be identified.
class MediaProfilingError : public MediaError, public vexo_core::ValueError {
 public:
  struct Options {
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr ErrorClassInfo kClassInfo{
      "MediaProfilingError", "VEXO-MM-MEDIA-PROFILE-FAILED",
      "We could not identify a media format from the supplied bytes. Provide the bytes of a "
      "supported media file or try a different file.",
      {}};

  MediaProfilingError() : MediaProfilingError(Options{}) {}
  explicit MediaProfilingError(const Options& options)
      : MediaError(kClassInfo, {}, options.debug_info) {}
  VEXO_MM_CONCRETE_ERROR(MediaProfilingError, MediaError)
};

// Media that loaded but lacks the audio or video track the operation needs.
class MediaTrackMissingError : public MediaError, public vexo_core::ValueError {
 public:
  struct Options {
    std::string track{};  // exactly "audio" or "video"
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr ErrorClassInfo kClassInfo{
      "MediaTrackMissingError", "VEXO-MM-MEDIA-TRACK-MISSING",
      "This media has no readable {track} track. Provide media with a readable {track} track "
      "or choose an operation that does not require one.",
      {}};

  // Throws vexo_core::ValueError for any other track. Diagnostics get
  // "modality" set to the track.
  explicit MediaTrackMissingError(const Options& options)
      : MediaTrackMissingError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaTrackMissingError, MediaError)

 protected:
  MediaTrackMissingError(const ErrorClassInfo& info, const Options& options);
};

// Nothing could be loaded as media from the input.
class MediaInputInvalidError : public MediaError, public vexo_core::ValueError {
 public:
  struct Options {
    // The sentence telling what input is accepted; blank: the default sentence.
    std::optional<std::string> valid_input{};
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"valid_input",
       "Provide media bytes, a base64-encoded media file, or an accessible file path, HTTP URL, "
       "S3 URI, or Google Drive URL."}};
  static constexpr ErrorClassInfo kClassInfo{
      "MediaInputInvalidError", "VEXO-MM-MEDIA-INVALID-INPUT",
      "No media could be loaded from the supplied input. {valid_input}",
      kOptionalMessageDefaults};

  MediaInputInvalidError() : MediaInputInvalidError(Options{}) {}
  explicit MediaInputInvalidError(const Options& options)
      : MediaError(kClassInfo, {{"valid_input", detail::optional_text(options.valid_input)}},
                   options.debug_info) {}
  VEXO_MM_CONCRETE_ERROR(MediaInputInvalidError, MediaError)
};

}  // namespace vexo_multimodal::exceptions
