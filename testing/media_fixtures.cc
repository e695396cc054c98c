/*
 * Generates small media files with GStreamer from a MediaSpec, caches them under a per-user
 * folder, and reports what a media file holds. media_fixture() builds a cache name from the spec's
 * fields. cached() then returns an existing file, or has generate() write a temporary sibling that
 * publish_fixture() hard-links into place. truncated_copy() and non_media_file() reuse the same
 * cache path for derived files, and damaged_media() lists the cut variants that damaged_file()
 * produces. describe() first runs stream discovery and then decodes the file to its end, while pad
 * probes fill a MediaReport under a shared mutex.
 */
#include "testing/media_fixtures.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/gst/gst.h"

namespace vexo_testing {
namespace fs = std::filesystem;
namespace gst = vexo::gst;

namespace {

// Bumped whenever the generator makes different files for the same spec.
constexpr int GENERATOR_VERSION = 1;

// The extension is used twice: inside the cache key and as the file suffix. Values outside the
// switch fall back to "bin".
const char* container_ext(Container c) {
  switch (c) {
    case Container::kMP4: return "mp4";
    case Container::kMKV: return "mkv";
    case Container::kWebM: return "webm";
    case Container::kWAV: return "wav";
    case Container::kMP3: return "mp3";
    case Container::kOgg: return "ogg";
    case Container::kMOV: return "mov";
  }
  return "bin";
}
// Returns GStreamer factory names. The empty string for kNone is tested by callers as *name.
const char* video_encoder(VideoCodec v) {
  switch (v) {
    case VideoCodec::kH264: return "x264enc";
    case VideoCodec::kVP8: return "vp8enc";
    case VideoCodec::kNone: return "";
  }
  return "";
}
// kPCM maps to wavenc, which also writes the WAV container. PCM in any other container goes
// through raw_pcm() instead, and no encoder is used.
const char* audio_encoder(AudioCodec a) {
  switch (a) {
    case AudioCodec::kAAC: return "voaacenc";
    case AudioCodec::kVorbis: return "vorbisenc";
    case AudioCodec::kOpus: return "opusenc";
    case AudioCodec::kMP3: return "lamemp3enc";
    case AudioCodec::kPCM: return "wavenc";
    case AudioCodec::kNone: return "";
  }
  return "";
}
// An empty name means the encoder output goes straight to filesink, with no muxer in between.
const char* muxer(Container c) {
  switch (c) {
    case Container::kMP4: return "mp4mux";
    case Container::kMKV: return "matroskamux";
    case Container::kWebM: return "webmmux";
    case Container::kOgg: return "oggmux";
    case Container::kMOV: return "qtmux";
    case Container::kWAV:  // wavenc writes the container itself
    case Container::kMP3:  // a bare MPEG audio stream
      return "";
  }
  return "";
}

// Raw samples straight into the muxer: PCM anywhere but in a WAV.
bool raw_pcm(const MediaSpec& s) { return s.audio == AudioCodec::kPCM && s.container != Container::kWAV; }

// The channel layout of the generated audio: 5.1 and 7.1 positioned (the
// encoders and converters need positions to mix them down), none otherwise.
std::string channel_mask_field(int channels) {
  if (channels == 6) return ",channel-mask=(bitmask)0x3f";
  if (channels == 8) return ",channel-mask=(bitmask)0xc3f";
  return "";
}

// Lists the factories that generate() will create, so missing_elements(spec) can report absent
// plugins before any pipeline is built. The audio elements are listed once, however many audio
// streams there are. "capsfilter" can appear twice, and the caller removes the repeat.
std::vector<std::string> generator_elements(const MediaSpec& s) {
  std::vector<std::string> names{"filesink"};
  if (*muxer(s.container)) names.emplace_back(muxer(s.container));
  if (s.video != VideoCodec::kNone) {
    names.emplace_back(s.coloured_frames ? "appsrc" : "videotestsrc");
    names.emplace_back("capsfilter");
    names.emplace_back(video_encoder(s.video));
  }
  if (s.audio != AudioCodec::kNone && s.audio_streams > 0) {
    for (const char* n : {"audiotestsrc", "capsfilter", "audioconvert", "audioresample"})
      names.emplace_back(n);
    if (!raw_pcm(s)) names.emplace_back(audio_encoder(s.audio));
  }
  return names;
}

// With several audio streams, stream i gets i + 1 channels, and s.channels is ignored. Two streams
// therefore give one mono and one stereo track. A single stream uses s.channels.
int stream_channels(const MediaSpec& s, int index) {
  return s.audio_streams > 1 ? index + 1 : s.channels;
}

// Every field that changes the output goes into the name, so different specs never share a file.
// The duration is written in whole milliseconds (1.5 s becomes "1500ms"). The MP4 layout is added
// only for MP4, so other containers with different layout values reuse one file.
std::string spec_key(const MediaSpec& s) {
  std::ostringstream k;
  k << "v" << GENERATOR_VERSION << "_" << container_ext(s.container) << "_"
    << (s.video == VideoCodec::kNone ? "novideo" : video_encoder(s.video)) << "_"
    << (s.audio == AudioCodec::kNone ? "noaudio" : audio_encoder(s.audio)) << "x"
    << s.audio_streams << "_" << s.width << "x" << s.height << "_" << s.fps << "fps_"
    << std::llround(s.duration_seconds * 1000) << "ms_" << s.sample_rate << "hz_" << s.channels
    << "ch" << (s.coloured_frames ? "_coloured" : "")
    << (s.container != Container::kMP4                 ? ""
        : s.mp4_layout == Mp4Layout::kFaststart  ? "_faststart"
        : s.mp4_layout == Mp4Layout::kFragmented ? "_fragmented"
                                                 : "")
    << "." << container_ext(s.container);
  return k.str();
}

// Resolved once per process. If the lambda throws, the static stays uninitialised and the next
// call tries again. A folder named by VEXO_MEDIA_FIXTURE_DIR is created and used without the
// privacy check.
fs::path cache_dir() {
  static const fs::path dir = [] {
    fs::path d;
    if (const char* env = std::getenv("VEXO_MEDIA_FIXTURE_DIR"); env && *env) {
      d = env;
      fs::create_directories(d);
      return d;
    }
    d = fs::temp_directory_path() / ("vexo-media-fixtures-" + std::to_string(::getuid()));
    // EEXIST is accepted so that a folder from an earlier run is reused. The lstat check below
    // then decides whether that folder may be used.
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "mkdir " + d.string());
    struct stat st {};
    // A folder someone else planted (or a link) is never used.
    if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
      throw std::runtime_error("media fixture folder is not private: " + d.string());
    return d;
  }();
  return dir;
}

// The temporary file sits in the same folder as the target, so publish_fixture()'s hard link stays
// on one filesystem. The process id plus a random number keep concurrent makers from writing the
// same temporary file.
fs::path temporary_sibling(const fs::path& target) {
  std::random_device rd;
  return target.string() + ".part." + std::to_string(::getpid()) + "." + std::to_string(rd());
}

// Writes `make(temp)` to `target` atomically unless it exists already.
template <class F>
fs::path cached(const fs::path& target, F make) {
  // The existence test is only a shortcut. When two makers race, both write a file, and
  // publish_fixture() keeps the first one linked. On any exception the temporary file is removed
  // and the target is left untouched.
  if (fs::exists(target)) return target;
  const fs::path temp = temporary_sibling(target);
  try {
    make(temp);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
  publish_fixture(temp, target);
  return target;
}

void require(const gst::Element& e, const std::string& factory) {
  if (!e) throw std::runtime_error("GStreamer element '" + factory + "' is not installed");
}

gst::Element must_make(const std::string& factory) {
  gst::Element e = gst::make(factory);
  require(e, factory);
  return e;
}

// Adds only elements that have no parent yet, so a shared downstream element such as the muxer can
// end several chains. Each element is linked to the one before it, and a failed link throws with
// both names.
void chain(GstElement* bin, std::initializer_list<GstElement*> elements) {
  GstElement* prev = nullptr;
  for (GstElement* e : elements) {
    if (GST_OBJECT_PARENT(e) == nullptr) gst::add(bin, e);
    if (prev && !gst::link(prev, e))
      throw std::runtime_error("could not link '" + gst::name_of(prev) + "' to '" +
                               gst::name_of(e) + "'");
    prev = e;
  }
}

// Waits up to `limit` (900 s by default) for end-of-stream or an error. The pipeline is set to
// NULL on every path before any throw, so callbacks that refer to the caller's locals have stopped
// when this returns.
void run_to_end(const gst::Element& pipe, GstClockTime limit = 900 * GST_SECOND) {
  gst::Message m = gst::timed_pop(pipe.get(), limit,
                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string failure;
  if (!m) {
    failure = "timed out";
  } else if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_ERROR) {
    gst::ParsedError e = gst::parse_error(m.get());
    failure = std::string(e.error ? e.error->message : "error") + " (" + e.debug.value_or("") + ")";
  }
  gst_element_set_state(pipe.get(), GST_STATE_NULL);
  if (!failure.empty()) throw std::runtime_error("media pipeline failed: " + failure);
}

// Converts the colour to a single Y, U, V triple and fills the three I420 planes with it. The
// chroma planes use halves rounded up: 161x121 gives 19481 luma bytes and 81*61 = 4941 bytes for
// each chroma plane. The buffer must hold luma + 2 * chroma bytes.
void fill_i420(GstBuffer* buffer, int width, int height, Rgb c) {
  const double r = c.r, g = c.g, b = c.b;
  auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  const std::uint8_t y = clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
  const std::uint8_t u = clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
  const std::uint8_t v = clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::fill_n(map.data, luma, y);
  std::fill_n(map.data + luma, chroma, u);
  std::fill_n(map.data + luma + chroma, chroma, v);
  gst_buffer_unmap(buffer, &map);
}

// Builds the sink first and then the optional muxer. Every video and audio branch is chained into
// that one downstream element, then the pipeline plays to its end.
void generate(const MediaSpec& s, const fs::path& out) {
  if (!gst::ensure_initialized()) throw std::runtime_error("GStreamer could not be initialised");
  gst::Element pipe = gst::pipeline("fixture");
  gst::Element sink = must_make("filesink");
  gst::set(sink.get(), "location", out.string());
  gst::add(pipe, sink);
  gst::Element mux;
  if (*muxer(s.container)) {
    mux = must_make(muxer(s.container));
    // The layout options are applied only when the container is MP4.
    if (s.container == Container::kMP4 && s.mp4_layout == Mp4Layout::kFaststart) gst::set(mux.get(), "faststart", true);
    if (s.container == Container::kMP4 && s.mp4_layout == Mp4Layout::kFragmented)
      gst::set(mux.get(), "fragment-duration", 500);
    chain(pipe.get(), {mux.get(), sink.get()});
  }
  GstElement* downstream = mux ? mux.get() : sink.get();
  // For example, 1.5 s at 30 fps gives 45 frames. The same count bounds both videotestsrc and the
  // appsrc push loop.
  const int frames = static_cast<int>(std::lround(s.duration_seconds * s.fps));
  gst::Element appsrc;

  if (s.video != VideoCodec::kNone) {
    gst::Element src = must_make(s.coloured_frames ? "appsrc" : "videotestsrc");
    gst::Element caps = must_make("capsfilter");
    gst::Element enc = must_make(video_encoder(s.video));
    gst::Caps raw = gst::caps_from_string("video/x-raw,format=I420,width=" + std::to_string(s.width) +
                                          ",height=" + std::to_string(s.height) + ",framerate=" +
                                          std::to_string(s.fps) + "/1");
    gst::set(caps.get(), "caps", raw.get());
    // appsrc runs in time format and blocks once four frames are queued (w*h*3/2 bytes each). For
    // 160x120 that limit is 115200 bytes, so the push loop below waits for the pipeline instead of
    // queueing every frame.
    if (s.coloured_frames) {
      gst::set(src.get(), "caps", raw.get());
      gst::set_from_string(src.get(), "format", "time");
      gst::set(src.get(), "block", true);
      gst::set_from_string(src.get(), "max-bytes",
                           std::to_string(4 * s.width * s.height * 3 / 2));
      // Takes an extra reference, so the source is still reachable after `src` leaves this block.
      // Frames are pushed into it only after the pipeline is playing.
      appsrc = gst::ObjectRef<GstElement>::retain(src.get());
    } else {
      // num-buffers ends the stream after `frames` frames. The horizontal speed moves the pattern,
      // so successive frames differ.
      gst::set(src.get(), "num-buffers", frames);
      gst::set_from_string(src.get(), "pattern", "smpte");
      gst::set(src.get(), "horizontal-speed", 4);
    }
    // Both encoders cap the key-frame distance at fps frames, which means at most one second
    // between key frames. The else branch serves VP8, the only other video codec that reaches
    // here.
    if (s.video == VideoCodec::kH264) {
      gst::set_from_string(enc.get(), "speed-preset", "ultrafast");
      gst::set(enc.get(), "key-int-max", s.fps);
    } else {
      gst::set_from_string(enc.get(), "deadline", "1");
      gst::set(enc.get(), "keyframe-max-dist", s.fps);
    }
    chain(pipe.get(), {src.get(), caps.get(), enc.get(), downstream});
  }

  if (s.audio != AudioCodec::kNone) {
    // Audio comes in 50 buffers per second. At 44100 Hz each buffer holds 882 samples, and 1.0 s
    // needs 50 buffers.
    const int per_second = 50;
    for (int i = 0; i < s.audio_streams; ++i) {
      gst::Element src = must_make("audiotestsrc");
      gst::Element caps = must_make("capsfilter");
      gst::Element conv = must_make("audioconvert");
      gst::Element resample = must_make("audioresample");
      // For PCM outside WAV, a capsfilter takes the encoder's position so that audioconvert
      // delivers S16LE samples to the muxer unencoded.
      gst::Element enc = must_make(raw_pcm(s) ? "capsfilter" : audio_encoder(s.audio));
      if (raw_pcm(s)) {
        gst::Caps pcm = gst::caps_from_string("audio/x-raw,format=S16LE");
        gst::set(enc.get(), "caps", pcm.get());
      }
      // Stream i plays a tone at 440 * (i + 1) Hz (440, then 880, and so on) at half volume, so
      // the tracks can be told apart.
      g_object_set(src.get(), "freq", 440.0 * (i + 1), "volume", 0.5, nullptr);
      gst::set(src.get(), "samplesperbuffer", s.sample_rate / per_second);
      gst::set(src.get(), "num-buffers",
               static_cast<int>(std::lround(s.duration_seconds * per_second)));
      gst::Caps raw = gst::caps_from_string("audio/x-raw,rate=" + std::to_string(s.sample_rate) +
                                            ",channels=" + std::to_string(stream_channels(s, i)) +
                                            channel_mask_field(stream_channels(s, i)));
      gst::set(caps.get(), "caps", raw.get());
      chain(pipe.get(), {src.get(), caps.get(), conv.get(), resample.get(), enc.get(), downstream});
    }
  }

  // If the pipeline cannot start, it is set back to NULL before the throw.
  if (gst_element_set_state(pipe.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipe.get(), GST_STATE_NULL);
    throw std::runtime_error("fixture pipeline refused to start");
  }
  // The buffer size matches fill_i420's layout. Frame i gets a timestamp of i/fps seconds and
  // lasts 1/fps. The push stops at the first refused buffer, but end-of-stream is still sent, so
  // run_to_end() reports the pipeline's error rather than waiting.
  if (appsrc) {
    const gsize size = static_cast<gsize>(s.width) * s.height +
                       2 * static_cast<gsize>((s.width + 1) / 2) * ((s.height + 1) / 2);
    for (int i = 0; i < frames; ++i) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
      fill_i420(buffer, s.width, s.height, frame_colour(i));
      GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(i, GST_SECOND, s.fps);
      GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, s.fps);
      if (gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer) != GST_FLOW_OK) break;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc.get()));
  }
  run_to_end(pipe);
}

}  // namespace

