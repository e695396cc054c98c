/*
 * Tests profile_media and its detail helpers against media built in memory: silent PCM WAV files
 * from make_wav, images from the make_image fixture and, when OpenCV is built in, an MJPG/AVI
 * video written to a temporary file and read back as bytes. Each test calls profile_media with
 * bytes, attachments or dynamic values and checks the detected MIME type, the modality, the
 * profile kind, the rich fields and their bounds, or the diagnostics of the error raised.
 * FakeMetadata stands in for the container parser, so _read_stream_metadata's conversions, bounds
 * and error handling are tested without any real container.
 */
#include "vexo_multimodal/utils/media_profiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

#ifdef VEXO_MM_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace {

using namespace vexo_multimodal::utils;
using vexo_multimodal::exceptions::MediaInputInvalidError;
using vexo_multimodal::testing::make_image;

// A PCM WAV file of silence.
std::string make_wav(std::uint32_t sample_rate, std::uint16_t channels, double seconds) {
  // The frame count is truncated toward zero; for 16000 Hz and 0.25 s it is 4000 frames, and with
  // 2 channels of 16-bit samples data_size is 4000 * 2 * 2 = 16000 bytes.
  const std::uint32_t frames = static_cast<std::uint32_t>(sample_rate * seconds);
  const std::uint32_t data_size = frames * channels * 2;
  std::string out;
  // Appends the value little-endian, lowest byte first, as the RIFF layout needs; u16 below does
  // the same for two bytes.
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&out](std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  // The RIFF size counts everything after its own 8-byte header: 4 bytes of "WAVE", 24 of fmt
  // chunk (8 header + 16 body) and 8 of data header, which is 36, plus the samples.
  u32(36 + data_size);
  out += "WAVEfmt ";
  // The fmt chunk body is 16 bytes long, and the format tag written next, 1, marks plain PCM.
  u32(16);
  u16(1);
  u16(channels);
  u32(sample_rate);
  // The byte rate is sample_rate times the block align; at 16000 Hz stereo that is 16000 * 4 =
  // 64000.
  u32(sample_rate * channels * 2);
  // The block align is the bytes per frame: 2 per channel at 16 bits per sample.
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out += "data";
  u32(data_size);
  // Zero bytes are silent 16-bit samples, so the data chunk holds exactly data_size bytes.
  out.append(data_size, '\0');
  return out;
}

vexo::Bytes bytes(std::string s) { return vexo::Bytes(std::move(s)); }

// Values that are not bytes, empty bytes and attachments with empty data must all fail at the
// "validate" stage with MediaInputInvalidError, before any type detection.
TEST(ProfileMediaTest, RejectsInputWithoutBytes) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string valid_input;
    std::string source_kind;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> mime_type;
    std::string modality;
  };
  const std::string no_bytes = "Provide media bytes or an attachment containing bytes.";
  const std::string empty = "Provide a non-empty media file and try again.";
  // The declared type is upper case and carries parameters; the cases below expect "video/mp4" and
  // modality "video" in the diagnostics, so the declared type appears there lower-cased and
  // without its parameters.
  vexo_inference::Attachment mp4_declared{.mime_type = "VIDEO/MP4; codecs=avc1"};
  vexo_inference::Attachment text_declared{.mime_type = "text/plain"};
  const Case cases[] = {
      {"text", [] { profile_media(vexo::Value("abc")); }, no_bytes, "bytes", {}, {}, "unknown"},
      {"integer", [] { profile_media(vexo::Value(7)); }, no_bytes, "bytes", {}, {}, "unknown"},
      {"empty bytes", [] { profile_media(vexo::Bytes()); }, empty, "bytes", 0, {}, "unknown"},
      {"empty mp4 attachment", [&] { profile_media(mp4_declared); }, empty, "attachment", 0,
       "video/mp4", "video"},
      {"empty text attachment", [&] { profile_media(text_declared); }, empty, "attachment", 0,
       "text/plain", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reaching this line means the call returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const MediaInputInvalidError& e) {
      // The public message is a fixed sentence followed by the hint for that case, either the
      // no-bytes text or the non-empty text.
      EXPECT_EQ(std::string(e.what()),
                "No media could be loaded from the supplied input. " + c.valid_input);
      const vexo::Map& info = e.debug_info;
      EXPECT_EQ(info.get("stage", {}), vexo::Value("validate"));
      EXPECT_EQ(info.get("source_kind", {}), vexo::Value(c.source_kind));
      EXPECT_EQ(info.get("modality", {}), vexo::Value(c.modality));
      // "size_bytes" is expected only when the input was bytes, including the empty data of an
      // attachment, where it is 0.
      EXPECT_EQ(info.contains("size_bytes"), c.size_bytes.has_value());
      if (c.size_bytes) {
        EXPECT_EQ(info.get("size_bytes", {}), vexo::Value(*c.size_bytes));
      }
      // A "mime_type" key appears only for an attachment with a declared type, and it is then
      // marked as "declared".
      EXPECT_EQ(info.contains("mime_type"), c.mime_type.has_value());
      if (c.mime_type) {
        EXPECT_EQ(info.get("mime_type", {}), vexo::Value(*c.mime_type));
        EXPECT_EQ(info.get("mime_type_source", {}), vexo::Value("declared"));
      }
    }
  }
}

