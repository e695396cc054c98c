// Clipping real media end to end: the fixtures of testing/media_fixtures, the
// clips read back with libavformat (streams, durations) and OpenCV (frames).
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/log_capture.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor.h"
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace fs = std::filesystem;
namespace ex = vexo_multimodal::exceptions;
using vexo::List;
using vexo::Map;
using vexo::Value;
using vexo_testing::MediaSpec;

// Lets each test call an asynchronous processor from plain synchronous code:
// vexo_core::run_blocking drives `op` to completion, and its result or its exception comes out
// here, which is what failure_of relies on.
template <class T>
T run(asio::awaitable<T> op) {
  return vexo_core::run_blocking(std::move(op));
}

// The test is skipped rather than failed when GStreamer lacks a fixture's elements, and only the
// first missing name is reported. The do/while(0) makes the macro one statement, so it nests
// safely under an `if` or `for`.
#define SKIP_IF_MISSING(...)                                                     \
  do {                                                                           \
    auto missing = vexo_testing::missing_elements(__VA_ARGS__);                  \
    if (!missing.empty()) GTEST_SKIP() << "GStreamer lacks " << missing.front(); \
  } while (0)

// Wraps a fixture's bytes as an attachment. The start_time of -1 lets a test check that the clip's
// start_time goes only on the clip and never overwrites the source's metadata. The filename
// becomes the stem of every clip name.
AttachmentPtr video(const MediaSpec& spec, std::string filename = "talk.mp4") {
  const std::string bytes = vexo_testing::read_file(vexo_testing::media_fixture(spec));
  return Attachment::from_bytes(vexo::Bytes(bytes), std::move(filename), Map{{"source", "fixture"}, {"start_time", -1}});
}

// Builds windows in the list-of-two-numbers form that Codec<std::pair<double, double>> decodes,
// e.g. {{5, 12}} becomes [[5, 12]].
Value windows(std::initializer_list<std::pair<double, double>> pairs) {
  List out;
  for (const auto& [a, b] : pairs) out.push_back(List{a, b});
  return out;
}

// Puts the windows under "process_config" as a plain mapping, one of the forms _resolve_windows
// accepts besides a record or null.
vexo::Kwargs per_call(Value w) { return {{"process_config", Map{{"windows", std::move(w)}}}}; }

// What a clip holds, read from its bytes.
struct ClipFacts {
  // Set only when libavformat both opened the file and found its stream info; the other fields are
  // meaningless otherwise.
  bool opened = false;
  std::string format;
  std::string video_codec, audio_codec;
  double video_seconds = 0, audio_seconds = 0;
  std::int64_t frames = 0;
  // cv::mean over an OpenCV frame yields channel means in B, G, R order, which
  // nearest_source_frame reverses.
  cv::Scalar first_frame{};  // B, G, R means
};

double stream_seconds(const AVFormatContext* fmt, const AVStream* s) {
  if (s->duration != AV_NOPTS_VALUE) return s->duration * av_q2d(s->time_base);
  return fmt->duration != AV_NOPTS_VALUE ? fmt->duration / double(AV_TIME_BASE) : 0;
}

ClipFacts facts(const Attachment& clip) {
  // The probe needs a real file with the clip's extension. The pid keeps concurrent test processes
  // apart, but each call reuses the same name and removes the file before returning.
  const fs::path path = fs::temp_directory_path() /
                        ("vexo_clip_test_" + std::to_string(::getpid()) + fs::path(clip.filename).extension().string());
  std::ofstream(path, std::ios::binary) << clip.data.data;
  ClipFacts out;
  AVFormatContext* fmt = nullptr;
  // The context is closed on every path where open succeeded, even when stream info fails and
  // `opened` stays false.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0) {
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
      out.opened = true;
      out.format = fmt->iformat->name;
      for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        const std::string codec = avcodec_get_name(s->codecpar->codec_id);
        // Only the first video stream and the first audio stream are recorded; any later ones are
        // ignored.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && out.video_codec.empty()) {
          out.video_codec = codec;
          out.video_seconds = stream_seconds(fmt, s);
        } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && out.audio_codec.empty()) {
          out.audio_codec = codec;
          out.audio_seconds = stream_seconds(fmt, s);
        }
      }
    }
    avformat_close_input(&fmt);
  }
  // Decoding every frame with OpenCV counts the frames independently of container metadata; the
  // mean colour of frame 0 identifies where the clip starts.
  cv::VideoCapture capture(path.string(), cv::CAP_FFMPEG);
  cv::Mat frame;
  while (capture.read(frame)) {
    if (out.frames++ == 0) out.first_frame = cv::mean(frame);
  }
  fs::remove(path);
  return out;
}

