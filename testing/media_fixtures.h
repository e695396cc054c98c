// Small media files for tests and benchmarks, made in-process from GStreamer
// test sources (element by element), generated on first request and cached.
//
//   auto mp4 = vexo_testing::media_fixture(vexo_testing::h264_aac_mp4(3.0));
//   std::string bytes = vexo_testing::read_file(mp4);
//   vexo_testing::MediaReport r = vexo_testing::describe(mp4);   // decodes it
//   EXPECT_NEAR(r.duration_seconds, 3.0, 0.1);
//
// Files are cached in $VEXO_MEDIA_FIXTURE_DIR, else in a private 0700 folder
// of the system temporary directory owned by the current user; a file's name
// holds every setting of its spec and the generator version, and it appears
// only once complete (written to a temporary name, then renamed), so the
// parallel test processes of one run share each file safely.
//
// Failures to generate throw std::runtime_error naming the missing element:
// call `missing_elements` first and GTEST_SKIP when a needed one is absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vexo_testing {

enum class VideoCodec { kNone, kH264, kVP8 };
enum class AudioCodec { kNone, kAAC, kVorbis, kOpus, kMP3, kPCM };
// kPCM outside a WAV goes into the container as raw 16-bit samples (a MOV
// from qtmux, a Matroska file).
enum class Container { kMP4, kMKV, kWebM, kWAV, kMP3, kOgg, kMOV };
// Where an MP4 keeps its index: after the media (mp4mux's default), before it
// (faststart), or spread over fragments that each index themselves.
enum class Mp4Layout { kIndexAtEnd, kFaststart, kFragmented };

struct MediaSpec {
  double duration_seconds = 3.0;
  int fps = 30;
  int width = 320;
  int height = 240;
  VideoCodec video = VideoCodec::kH264;
  AudioCodec audio = AudioCodec::kAAC;
  int audio_streams = 1;  // each a sine of 440 Hz times its position (1, 2, ...)
  int sample_rate = 44100;
  int channels = 2;  // 6 and 8 are laid out as 5.1 and 7.1, other counts above 2 unpositioned
  Container container = Container::kMP4;
  Mp4Layout mp4_layout = Mp4Layout::kIndexAtEnd;  // of kMP4 only
  // Frame i is one uniform colour, frame_colour(i); otherwise a moving test
  // pattern (more like real footage for benchmarks).
  bool coloured_frames = false;
};

struct Rgb {
  std::uint8_t r, g, b;
};
// The uniform colour of frame `index` of a coloured-frames fixture.
Rgb frame_colour(int index);

// Presets used across the media tests.
MediaSpec h264_aac_mp4(double seconds = 3.0);
MediaSpec coloured_h264_aac_mp4();       // 20 s, 30 fps, frame i = frame_colour(i)
MediaSpec bench_h264_aac_720p();         // 60 s, 1280x720, 30 fps
MediaSpec faststart_h264_aac_mp4(double seconds = 3.0);
MediaSpec fragmented_h264_aac_mp4(double seconds = 3.0);  // a fragment every 500 ms
MediaSpec h264_mp4_without_audio(double seconds = 3.0);
MediaSpec h264_two_aac_streams_mp4(double seconds = 3.0);  // 1 ch 440 Hz, then 2 ch 880 Hz
MediaSpec vp8_vorbis_webm(double seconds = 3.0);
MediaSpec audio_only(AudioCodec codec, Container container, double seconds = 3.0);
// Valid files of a video container that hold an audio track only, with the
// MIME type a caller would give them: AAC in MP4 and MOV (mp4mux, qtmux),
// Vorbis in WebM and Matroska.
struct ContainerFixture {
  const char* kind;  // "audio-only mp4", ...
  MediaSpec spec;
  const char* mime_type;
};
std::vector<ContainerFixture> audio_only_videos(double seconds = 3.0);

// The path of a file made to `spec`.
std::filesystem::path media_fixture(const MediaSpec& spec);
// A copy of `source` keeping only its first `keep_fraction` of bytes.
std::filesystem::path truncated_copy(const std::filesystem::path& source, double keep_fraction);
// A file of `size` bytes that is no media at all.
std::filesystem::path non_media_file(std::size_t size = 4096);

// A damaged input of the media processors' bad-input tests: a fixture cut.
struct DamagedMedia {
  std::string kind;   // "mp4", "faststart mp4", ...
  std::string label;  // "mp4 cut at 15 %"
  MediaSpec source;
  const char* mime_type;
  double keep_fraction;
};
// Every cut of damaged_media: 5 %, 10 %, ... 95 % of the file.
const std::vector<int>& every_cut_percent();
// Each fixture kind (1 s, 320x240: MP4 with its index at the end, faststart
// MP4, fragmented MP4, MP4 without audio, VP8/Vorbis WebM, WAV, then the
// audio_only_videos kinds) cut to each of `percents` of its size, kind by
// kind.
std::vector<DamagedMedia> damaged_media(const std::vector<int>& percents = every_cut_percent());
// The file of `damaged`, made like truncated_copy(media_fixture(source), ...).
std::filesystem::path damaged_file(const DamagedMedia& damaged);

// Moves a finished copy of a shared fixture to `target` unless a copy is
// there already, in which case `finished` is discarded and the copy already
// there stays. True when `finished` became `target`.
bool publish_fixture(const std::filesystem::path& finished, const std::filesystem::path& target);

// The factory names of `spec`'s generator (or of `names`) that this machine
// lacks; empty when it can be made.
std::vector<std::string> missing_elements(const MediaSpec& spec);
std::vector<std::string> missing_elements(std::initializer_list<std::string_view> names);

std::string read_file(const std::filesystem::path& path);

// What a file holds, found by decoding it completely.
struct MediaReport {
  double duration_seconds = 0;        // the container's duration
  int video_streams = 0;
  int audio_streams = 0;
  std::vector<std::string> stream_caps;  // encoded caps of each stream, in order
  std::int64_t video_frames = 0;         // decoded frames of the first video stream
  double decoded_video_seconds = 0;      // end of the last decoded video frame
  double decoded_audio_seconds = 0;      // end of the last decoded audio buffer
  int audio_sample_rate = 0;             // of the first audio stream
  int audio_channels = 0;
  std::vector<Rgb> frame_colours;        // mean colour of each decoded frame (when asked)
};
MediaReport describe(const std::filesystem::path& path, bool with_frame_colours = false);

}  // namespace vexo_testing