// Each channel is 32 + (index * step) % 192, so values stay within 32..223 and the three channels
// change at different rates. Index 1 gives (85, 129, 183), and index 2 gives (138, 34, 142).
Rgb frame_colour(int index) {
  const auto at = [&](int step) { return static_cast<std::uint8_t>(32 + (index * step) % 192); };
  return {at(53), at(97), at(151)};
}

// Fields not named in these presets keep MediaSpec's defaults.
MediaSpec h264_aac_mp4(double seconds) { return {.duration_seconds = seconds}; }
MediaSpec coloured_h264_aac_mp4() {
  return {.duration_seconds = 20, .fps = 30, .width = 160, .height = 120, .coloured_frames = true};
}
MediaSpec bench_h264_aac_720p() {
  return {.duration_seconds = 60, .fps = 30, .width = 1280, .height = 720};
}
MediaSpec faststart_h264_aac_mp4(double seconds) {
  return {.duration_seconds = seconds, .mp4_layout = Mp4Layout::kFaststart};
}
MediaSpec fragmented_h264_aac_mp4(double seconds) {
  return {.duration_seconds = seconds, .mp4_layout = Mp4Layout::kFragmented};
}
MediaSpec h264_mp4_without_audio(double seconds) {
  return {.duration_seconds = seconds, .audio = AudioCodec::kNone};
}
MediaSpec h264_two_aac_streams_mp4(double seconds) {
  return {.duration_seconds = seconds, .audio_streams = 2};
}
MediaSpec vp8_vorbis_webm(double seconds) {
  return {.duration_seconds = seconds,
          .video = VideoCodec::kVP8,
          .audio = AudioCodec::kVorbis,
          .sample_rate = 48000,
          .container = Container::kWebM};
}
// Opus gets 48000 Hz and every other codec 44100 Hz.
MediaSpec audio_only(AudioCodec codec, Container container, double seconds) {
  return {.duration_seconds = seconds,
          .video = VideoCodec::kNone,
          .audio = codec,
          .sample_rate = codec == AudioCodec::kOpus ? 48000 : 44100,
          .container = container};
}

