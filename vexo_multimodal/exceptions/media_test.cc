/*
 * Exercises the media errors through their public constructors and accessors. Table-driven cases
 * check how MediaInputUnsupportedError normalises and reports its values and which arguments it
 * refuses, in what order. A further test checks how its diagnostics merge with the caller's map.
 * The last test covers the missing-track, invalid-input and profiling messages, including their
 * defaults.
 */
#include "vexo_multimodal/exceptions/media.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexo_multimodal::exceptions {
namespace {

using vexo::List;
using vexo::Map;
using vexo::Value;

// The fixed start of every unsupported-input message; each case stores only the text after it.
constexpr std::string_view kPrefix = "The input is valid, but this operation does not support ";

TEST(MediaInputUnsupportedErrorTest, NormalisesWhatItReports) {
  // The 32 invalid entries fill the read limit, so the 8 valid "video/mp4" entries behind them are
  // never read and the list normalises to empty.
  std::vector<std::string> forty(32, "nonsense");
  forty.insert(forty.end(), 8, "video/mp4");
  struct Case {
    const char* name;
    MediaInputUnsupportedError::Options options;
    std::string message_tail;  // after kPrefix
    std::vector<std::string> mime_types, input_kinds;
  };
  const Case cases[] = {
      {"mime only",
       {.mime_type = "image/png", .supported_mime_types = {"video/mp4"}},
       "media type (MIME type image/png). Use one of these media types: video/mp4.",
       {"video/mp4"},
       {}},
      {"mime normalised, patterns completed and sorted",
       {.mime_type = "IMAGE/PNG; q=1",
        .supported_mime_types = {"video/", "VIDEO/MP4", "video/mp4", "*/*", "*", "video"}},
       "media type (MIME type image/png). Use one of these media types: */*, video/*, video/mp4.",
       {"*/*", "video/*", "video/mp4"},
       {}},
      {"long mime cut to 127",
       {.mime_type = "a/" + std::string(200, 'b')},
       "media type (MIME type a/" + std::string(125, 'b') +
           "). No supported media types are configured for this operation. Configure accepted "
           "media types or select another operation.",
       {},
       {}},
      {"entries past the 32nd ignored",
       {.mime_type = "image/png", .supported_mime_types = forty},
       "media type (MIME type image/png). No supported media types are configured for this "
       "operation. Configure accepted media types or select another operation.",
       {},
       {}},
      {"input form only",
       {.input_kind = "HTTP URL",
        .supported_input_kinds = {"path", "google drive url", "bytes", "Bytes", "s3-uri"}},
       "http url input form. Use one of these input forms: bytes, google drive url, path.",
       {},
       {"bytes", "google_drive_url", "path"}},
      {"both, empty lists",
       {.mime_type = "audio/wav", .input_kind = "data_uri"},
       "media type (MIME type audio/wav) and data uri input form. No supported media types are "
       "configured for this operation. Configure accepted media types or select another "
       "operation. Check which input forms this operation accepts, or select another operation.",
       {},
       {}},
      {"unused supported list still kept",
       {.mime_type = "image/png", .supported_input_kinds = {"path"}},
       "media type (MIME type image/png). No supported media types are configured for this "
       "operation. Configure accepted media types or select another operation.",
       {},
       {"path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaInputUnsupportedError error(c.options);
    // The whole message is compared, so any change to phrase joining, spacing or the final period
    // fails these cases.
    EXPECT_EQ(error.message(), std::string(kPrefix) + c.message_tail);
    EXPECT_EQ(error.supported_mime_types(), c.mime_types);
    EXPECT_EQ(error.supported_input_kinds(), c.input_kinds);
    const Map safe = error.to_safe_dict();
    // A list key appears in the safe dictionary only when its normalised list is non-empty.
    EXPECT_EQ(safe.contains("supported_mime_types"), !c.mime_types.empty());
    EXPECT_EQ(safe.contains("supported_input_kinds"), !c.input_kinds.empty());
    if (!c.input_kinds.empty()) {
      EXPECT_EQ(safe.at("supported_input_kinds"),
                Value(List(c.input_kinds.begin(), c.input_kinds.end())));
    }
  }
}

// Reduces a construction attempt to comparable text: a thrown BaseError becomes "library error", a
// ValueError becomes its message, and no throw becomes "no error". The BaseError clause is tried
// first, so the cases that expect argument-error text require those throws not to be BaseErrors.
std::string value_error_text(const std::function<void()>& build) {
  try {
    build();
  } catch (const vexo_core::BaseError&) {
    return "library error";
  } catch (const vexo_core::ValueError& e) {
    return e.message();
  }
  return "no error";
}

TEST(MediaInputUnsupportedErrorTest, RefusesWhatItCannotReport) {
  const std::string bad_mime =
      "mime_type must be a valid MIME type when reporting an unsupported media type.";
  const std::string bad_kind =
      "input_kind must be a supported input form when reporting an unsupported input.";
  struct Case {
    MediaInputUnsupportedError::Options options;
    std::string text;
  };
  const Case cases[] = {
      {{.mime_type = "image/*"}, bad_mime},
      {{.mime_type = "image/"}, bad_mime},
      {{.mime_type = "image"}, bad_mime},
      {{.mime_type = ""}, bad_mime},
      {{.input_kind = "http-url"}, bad_kind},
      {{.mime_type = "bad", .input_kind = "bad"}, bad_mime},
      {{.supported_mime_types = {"video/mp4"}},
       "Provide mime_type or input_kind to identify the unsupported input."},
  };
  for (const Case& c : cases) {
    // The lambda discards the error; only whether it throws, and what, matters.
    EXPECT_EQ(value_error_text([&] { MediaInputUnsupportedError error(c.options); }), c.text);
  }
}

TEST(MediaInputUnsupportedErrorTest, DiagnosticsCarryTheNormalisedValues) {
  const Map caller{{"mime_type", "text/plain"}, {"input_kind", "url"}, {"stage", "validate"}};
  // Spacing and case are normalised before the values reach debug_info, so " Path " becomes
  // "path".
  const MediaInputUnsupportedError error(
      {.mime_type = "Video/WebM", .input_kind = " Path ", .debug_info = caller});
  // The normalised values override the caller's keys of the same name, while its other keys, such
  // as "stage", survive.
  EXPECT_EQ(error.debug_info.at("mime_type"), Value("video/webm"));
  EXPECT_EQ(error.debug_info.at("input_kind"), Value("path"));
  EXPECT_EQ(error.debug_info.at("stage"), Value("validate"));
  // Guards against the merge writing back into the caller's own map.
  EXPECT_EQ(caller.at("mime_type"), Value("text/plain"));

  // "data_uri" is a reportable form but not a diagnostic input kind.
  const MediaInputUnsupportedError data_uri({.input_kind = "data_uri"});
  EXPECT_FALSE(data_uri.debug_info.contains("input_kind"));
  const Map with_debug = data_uri.to_safe_dict({.include_debug_info = true});
  std::vector<std::string> keys;
  for (const auto& [key, value] : with_debug) keys.push_back(key);
  // Including debug_info adds it after the three base keys. No list keys appear because both
  // supported lists are empty, and the order checked is the map's iteration order.
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "reference_id", "debug_info"}));
}