// The error of a failed detection: the given text as the whole public
// message, the "sniff" context with the declared type (never the detector's
// answer) and the length of the bytes, never the bytes.
TEST(ProfileMediaTest, ProfilingErrorCarriesTheSniffContext) {
  const vexo::Bytes data(std::string("secret bytes"));
  // _profiling_error only builds the error and does not throw it, so the test can inspect it
  // directly.
  const auto error = detail::_profiling_error(&data, "video/mp4", "attachment", "Cannot tell.");
  EXPECT_EQ(std::string(error.what()), "Cannot tell.");
  EXPECT_EQ(error.code(), "VEXO-MM-MEDIA-PROFILE-FAILED");
  const vexo::Map& info = error.debug_info;
  EXPECT_EQ(info.get("stage", {}), vexo::Value("sniff"));
  EXPECT_EQ(info.get("source_kind", {}), vexo::Value("attachment"));
  EXPECT_EQ(info.get("modality", {}), vexo::Value("video"));
  // 12 is the length of "secret bytes": the diagnostics keep the size of the data but not its
  // content.
  EXPECT_EQ(info.get("size_bytes", {}), vexo::Value(12));
  EXPECT_EQ(info.get("mime_type", {}), vexo::Value("video/mp4"));
  EXPECT_EQ(info.get("mime_type_source", {}), vexo::Value("declared"));
  // The repr of the whole diagnostics map must not contain the data's text anywhere.
  EXPECT_EQ(vexo::repr(vexo::Value(info)).find("secret"), std::string::npos);
}