// The index of the coloured fixture's frame nearest to a colour.
int nearest_source_frame(const cv::Scalar& bgr, int frames) {
  int best = -1;
  double best_distance = 1e18;
  for (int i = 0; i < frames; ++i) {
    const vexo_testing::Rgb c = vexo_testing::frame_colour(i);
    const double d = std::pow(bgr[2] - c.r, 2) + std::pow(bgr[1] - c.g, 2) + std::pow(bgr[0] - c.b, 2);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// A private temporary root per test: what a call leaves behind is visible.
class VideoClipTest : public ::testing::Test {
 protected:
  // root_ is declared before scoped_, so the temporary root exists before it is installed as the
  // tempfiles root. On teardown the scope ends first, and the directory is removed after it.
  VideoClipTest()
      : root_(vexo::tempfiles::TempDir::create("vexo-clip-test-")), scoped_(root_.path()) {}

  // Every file and directory name anywhere under the private root. An empty result after a call
  // means that call removed all of its temporaries.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) out.push_back(entry.path().filename());
    return out;
  }

  vexo::tempfiles::TempDir root_;
  vexo::tempfiles::ScopedTempRootForTesting scoped_;
};

// The expected numbers fit together. A 5–12 s window is 7 s, and 210 frames over 7 s means 30 fps,
// so the first frame should match source frame 5 × 30 = 150 out of 600.
TEST_F(VideoClipTest, ClipsOneWindowFrameAccurately) {
  const MediaSpec spec = vexo_testing::coloured_h264_aac_mp4();
  SKIP_IF_MISSING(spec);
  SKIP_IF_MISSING({"x264enc", "mp4mux"});
  // There are no default windows, so the per-call windows are the only ones available.
  auto clipper = GstVideoClipProcessor::make();
  AttachmentPtr source = video(spec);
  const MediaValue out = run(clipper->process(source, per_call(windows({{5, 12}}))));
  AttachmentPtr clip = single_attachment(out);
  ASSERT_TRUE(clip);
  // Start and end are written with three decimals, and the source filename follows them unchanged.
  EXPECT_EQ(clip->filename, "clip_5.000_12.000_talk.mp4");
  EXPECT_TRUE(clip->mime_type.starts_with("video/")) << clip->mime_type;
  EXPECT_EQ(clip->metadata.get("source", Value()), Value("fixture"));
  EXPECT_EQ(clip->metadata.get("start_time", Value()), Value(5.0));
  EXPECT_EQ(clip->metadata.get("end_time", Value()), Value(12.0));
  EXPECT_EQ(clip->metadata.get("source_filename", Value()), Value("talk.mp4"));
  EXPECT_EQ(source->metadata.get("start_time", Value()), Value(-1));

  const ClipFacts f = facts(*clip);
  ASSERT_TRUE(f.opened);
  EXPECT_EQ(f.video_codec, "h264");
  EXPECT_NEAR(f.frames, 210, 1);
  EXPECT_NEAR(f.video_seconds, 7.0, 0.05);
  EXPECT_EQ(f.audio_codec, "aac");
  EXPECT_NEAR(f.audio_seconds, 7.0, 0.1);
  EXPECT_NEAR(nearest_source_frame(f.first_frame, 600), 150, 1);
  // The input copy and the pipeline's output file are both gone; only the returned clip's bytes
  // remain.
  EXPECT_TRUE(leftovers().empty());
}


TEST_F(VideoClipTest, ShapesFollowInputsAndWindows) {
  const MediaSpec spec = vexo_testing::h264_aac_mp4(3.0);
  SKIP_IF_MISSING(spec);
  auto clipper = GstVideoClipProcessor::make();
  AttachmentPtr a = video(spec, "a.mp4");
  AttachmentPtr b = video(spec, "dir/b.tar.mp4");

  // One attachment, two windows: a list in window order (unordered windows stay as given).
  auto list = attachment_list(run(clipper->process(a, per_call(windows({{2, 3}, {0, 1}})))));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->filename, "clip_2.000_3.000_a.mp4");
  EXPECT_EQ(list[1]->filename, "clip_0.000_1.000_a.mp4");

  // Two attachments, two windows: two lists of two.
  const Value call = vexo::records::to_value(GstVideoClipProcessConfig::create({{"windows", windows({{0, 1}, {1, 2}})}}));
  const ClipResult nested = run(clipper->clip(std::vector<AttachmentPtr>{a, b}, call));
  const auto& lists = std::get<std::vector<std::vector<AttachmentPtr>>>(nested);
  ASSERT_EQ(lists.size(), 2u);
  ASSERT_EQ(lists[1].size(), 2u);
  EXPECT_EQ(lists[0][1]->filename, "clip_1.000_2.000_a.mp4");
  // The whole source filename, directory part and double extension included, follows the clip
  // prefix.
  EXPECT_EQ(lists[1][0]->filename, "clip_0.000_1.000_dir/b.tar.mp4");
  EXPECT_NEAR(facts(*lists[1][1]).video_seconds, 1.0, 0.05);

  // Two attachments, one window: one clip each; the default windows serve.
  clipper->set_windows({{0.0625, 1.0}});
  // Without a process_config, the default windows apply. With one window, each attachment gives a
  // single clip, so the result is a flat list in input order.
  auto each = attachment_list(run(clipper->process(std::vector<AttachmentPtr>{a, b})));
  ASSERT_EQ(each.size(), 2u);
  EXPECT_EQ(each[0]->filename, "clip_0.062_1.000_a.mp4");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoClipTest, EncodersAudioModesAndSources) {
  struct Case {
    const char* label;
    MediaSpec spec;
    Map config;
    std::vector<std::string> elements;
    std::string extension;
    std::string video_codec;
    // An empty string means the clip has no audio stream at all.
    std::string audio_codec;  // "mp3": re-encoded with the selected audio encoder
  };
  // The encoder chosen in the config also decides the container and extension: MJPEG goes into
  // .avi, ProRes into .mov, and the default into .mp4. The Vorbis source shows mp3 even though
  // passthrough was left at its default.
  const Case cases[] = {
      {"MJPEG in AVI", vexo_testing::h264_aac_mp4(2.0), Map{{"video_encoder", "avenc_mjpeg"}}, {"avenc_mjpeg", "avimux"},
       ".avi", "mjpeg", "aac"},
      {"ProRes in QuickTime", vexo_testing::h264_aac_mp4(2.0), Map{{"video_encoder", "avenc_prores"}},
       {"avenc_prores", "qtmux"}, ".mov", "prores", "aac"},
      {"audio re-encoded", vexo_testing::h264_aac_mp4(2.0), Map{{"audio_passthrough", false}}, {"x264enc"}, ".mp4",
       "h264", "mp3"},
      {"VP8 and Vorbis in WebM", vexo_testing::vp8_vorbis_webm(2.0), Map{}, {"x264enc"}, ".mp4", "h264", "mp3"},
      {"no audio track", vexo_testing::h264_mp4_without_audio(2.0), Map{}, {"x264enc"}, ".mp4", "h264", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // GTEST_SKIP returns from the whole test body, so a missing fixture or element ends the table
    // there, including the cases after it.
    SKIP_IF_MISSING(c.spec);
    for (const std::string& e : c.elements) SKIP_IF_MISSING({e});
    auto clipper = GstVideoClipProcessor::make({}, c.config);
    AttachmentPtr clip = single_attachment(run(clipper->process(video(c.spec, "in.bin"), per_call(windows({{0.5, 1.5}})))));
    ASSERT_TRUE(clip);
    // The extension comes from the output container, not from the input's ".bin".
    EXPECT_EQ(clip->filename, "clip_0.500_1.500_in" + c.extension);
    const ClipFacts f = facts(*clip);
    ASSERT_TRUE(f.opened);
    EXPECT_EQ(f.video_codec, c.video_codec);
    EXPECT_EQ(f.audio_codec, c.audio_codec);
    // The 1 s window at the 30 fps these fixtures imply gives about 30 frames.
    EXPECT_NEAR(f.frames, 30, 1);
  }
  EXPECT_TRUE(leftovers().empty());
}

// The class, message and stored stage of the error `call` ends with.
struct Failure {
  // `stage` is empty when the error's debug_info has no string "stage".
  std::string type, message, stage;
};

// Only vexo_core::BaseError is caught, so any other exception still fails the test. A call that
// succeeds reports the type "no error", which makes the mismatch readable in EXPECT_EQ.
Failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const vexo_core::BaseError& e) {
    const Value stage = e.debug_info.get("stage", Value());
    return {e.type_name(), e.what(), stage.is_string() ? stage.as_string() : ""};
  }
  return {"no error", "", ""};
}