TEST(MediaErrorsTest, TrackInvalidAndProfilingMessages) {
  const Map caller{{"modality", "image"}};
  const MediaTrackMissingError audio({.track = "audio", .debug_info = caller});
  EXPECT_EQ(audio.message(),
            "This media has no readable audio track. Provide media with a readable audio track or "
            "choose an operation that does not require one.");
  // The track replaces the caller's "modality" in the error's diagnostics only; the next line
  // checks that the caller's map still holds "image".
  EXPECT_EQ(audio.debug_info.at("modality"), Value("audio"));
  EXPECT_EQ(caller.at("modality"), Value("image"));
  EXPECT_EQ(MediaTrackMissingError({.track = "video"}).message(),
            "This media has no readable video track. Provide media with a readable video track or "
            "choose an operation that does not require one.");
  // A capitalised track is refused because the check is case-sensitive.
  EXPECT_EQ(value_error_text([] { MediaTrackMissingError({.track = "Audio"}); }),
            "track must be 'audio' or 'video'.");

  const std::string invalid_default =
      "No media could be loaded from the supplied input. Provide media bytes, a base64-encoded "
      "media file, or an accessible file path, HTTP URL, S3 URI, or Google Drive URL.";
  EXPECT_EQ(MediaInputInvalidError().message(), invalid_default);
  // A blank valid_input counts as absent and falls back to the default sentence.
  EXPECT_EQ(MediaInputInvalidError({.valid_input = "   "}).message(), invalid_default);
  EXPECT_EQ(MediaInputInvalidError({.valid_input = "Provide media bytes or an HTTP URL."}).message(),
            "No media could be loaded from the supplied input. Provide media bytes or an HTTP URL.");
  // The profiling message has no placeholders, so the default-constructed text is fixed.
  EXPECT_EQ(MediaProfilingError().message(),
            "We could not identify a media format from the supplied bytes. Provide the bytes of a "
            "supported media file or try a different file.");
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