TEST(ProfileMediaTest, DetectedTypeDecidesModalityAndKind) {
  struct Case {
    const char* name;
    MediaProfilePtr profile;
    std::string mime_type;
    std::string modality;
    std::string kind;
  };
  // A quarter second of 16 kHz stereo, small enough to build once and reuse in several cases.
  const std::string wav = make_wav(16000, 2, 0.25);
  // The declared type of an attachment plays no part in the profile.
  vexo_inference::Attachment lying{.data = bytes(wav), .mime_type = "image/png"};
  const Case cases[] = {
      {"png", profile_media(bytes(make_image(8, 8, ".png"))), "image/png", "image",
       "ImageMediaProfile"},
      {"wav", profile_media(bytes(wav)), "audio/x-wav", "audio", "AudioMediaProfile"},
      {"declared png", profile_media(lying), "audio/x-wav", "audio", "AudioMediaProfile"},
      {"handle", profile_media(vexo_inference::Attachment::to_value(
                     std::make_shared<vexo_inference::Attachment>(lying))),
       "audio/x-wav", "audio", "AudioMediaProfile"},
      {"text", profile_media(bytes("just some words\n")), "text/plain", "text", "MediaProfile"},
      {"pdf", profile_media(bytes("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")), "application/pdf",
       "application", "MediaProfile"},
      {"octet stream", profile_media(bytes(std::string("\x00\x01\x02\xff", 4))),
       "application/octet-stream", "unknown", "MediaProfile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.profile->mime_type(), c.mime_type);
    EXPECT_EQ(c.profile->modality(), c.modality);
    EXPECT_EQ(c.profile->type_name(), c.kind);
    // Without rich metadata no rich field is set.
    for (const auto& [name, value] : c.profile->rich_fields()) EXPECT_TRUE(value.is_null()) << name;
  }
  // size_bytes is the byte length of the input as given.
  EXPECT_EQ(profile_media(bytes(wav))->size_bytes(), static_cast<std::int64_t>(wav.size()));
}

TEST(ProfileMediaTest, RichMetadataIsBoundedAndKeptPerKind) {
  // Profiles with rich metadata, then renders the debug form with the rich fields included.
  const auto rich = [](const std::string& media) {
    return profile_media(bytes(media), {.include_rich_metadata = true})->to_debug_info(
        {.include_rich_metadata = true});
  };
  // An image measured from its header.
  EXPECT_EQ(rich(make_image(640, 480, ".png")),
            (vexo::Map{{"mime_type", "image/png"}, {"modality", "image"},
                       {"size_bytes", static_cast<std::int64_t>(make_image(640, 480, ".png").size())},
                       {"width", 640}, {"height", 480}}));
  // An audio profile keeps duration, sample rate and channels.
  const vexo::Map audio = rich(make_wav(16000, 2, 1.5));
  EXPECT_EQ(audio.get("sample_rate_hz", {}), vexo::Value(16000));
  EXPECT_EQ(audio.get("channels", {}), vexo::Value(2));
  // 1.5 s at 16000 Hz is 24000 frames, which the container probe reports back as a duration of
  // about 1.5 s.
  EXPECT_NEAR(audio.get("duration_seconds", 0.0).as_number(), 1.5, 1e-6);
  // The widest accepted image, and one pixel more: the image probe gives up
  // and the width stays unset whatever the container probe reads.
  const auto wide = profile_media(bytes(make_image(100000, 1, ".png", {0})),
                                  {.include_rich_metadata = true});
  // 100000 equals MAX_MEDIA_DIMENSION, and the bound is inclusive.
  EXPECT_EQ(wide->as<ImageMediaProfile>()->width(), 100000);
  const auto too_wide = profile_media(bytes(make_image(100001, 1, ".png", {0})),
                                      {.include_rich_metadata = true});
  EXPECT_EQ(too_wide->as<ImageMediaProfile>()->width(), std::nullopt);
  // Damaged media still profile as their kind, without rich fields.
  const auto damaged = profile_media(bytes(make_wav(16000, 1, 1).substr(0, 30)),
                                     {.include_rich_metadata = true});
  ASSERT_NE(damaged->as<AudioMediaProfile>(), nullptr);
  // Three keys means only the base fields: every rich field of the audio profile stayed unset.
  EXPECT_EQ(damaged->to_debug_info({.include_rich_metadata = true}).size(), 3u);
}

TEST(ProfileMediaTest, RichMetadataStopsAtTheProbeInputCap) {
  std::string png = make_image(32, 16, ".png");
  // The PNG is padded with zero bytes to exactly MAX_PROBE_INPUT_BYTES (64 MiB); its header is
  // unchanged, so the width is still read.
  png.resize(detail::MAX_PROBE_INPUT_BYTES, '\0');
  auto at_cap = profile_media(bytes(png), {.include_rich_metadata = true});
  EXPECT_EQ(at_cap->as<ImageMediaProfile>()->width(), 32);
  // One byte over the cap makes the rich-metadata dispatch skip the buffer entirely, so the width
  // stays unset even though the header is the same.
  png.push_back('\0');
  auto over_cap = profile_media(bytes(png), {.include_rich_metadata = true});
  EXPECT_EQ(over_cap->as<ImageMediaProfile>()->width(), std::nullopt);
}

#ifdef VEXO_MM_HAVE_OPENCV
TEST(ProfileMediaTest, VideoProfileReadsTheContainer) {
  // The process id in the file name keeps test processes that run at the same time from sharing
  // one file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("profile_video_" + std::to_string(::getpid()) + ".avi");
  {
    // Writes MJPG frames into an AVI through OpenCV's FFmpeg backend at 25 fps and 64x48 pixels,
    // the values checked below.
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           25, cv::Size(64, 48));
    if (!writer.isOpened()) GTEST_SKIP() << "OpenCV cannot write MJPG/AVI here";
    // 50 frames at 25 fps gives the 2 s duration expected below.
    for (int i = 0; i < 50; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)));
  }
  // The writer's scope has ended by this point, so the file has been finished and closed before it
  // is read back.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // The file is deleted before profiling, so the profile can only come from the bytes held in
  // memory.
  std::filesystem::remove(path);
  const auto profile = profile_media(bytes(content.str()), {.include_rich_metadata = true});
  const auto* video = profile->as<VideoMediaProfile>();
  ASSERT_NE(video, nullptr) << profile->mime_type();
  EXPECT_EQ(video->width(), 64);
  EXPECT_EQ(video->height(), 48);
  EXPECT_NEAR(video->fps().value_or(0), 25.0, 1e-9);
  // The 0.05 s tolerance allows for rounding in how the container records its duration.
  EXPECT_NEAR(video->duration_seconds().value_or(0), 2.0, 0.05);
}
#endif