// Each container is paired with the MIME type a video of that container would have, even though no
// video stream is present.
std::vector<ContainerFixture> audio_only_videos(double seconds) {
  return {
      {"audio-only mp4", audio_only(AudioCodec::kAAC, Container::kMP4, seconds), "video/mp4"},
      {"audio-only mov", audio_only(AudioCodec::kAAC, Container::kMOV, seconds), "video/quicktime"},
      {"audio-only webm", audio_only(AudioCodec::kVorbis, Container::kWebM, seconds), "video/webm"},
      {"audio-only mkv", audio_only(AudioCodec::kVorbis, Container::kMKV, seconds), "video/x-matroska"},
  };
}

// If GStreamer cannot be initialised, every requested name is reported as missing.
std::vector<std::string> missing_elements(std::initializer_list<std::string_view> names) {
  std::vector<std::string> missing;
  if (!gst::ensure_initialized()) {
    for (auto n : names) missing.emplace_back(n);
    return missing;
  }
  for (auto n : names)
    if (!gst::has_element_factory(n)) missing.emplace_back(n);
  return missing;
}

// Checks one factory at a time and reports each absent name once, in the order it first appears.
std::vector<std::string> missing_elements(const MediaSpec& spec) {
  std::vector<std::string> missing;
  for (const std::string& n : generator_elements(spec)) {
    auto m = missing_elements({n});
    if (!m.empty() && std::find(missing.begin(), missing.end(), n) == missing.end())
      missing.push_back(n);
  }
  return missing;
}