// Bytes that no type finder recognises (text would be recognised as text).
std::string noise(std::size_t size) {
  // A fixed xorshift sequence keeps only the top byte of each step. The bytes are the same every
  // run, so the expected error does not vary.
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST_F(VideoClipTest, FailuresAreTypedAndLeaveNothingBehind) {
  const MediaSpec spec = vexo_testing::coloured_h264_aac_mp4();
  const MediaSpec audio = vexo_testing::audio_only(vexo_testing::AudioCodec::kAAC, vexo_testing::Container::kMP4);
  SKIP_IF_MISSING(spec);
  SKIP_IF_MISSING(audio);
  auto clipper = GstVideoClipProcessor::make();
  const std::string mp4 = vexo_testing::read_file(vexo_testing::media_fixture(spec));
  // Builds the attachment by hand with the given MIME type, so non-video bytes get past the MIME
  // check and fail later, at decode or at profiling.
  auto with = [](std::string bytes, std::string mime) {
    auto a = std::make_shared<Attachment>();
    a->data = vexo::Bytes(std::move(bytes));
    a->filename = "in.mp4";
    a->mime_type = std::move(mime);
    a->extension = "mp4";
    return a;
  };
  const std::string failed = "The video clipping operation failed: ";
  struct Row {
    const char* label;
    AttachmentPtr input;
    Value windows;
    Failure expected;
  };
  const Row rows[] = {
      {"empty bytes", with("", "video/mp4"), windows({{0, 1}}),
       {"MediaInputInvalidError", "No media could be loaded from the supplied input. Provide nonempty media bytes.", "unknown"}},
      {"audio only", with(vexo_testing::read_file(vexo_testing::media_fixture(audio)), "video/mp4"), windows({{0, 1}}),
       {"MediaTrackMissingError",
        "This media has no readable video track. Provide media with a readable video track or choose an operation "
        "that does not require one.",
        "decode"}},
      {"unidentifiable bytes", with(noise(4096), "video/mp4"), windows({{0, 1}}),
       {"MediaProfilingError",
        "We could not identify a media format from the supplied bytes. Provide the bytes of a supported media file "
        "or try a different file.",
        "unknown"}},
      {"truncated", with(vexo_testing::read_file(vexo_testing::truncated_copy(vexo_testing::media_fixture(spec), 0.5)),
                         "video/mp4"),
       windows({{5, 15}}),
       {"MediaOperationFailedError",
        failed + "the clipping pipeline reported an error. Check the media input and processing options, then try again.",
        "unknown"}},
      {"window past the end", with(mp4, "video/mp4"), windows({{25, 30}}),
       {"MediaResultOperationError",
        "The video clipping result is missing or has an unexpected format. Check the selected service or backend "
        "output, then try again.",
        "unknown"}},
      {"second window fails after a first clip", with(mp4, "video/mp4"), windows({{0, 1}, {25, 30}}),
       {"MediaResultOperationError",
        "The video clipping result is missing or has an unexpected format. Check the selected service or backend "
        "output, then try again.",
        "unknown"}},
  };
  // decodebin drops the demuxer's error when it comes while the demuxer is
  // still being tried out; the preroll then waits out its bound and the seek
  // finds no stream.
  const std::string lost_error =
      failed + "seeking to the 5.000s-15.000s clip window failed. Check the media input and processing options, "
               "then try again.";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Every row also asserts that nothing is left in the root, including the row where a first
    // clip was produced before the second window failed.
    const Failure f = failure_of([&] { run(clipper->process(r.input, per_call(r.windows))); });
    EXPECT_EQ(f.type, r.expected.type);
    // Only the truncated row may end with the lost-error message instead; its type and stage are
    // still checked either way.
    if (std::string_view(r.label) == "truncated" && f.message == lost_error) {
      std::cout << "[ NOTE ] decodebin dropped the truncated file's demuxer error in this run\n";
    } else {
      EXPECT_EQ(f.message, r.expected.message);
    }
    EXPECT_EQ(f.stage, r.expected.stage);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(VideoClipTest, TheGateAdmitsVideoTypesOnly) {
  auto clipper = GstVideoClipProcessor::make({}, Map{{"default_windows", windows({{0, 1}})}});
  auto typed = [](std::string mime) {
    auto a = std::make_shared<Attachment>();
    a->data = vexo::Bytes(std::string("x"));
    a->mime_type = std::move(mime);
    return a;
  };
  // Awaited directly, past the MIME check of `process`.
  const Failure none = failure_of([&] { run(clipper->_process(typed(""), {})); });
  EXPECT_EQ(none.message, "No media could be loaded from the supplied input. Provide a video attachment with an "
                          "established MIME type.");
  // "audio/mpeg" is not video, and "Video/MP4" shows that the type check is case-sensitive.
  for (const char* mime : {"audio/mpeg", "Video/MP4"}) {
    SCOPED_TRACE(mime);
    const Failure f = failure_of([&] { run(clipper->_process(std::vector<AttachmentPtr>{typed(mime)}, {})); });
    EXPECT_EQ(f.type, "MediaInputUnsupportedError");
  }
  // Parameters after ";" do not stop a video type from being admitted.
  EXPECT_FALSE(clipper->_should_skip_processing(*typed("video/mp4; codecs=avc1")));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoClipTest, ALongRunTimesOut) {
  const MediaSpec spec = vexo_testing::bench_h264_aac_720p();
  SKIP_IF_MISSING(spec);
  // The timeout of 1 is far shorter than encoding a 60 s window of the 720p fixture takes, so the
  // time limit is reached first.
  auto clipper = GstVideoClipProcessor::make({}, Map{{"timeout", 1}});
  const Failure f = failure_of([&] { run(clipper->process(video(spec), per_call(windows({{0, 60}})))); });
  EXPECT_EQ(f.type, "MediaOperationTimeoutError");
  EXPECT_EQ(f.message,
            "The video clipping operation failed due to timeout: the clipping pipeline exceeded its time limit. Use a "
            "shorter clip window or increase the processing timeout.");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoClipTest, CancellingStopsThePipelineAndRemovesItsFiles) {
  const MediaSpec spec = vexo_testing::bench_h264_aac_720p();
  SKIP_IF_MISSING(spec);
  auto clipper = GstVideoClipProcessor::make();
  AttachmentPtr source = video(spec);
  asio::io_context io;
  asio::cancellation_signal cancel;
  // The cancellation slot ties the spawned call to `cancel`, and the future rethrows whatever the
  // coroutine ends with.
  auto done = asio::co_spawn(io, clipper->process(source, per_call(windows({{0, 60}}))),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  asio::steady_timer timer(io, std::chrono::milliseconds(500));
  // Terminal cancellation after 500 ms lands while the pipeline is still running the 60 s window.
  timer.async_wait([&](std::error_code) { cancel.emit(asio::cancellation_type::terminal); });
  const auto started = std::chrono::steady_clock::now();
  io.run();
  // io.run returns only when the coroutine finishes. The 20 s bound shows that cancelling stopped
  // the pipeline rather than letting it run to the end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  try {
    done.get();
    ADD_FAILURE() << "the clip finished";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::operation_canceled);
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(VideoClipTest, BuiltByNameAndUsedByTheSegmenter) {
  const MediaSpec spec = vexo_testing::coloured_h264_aac_mp4();
  SKIP_IF_MISSING(spec);
  // A null backend and "gstreamer" both resolve to the GStreamer class.
  for (const Value& backend : {Value(), Value("gstreamer")}) {
    auto built = MediaToolkit::build("VideoClipProcessor", backend);
    EXPECT_TRUE(std::dynamic_pointer_cast<GstVideoClipProcessor>(built));
  }
  auto direct = std::dynamic_pointer_cast<GstVideoClipProcessor>(
      MediaToolkit::build("GstVideoClipProcessor", {}, {{"windows", windows({{1, 2}})}, {"config", Map{{"timeout", 9}}}}));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->clip_config().default_windows, (ClipWindows{{1, 2}}));
  EXPECT_EQ(direct->clip_config().timeout, 9);
  // "ffmpeg" is not registered for this family, so build fails with a message listing the
  // registered backends.
  const Failure ffmpeg = failure_of([] { MediaToolkit::build("VideoClipProcessor", Value("ffmpeg")); });
  EXPECT_EQ(ffmpeg.type, "ComponentConfigError");
  EXPECT_EQ(ffmpeg.message,
            "VideoClipProcessor needs a valid backend. Select one of the registered backends: ['gstreamer'].");
  EXPECT_EQ(MediaToolkit::available_backends_for("VideoClipProcessor"), std::vector<std::string>{"gstreamer"});

  // Ten 2 s durations cover the 20 s coloured fixture, giving ten segments named by the source
  // stem and segment index.
  auto segmenter = MediaToolkit::build("FixedDurationSegmenter", {},
                                       {{"segment_durations", List{2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}});
  const auto segments = attachment_list(run(segmenter->process(video(spec))));
  ASSERT_EQ(segments.size(), 10u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i]->filename, "talk_segment_" + std::to_string(i) + ".mp4");
    EXPECT_NEAR(facts(*segments[i]).video_seconds, 2.0, 0.05);
  }
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