TEST(MediaProfileTest, DebugFormEqualityAndHash) {
  // fps is left unset here and set in other_fps, so the two profiles differ in that one field
  // only.
  const VideoMediaProfile video({.mime_type = "video/mp4", .modality = "video", .size_bytes = 10,
                                 .duration_seconds = 12.5, .width = 1280, .height = 720});
  vexo::Map full = video.to_debug_info({.include_rich_metadata = true});
  std::vector<std::string> keys;
  for (const auto& [k, v] : full) keys.push_back(k);
  // The rich keys follow field order, and the unset fps is skipped, so duration_seconds is
  // followed directly by width.
  EXPECT_EQ(keys, (std::vector<std::string>{"mime_type", "modality", "size_bytes",
                                            "duration_seconds", "width", "height"}));
  // Without the option, only the three base keys are present.
  EXPECT_EQ(video.to_debug_info().size(), 3u);

  // Copy construction is allowed even though assignment is deleted.
  const VideoMediaProfile same = video;
  const VideoMediaProfile other_fps({.mime_type = "video/mp4", .modality = "video",
                                     .size_bytes = 10, .duration_seconds = 12.5, .fps = 30.0,
                                     .width = 1280, .height = 720});
  const MediaProfile base({.mime_type = "image/png", .modality = "image", .size_bytes = 3});
  const ImageMediaProfile image({.mime_type = "image/png", .modality = "image", .size_bytes = 3});
  EXPECT_TRUE(video == same);
  // The std::hash specialization calls hash(), so equal profiles must hash equally.
  EXPECT_EQ(std::hash<MediaProfile>{}(video), std::hash<MediaProfile>{}(same));
  EXPECT_FALSE(video == other_fps);
  EXPECT_FALSE(base == image);  // same fields, different kind
}

// A container view whose fields and failures a test chooses.
class FakeMetadata : public detail::ContainerMetadata {
 public:
  // The values that get returns; a thrower registered for a field runs first and throws instead of
  // returning.
  vexo::Map fields;
  std::map<std::string, std::function<void()>> throwers;
  bool has(std::string_view field) const override {
    // A field counts as present when it has a value or a thrower, so the reader does call get and
    // meets the thrower.
    return fields.contains(field) || throwers.count(std::string(field));
  }
  vexo::Value get(std::string_view field) const override {
    if (auto it = throwers.find(std::string(field)); it != throwers.end()) it->second();
    return fields.at(field);
  }
};