// Returns false when another maker published first (EEXIST). That case is not an error, and the
// caller then uses the existing file.
bool publish_fixture(const fs::path& finished, const fs::path& target) {
  // A hard link never replaces an existing name: the first finished copy
  // stays, so no reader sees a file swapped under it (every make writes new
  // creation times into an MP4 header, so two copies differ).
  const bool published = ::link(finished.c_str(), target.c_str()) == 0;
  // errno is saved before fs::remove can overwrite it. The finished temporary file is removed
  // whether or not the link succeeded.
  const int error = errno;
  std::error_code ignored;
  fs::remove(finished, ignored);
  if (!published && error != EEXIST)
    throw std::system_error(error, std::generic_category(), "link " + target.string());
  return published;
}

fs::path media_fixture(const MediaSpec& spec) {
  return cached(cache_dir() / spec_key(spec), [&](const fs::path& temp) { generate(spec, temp); });
}

// The fraction is clamped to 0..1 and rounded to thousandths, and that number both names the file
// and sets its length. 0.35 gives "<stem>_cut350<ext>", holding the first size*350/1000 bytes. The
// source's stem already carries its spec key, so each cut name is unique to one source.
fs::path truncated_copy(const fs::path& source, double keep_fraction) {
  const auto permille = std::lround(std::clamp(keep_fraction, 0.0, 1.0) * 1000);
  const fs::path target = cache_dir() / (source.stem().string() + "_cut" +
                                         std::to_string(permille) + source.extension().string());
  return cached(target, [&](const fs::path& temp) {
    const std::string bytes = read_file(source);
    std::ofstream out(temp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * permille / 1000));
    if (!out) throw std::runtime_error("could not write " + temp.string());
  });
}