// Wraps seconds in a TimeSpan object handle, the form the container parser gives for "duration".
vexo::Value span(double seconds) {
  return vexo::Value::object(std::make_shared<detail::TimeSpan>(detail::TimeSpan{seconds}));
}

// Each case feeds a single field and checks its bound and conversion. Sample rates must lie in (0,
// 768000], channels in (0, 64], sizes in (0, 100000] and frame rates in (0, 1000]. Integer text
// may carry spaces and one sign but no decimal point, floats are truncated (44100.9 gives 44100),
// NaN and values of 0 or below are dropped, and durations accept a TimeSpan, a number or decimal
// text.
TEST(StreamMetadataTest, ConvertsAndBoundsEachField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string field;
    vexo::Value value;
    std::string key;
    vexo::Value expected;  // null: the key is left out
  } cases[] = {
      {"sample_rate", 768000, "sample_rate_hz", 768000},
      {"sample_rate", 768001, "sample_rate_hz", nullptr},
      {"sample_rate", 0, "sample_rate_hz", nullptr},
      {"sample_rate", "16000", "sample_rate_hz", 16000},
      {"sample_rate", "16000.0", "sample_rate_hz", nullptr},
      {"sample_rate", " +16000 ", "sample_rate_hz", 16000},
      {"sample_rate", "--16000", "sample_rate_hz", nullptr},
      {"sample_rate", 44100.9, "sample_rate_hz", 44100},
      {"sample_rate", nan, "sample_rate_hz", nullptr},
      {"nb_channel", 64, "channels", 64},
      {"nb_channel", 65, "channels", nullptr},
      {"width", 100000, "width", 100000},
      {"height", 100001, "height", nullptr},
      {"frame_rate", 1000, "fps", 1000.0},
      {"frame_rate", 1000.5, "fps", nullptr},
      {"frame_rate", nan, "fps", nullptr},
      {"frame_rate", -25.0, "fps", nullptr},
      {"frame_rate", "29.97", "fps", 29.97},
      {"frame_rate", "fast", "fps", nullptr},
      {"duration", span(1000000000.0), "duration_seconds", 1000000000.0},
      {"duration", span(0.0), "duration_seconds", nullptr},
      {"duration", span(-3.0), "duration_seconds", nullptr},
      {"duration", 12.5, "duration_seconds", 12.5},
      {"duration", "3.5", "duration_seconds", 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + "=" + vexo::repr(c.value));
    FakeMetadata parsed;
    // Only one field is set per case, so the result holds at most that field's key.
    parsed.fields.set(c.field, c.value);
    const vexo::Map result = detail::_read_stream_metadata(parsed);
    if (c.expected.is_null()) {
      EXPECT_TRUE(result.empty()) << vexo::repr(vexo::Value(result));
    } else {
      ASSERT_EQ(result.size(), 1u);
      // The kind is compared as well, so an integer result does not pass where a float is
      // expected, as with fps 1000.0.
      EXPECT_EQ(result.at(c.key).kind(), c.expected.kind());
      EXPECT_EQ(result.at(c.key), c.expected);
    }
  }
}

TEST(StreamMetadataTest, ReadErrorsOmitAFieldOrDiscardTheResult) {
  FakeMetadata parsed;
  parsed.fields = vexo::Map{{"width", 640}, {"height", 480}, {"sample_rate", 48000}};
  // A key, type or value error leaves only that field out.
  parsed.throwers["height"] = [] { throw vexo_core::KeyError("height"); };
  // nb_channel has no value, but its thrower still fires because has reports the field as present.
  parsed.throwers["nb_channel"] = [] { throw vexo_core::TypeError("bad"); };
  EXPECT_EQ(detail::_read_stream_metadata(parsed),
            (vexo::Map{{"width", 640}, {"sample_rate_hz", 48000}}));
  // Any other error discards what was already read.
  parsed.throwers["duration"] = [] { throw std::runtime_error("demuxer failed"); };
  // A runtime_error is neither a key, type nor value error, so the whole result is discarded,
  // including the width read before it.
  EXPECT_TRUE(detail::_read_stream_metadata(parsed).empty());
}

}  // namespace