// The fixed seed makes every file of a given size byte-for-byte identical. Each byte falls between
// 32 and 127.
fs::path non_media_file(std::size_t size) {
  const fs::path target = cache_dir() / ("v1_not_media_" + std::to_string(size) + ".bin");
  return cached(target, [&](const fs::path& temp) {
    std::ofstream out(temp, std::ios::binary);
    std::mt19937 gen(1234);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(gen() % 96 + 32));
    if (!out) throw std::runtime_error("could not write " + temp.string());
  });
}

// The percents are 5, 10, ..., 95, which makes 19 values built once.
const std::vector<int>& every_cut_percent() {
  static const std::vector<int> percents = [] {
    std::vector<int> p;
    for (int i = 5; i <= 95; i += 5) p.push_back(i);
    return p;
  }();
  return percents;
}

// One entry per source kind per percent, ordered by kind and then by the given percents. There are
// six kinds and four audio-only videos, so every_cut_percent() yields 190 entries. keep_fraction
// is percent / 100.
std::vector<DamagedMedia> damaged_media(const std::vector<int>& percents) {
  struct Kind {
    const char* name;
    MediaSpec source;
    const char* mime_type;
  };
  const Kind kinds[] = {
      {"mp4", h264_aac_mp4(1.0), "video/mp4"},
      {"faststart mp4", faststart_h264_aac_mp4(1.0), "video/mp4"},
      {"fragmented mp4", fragmented_h264_aac_mp4(1.0), "video/mp4"},
      {"mp4 without audio", h264_mp4_without_audio(1.0), "video/mp4"},
      {"webm", vp8_vorbis_webm(1.0), "video/webm"},
      {"wav", audio_only(AudioCodec::kPCM, Container::kWAV, 1.0), "audio/x-wav"},
  };
  std::vector<DamagedMedia> inputs;
  auto cut = [&](const char* name, const MediaSpec& source, const char* mime_type) {
    for (int percent : percents)
      inputs.push_back({name, std::string(name) + " cut at " + std::to_string(percent) + " %", source, mime_type,
                        percent / 100.0});
  };
  for (const Kind& k : kinds) cut(k.name, k.source, k.mime_type);
  for (const ContainerFixture& f : audio_only_videos(1.0)) cut(f.kind, f.spec, f.mime_type);
  return inputs;
}

// Generates or reuses the full source fixture first, then its cached truncated copy.
fs::path damaged_file(const DamagedMedia& damaged) {
  return truncated_copy(media_fixture(damaged.source), damaged.keep_fraction);
}

std::string read_file(const fs::path& path) {
  // Sized from the file and read in one go: benchmarks time this as the
  // caller's share, and a growing stream copies a 16 MB video three times.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Throws both when the file cannot be opened and when fewer bytes than its size can be read.
  if (!in) throw std::runtime_error("could not read " + path.string());
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    throw std::runtime_error("could not read " + path.string());
  return bytes;
}

namespace {

// Shared by the pad-added handler and both probes, which run on streaming threads. The taken flags
// make sure only the first raw video stream and the first raw audio stream are measured. `report`
// points at describe()'s local result.
struct DecodeState {
  std::mutex mutex;
  bool want_colours = false;
  bool video_taken = false;
  bool audio_taken = false;
  MediaReport* report = nullptr;
};

// Returns the buffer's PTS plus its duration, or 0 when there is no PTS. A missing duration counts
// as zero.
GstClockTime buffer_end(GstBuffer* b) {
  if (!GST_BUFFER_PTS_IS_VALID(b)) return 0;
  return GST_BUFFER_PTS(b) + (GST_BUFFER_DURATION_IS_VALID(b) ? GST_BUFFER_DURATION(b) : 0);
}

// Counts every frame and keeps the latest end time. When colours are wanted, each channel is
// averaged over the frame, reading three bytes per pixel with plane 0's stride, because the
// capsfilter in front forced packed RGB. If caps or mapping fail, that frame gets no colour, so
// frame_colours can be shorter than video_frames.
GstPadProbeReturn on_video_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* st = static_cast<DecodeState*>(data);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  std::lock_guard lock(st->mutex);
  st->report->video_frames++;
  st->report->decoded_video_seconds =
      std::max(st->report->decoded_video_seconds, buffer_end(b) / 1e9);
  if (st->want_colours) {
    gst::Caps caps = gst::current_caps(pad);
    GstVideoInfo vi;
    GstMapInfo map;
    if (caps && gst_video_info_from_caps(&vi, caps.get()) && gst_buffer_map(b, &map, GST_MAP_READ)) {
      double sum[3] = {0, 0, 0};
      const int w = GST_VIDEO_INFO_WIDTH(&vi), h = GST_VIDEO_INFO_HEIGHT(&vi);
      const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&vi, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += map.data[y * stride + x * 3 + c];
      const double n = static_cast<double>(w) * h;
      st->report->frame_colours.push_back({static_cast<std::uint8_t>(std::lround(sum[0] / n)),
                                           static_cast<std::uint8_t>(std::lround(sum[1] / n)),
                                           static_cast<std::uint8_t>(std::lround(sum[2] / n))});
      gst_buffer_unmap(b, &map);
    }
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_audio_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* st = static_cast<DecodeState*>(data);
  std::lock_guard lock(st->mutex);
  st->report->decoded_audio_seconds = std::max(
      st->report->decoded_audio_seconds, buffer_end(GST_PAD_PROBE_INFO_BUFFER(info)) / 1e9);
  return GST_PAD_PROBE_OK;
}

// Converts the path to a URI and discovers it with a 60 s timeout. The duration is stored in
// seconds. Container entries are skipped, and each remaining stream adds its caps string and its
// video or audio count.
void discover(const fs::path& path, MediaReport& report) {
  GError* raw = nullptr;
  gst::Text uri = gst::Text::adopt(gst_filename_to_uri(path.c_str(), &raw));
  gst::Error uri_error = gst::Error::adopt(raw);
  if (!uri) throw std::runtime_error("no URI for " + path.string());
  GstDiscoverer* d = gst_discoverer_new(60 * GST_SECOND, &raw);
  if (!d) throw std::runtime_error("no discoverer");
  GstDiscovererInfo* info = gst_discoverer_discover_uri(d, uri.get(), &raw);
  gst::Error err = gst::Error::adopt(raw);
  if (!info) {
    g_object_unref(d);
    throw std::runtime_error("could not discover " + path.string());
  }
  report.duration_seconds = gst_discoverer_info_get_duration(info) / 1e9;
  GList* streams = gst_discoverer_info_get_stream_list(info);
  for (GList* l = streams; l; l = l->next) {
    auto* si = static_cast<GstDiscovererStreamInfo*>(l->data);
    if (GST_IS_DISCOVERER_CONTAINER_INFO(si)) continue;
    gst::Caps caps = gst::Caps::adopt(gst_discoverer_stream_info_get_caps(si));
    report.stream_caps.push_back(gst::to_string(caps.get()));
    if (GST_IS_DISCOVERER_VIDEO_INFO(si)) report.video_streams++;
    if (GST_IS_DISCOVERER_AUDIO_INFO(si)) {
      // The post-increment makes this true only for the first audio stream, so the sample rate and
      // channel count describe that stream alone.
      if (report.audio_streams++ == 0) {
        auto* ai = GST_DISCOVERER_AUDIO_INFO(si);
        report.audio_sample_rate = static_cast<int>(gst_discoverer_audio_info_get_sample_rate(ai));
        report.audio_channels = static_cast<int>(gst_discoverer_audio_info_get_channels(ai));
      }
    }
  }
  gst_discoverer_stream_info_list_free(streams);
  gst_discoverer_info_unref(info);
  g_object_unref(d);
}

}  // namespace

// Runs discovery first and then a full decode. `st` and `report` are locals that the handler and
// probes point at, which is safe only because run_to_end() stops the pipeline before either return
// or throw.
MediaReport describe(const fs::path& path, bool with_frame_colours) {
  if (!gst::ensure_initialized()) throw std::runtime_error("GStreamer could not be initialised");
  MediaReport report;
  discover(path, report);

  DecodeState st;
  st.report = &report;
  st.want_colours = with_frame_colours;
  gst::Element pipe = gst::pipeline("describe");
  gst::Element src = must_make("filesrc");
  gst::Element dbin = must_make("decodebin");
  gst::set(src.get(), "location", path.string());
  chain(pipe.get(), {src.get(), dbin.get()});
  GstElement* bin = pipe.get();
  // Every new decoded pad gets a fakesink with sync off, so it drains as fast as possible and no
  // unused stream can hold decodebin back. The first raw video pad also gets videoconvert and an
  // RGB capsfilter in front of the sink. The new elements follow the pipeline's current state,
  // because they are added while it is already starting.
  gst::connect(dbin.get(), "pad-added",
               std::function<void(GstElement*, GstPad*)>([bin, &st](GstElement*, GstPad* pad) {
                 gst::Caps caps = gst::current_caps(pad);
                 const std::string type = gst::first_structure_name(caps.get());
                 std::vector<gst::Element> elements;
                 GstPadProbeCallback probe = nullptr;
                 {
                   std::lock_guard lock(st.mutex);
                   if (type == "video/x-raw" && !st.video_taken) {
                     st.video_taken = true;
                     probe = on_video_buffer;
                     elements.push_back(must_make("videoconvert"));
                     elements.push_back(must_make("capsfilter"));
                     gst::Caps rgb = gst::caps_from_string("video/x-raw,format=RGB");
                     gst::set(elements.back().get(), "caps", rgb.get());
                   } else if (type == "audio/x-raw" && !st.audio_taken) {
                     st.audio_taken = true;
                     probe = on_audio_buffer;
                   }
                 }
                 gst::Element sink = must_make("fakesink");
                 gst::set(sink.get(), "sync", false);
                 elements.push_back(std::move(sink));
                 for (auto& e : elements) gst::add(bin, e.get());
                 for (std::size_t i = 0; i + 1 < elements.size(); ++i)
                   gst::link(elements[i].get(), elements[i + 1].get());
                 for (auto& e : elements) gst_element_sync_state_with_parent(e.get());
                 // The decodebin pad links to the first new element: videoconvert for the measured
                 // video stream, otherwise the fakesink.
                 gst::Pad sink_pad = gst::static_pad(elements.front().get(), "sink");
                 gst_pad_link(pad, sink_pad.get());
                 if (probe) {
                   gst::Pad tap = gst::static_pad(elements.back().get(), "sink");
                   // The probe sits on the fakesink's sink pad, so the video probe sees buffers
                   // already converted to RGB.
                   gst_pad_add_probe(tap.get(), GST_PAD_PROBE_TYPE_BUFFER, probe, &st, nullptr);
                 }
               }));
  if (gst_element_set_state(pipe.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipe.get(), GST_STATE_NULL);
    throw std::runtime_error("could not decode " + path.string());
  }
  // A demuxer that fails while it starts can lose its error inside decodebin
  // and stall; a stall counts as a file that does not decode.
  run_to_end(pipe, 60 * GST_SECOND);
  return report;
}

}  // namespace vexo_testing
