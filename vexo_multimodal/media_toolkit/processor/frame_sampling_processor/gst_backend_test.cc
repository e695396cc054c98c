/*
 * Tests the GStreamer frame sampler: constructor settings and their error texts, per-call rate
 * resolution, construction with GStreamer hidden, registry lookup, resampling of fixture videos,
 * the size skip and MIME check, wrapping of broken inputs, the bus loop, and cancellation. Tests
 * skip when the GStreamer elements or fixture encoders they need are absent. Tests that create
 * files hold a ScratchTempRoot and end by checking that no temporary file is left.
 */
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <fstream>

#include "platform/vexo_core/exceptions.h"
#include "support/gst/gst.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#include "vexo_multimodal/media_toolkit/processor/gst_processor_test_support.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
namespace fs = std::filesystem;
namespace gst = vexo::gst;
using gst_testing::caught;
using gst_testing::run;
using gst_testing::ScratchTempRoot;
using gst_testing::video_attachment;
using vexo::Map;
using vexo::Value;

// Elements the sampler pipeline needs for these tests; each test skips unless all of them are
// present, with x264enc and mp4mux as the encoder and muxer.
const std::initializer_list<std::string_view> kSamplerElements = {
    "filesrc", "decodebin", "videoconvert", "videorate", "x264enc", "mp4mux", "filesink"};


// ------------------------------------------------------------- settings --

TEST(GstFrameSamplingSettings, ConstructorArgumentsAndTheirErrors) {
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  auto plain = GstFrameSamplingProcessor::create();
  EXPECT_EQ(plain->config().min_size_mb, 0);
  EXPECT_EQ(plain->config().default_target_fps, 1);
  // timeout and audio_passthrough are not declared by the sampler's config; their values come from
  // the inherited GStreamer base settings.
  EXPECT_EQ(plain->config().timeout, 300);
  EXPECT_TRUE(plain->config().audio_passthrough);
  EXPECT_EQ(plain->supported_mimetypes, std::vector<std::string>{"video/*"});

  // target_fps wins over the config's default and leaves the caller's record alone.
  auto merged = GstFrameSamplingProcessor::create(3, Map{{"default_target_fps", 5}, {"min_size_mb", 10}});
  // The argument 3 replaces default_target_fps 5 from the mapping, while min_size_mb 10 from the
  // same mapping stays.
  EXPECT_EQ(merged->config().default_target_fps, 3);
  EXPECT_EQ(merged->config().min_size_mb, 10);
  auto record = std::make_shared<GstFrameSamplingConfig>(
      GstFrameSamplingConfig::model_validate(Map{{"default_target_fps", 5}}));
  // A record handle combined with target_fps makes create work on a copy, so the caller's record
  // keeps 5.
  auto copied = GstFrameSamplingProcessor::create(3, vexo::records::to_value(vexo::records::AnyRecord(record)));
  EXPECT_EQ(copied->config().default_target_fps, 3);
  EXPECT_EQ(record->default_target_fps, 5);
  auto shared = GstFrameSamplingProcessor::create({}, vexo::records::to_value(vexo::records::AnyRecord(record)));
  // Without target_fps the processor holds the very record passed in, checked by address.
  EXPECT_EQ(&shared->config(), record.get());

  // Each case fails at build time with a ComponentConfigError naming the parameter. The per-call
  // key target_fps counts as unsupported in the settings mapping, and 0 and 5000 break the 1..1000
  // range of the argument.
  struct Case {
    Value target_fps;
    Value config;
    std::string message;
  } cases[] = {
      {{}, Map{{"default_target_fps", 0}},
       "GstFrameSamplingProcessor needs a valid default_target_fps. Check the GstFrameSamplingConfig options: "
       "default_target_fps must be greater than 0."},
      {{}, Map{{"default_target_fps", 1001}},
       "GstFrameSamplingProcessor needs a valid default_target_fps. Check the GstFrameSamplingConfig options: "
       "default_target_fps must be at most 1000."},
      {{}, Map{{"target_fps", 2}},
       "GstFrameSamplingProcessor needs a valid config. Check the GstFrameSamplingConfig options: target_fps is "
       "not a supported option."},
      {0, {},
       "GstFrameSamplingProcessor needs a valid target_fps. Check the target_fps argument: target_fps must be "
       "greater than 0."},
      {5000, {},
       "GstFrameSamplingProcessor needs a valid target_fps. Check the target_fps argument: target_fps must be at "
       "most 1000."},
  };
  for (const Case& c : cases) {
    auto e = caught<ex::ComponentConfigError>([&] { GstFrameSamplingProcessor::create(c.target_fps, c.config); });
    EXPECT_EQ(std::string(e.what()), c.message);
    // All build errors share these debug_info entries and keep the ValidationError as their cause.
    EXPECT_EQ(e.debug_info.at("operation"), Value("media_toolkit.build"));
    EXPECT_EQ(e.debug_info.at("stage"), Value("configure"));
    EXPECT_EQ(e.debug_info.at("modality"), Value("video"));
    EXPECT_TRUE(e.cause());
  }
}

TEST(GstFrameSamplingSettings, EachCallResolvesItsFrameRateOnce) {
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  // The processor default is 4, so each result below shows which source decided.
  auto p = GstFrameSamplingProcessor::create(4);
  auto record = vexo::records::to_value(vexo::records::AnyRecord(std::make_shared<GstFrameSamplingProcessConfig>(
      GstFrameSamplingProcessConfig::model_validate(Map{{"target_fps", 2}}))));
  EXPECT_EQ(p->_resolve_target_fps(Value()), 4);
  EXPECT_EQ(p->_resolve_target_fps(record), 2);
  EXPECT_EQ(p->_resolve_target_fps(Map{{"target_fps", 5}}), 5);
  EXPECT_EQ(p->_resolve_target_fps(Map{}), 1);  // a per-call record decides as a whole

  // A valid per-call record of the video clip processor; it is used to show that another
  // processor's record is refused as the wrong kind.
  auto clip_record = vexo::records::to_value(vexo::records::AnyRecord(std::make_shared<GstVideoClipProcessConfig>(
      GstVideoClipProcessConfig::model_validate(Map{{"windows", vexo::List{vexo::List{0, 1}}}}))));
  struct Case {
    Value process_config;
    std::string message;
  } cases[] = {
      {Map{{"target_fps", 0}},
       "Frame sampling requires target_fps. Check the process_config options: target_fps must be greater than 0."},
      {Map{{"default_target_fps", 2}},
       "Frame sampling requires process_config. Check the process_config options: default_target_fps is not a "
       "supported option."},
      {clip_record,
       "Frame sampling requires process_config. Pass process_config as a GstFrameSamplingProcessConfig, a dict, or "
       "None."},
      {Value("target_fps=2"),
       "Frame sampling requires process_config. Pass process_config as a GstFrameSamplingProcessConfig, a dict, or "
       "None."},
  };
  for (const Case& c : cases) {
    // Refused before any item is looked at, also for an empty list.
    auto e = caught<ex::MediaOperationConfigError>([&] {
      // An empty list means no item is touched, so the error can only come from the rate
      // resolution at the start of _process.
      run(p->process(std::vector<AttachmentPtr>{}, {{"process_config", c.process_config}}));
    });
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.debug_info.at("stage"), Value("validate"));
    EXPECT_EQ(e.debug_info.at("source_kind"), Value("attachment"));
    EXPECT_TRUE(e.cause());
  }
  // A negative per-call rate is refused, while a negative min_size_mb passes validation; the skip
  // check then treats it as off.
  EXPECT_THROW(GstFrameSamplingProcessConfig::model_validate(Map{{"target_fps", -1}}), vexo::records::ValidationError);
  EXPECT_EQ(GstFrameSamplingConfig::model_validate(Map{{"min_size_mb", -1}}).min_size_mb, -1);
  // A record built with all defaults is frozen all the same.
  auto frozen = GstFrameSamplingProcessConfig::model_validate(Map{});
  EXPECT_THROW(frozen.set("target_fps", 3), vexo::records::ValidationError);
}

TEST(GstFrameSamplingSettings, WithoutGStreamerOnlyABadMappingComesFirst) {
  // Hides GStreamer for the scope of the test.
  ScopedGstUnavailableForTesting hidden;
  // A bad mapping still raises ComponentConfigError, because checked_config runs in the
  // constructor's member initializer before the GStreamer base reports anything.
  EXPECT_THROW(GstFrameSamplingProcessor::create({}, Map{{"default_target_fps", 0}}), ex::ComponentConfigError);
  // A bad target_fps is never checked here: create validates it only after construction, which
  // already fails on the missing backend.
  EXPECT_THROW(GstFrameSamplingProcessor::create(0), ex::MediaBackendUnavailableError);
  EXPECT_THROW(MediaToolkit::build("FrameSamplingProcessor", {}, {{"target_fps", 2}}),
               ex::MediaBackendUnavailableError);
  // The class stays in the registry even without GStreamer.
  EXPECT_TRUE(MediaToolkit::registry().contains("GstFrameSamplingProcessor"));
}

TEST(GstFrameSamplingRegistry, BuildsTheGStreamerBackendByName) {
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  auto built = std::dynamic_pointer_cast<GstFrameSamplingProcessor>(
      MediaToolkit::build("FrameSamplingProcessor", {}, {{"target_fps", 2}}));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->config().default_target_fps, 2);
  EXPECT_TRUE(std::dynamic_pointer_cast<GstFrameSamplingProcessor>(
      MediaToolkit::build("GstFrameSamplingProcessor", {}, {{"config", Map{{"min_size_mb", 3}}}})));
  EXPECT_TRUE(BackendSelectableProcessor::build<FrameSamplingProcessor>("gstreamer"));
  EXPECT_EQ(MediaToolkit::available_backends_for("FrameSamplingProcessor"), std::vector<std::string>{"gstreamer"});
  // An unregistered backend key is a ComponentConfigError whose debug_info names parameter
  // "backend".
  auto e = caught<ex::ComponentConfigError>([] { MediaToolkit::build("FrameSamplingProcessor", Value("ffmpeg")); });
  EXPECT_EQ(e.debug_info.at("parameter"), Value("backend"));
  // An undeclared keyword such as fps is refused with TypeError, not with a config error.
  EXPECT_THROW(MediaToolkit::build("FrameSamplingProcessor", {}, {{"fps", 2}}), vexo_core::TypeError);
}

// ------------------------------------------------------------- sampling --

TEST(GstFrameSampling, ResamplesAVideoKeepingItsAudio) {
  // A 10-second fixture, so 1 fps should give about 10 frames and 2 fps about 20.
  const auto spec = vexo_testing::h264_aac_mp4(10.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  ScratchTempRoot temp;
  auto p = GstFrameSamplingProcessor::create(1);
  // The .mkv source name shows that the output extension follows the encoder, not the input.
  auto source = video_attachment(vexo_testing::media_fixture(spec), "holiday.mkv");
  // Existing metadata shows that "status" is overwritten and other keys such as "camera" are kept.
  source->metadata = Map{{"status", "raw"}, {"camera", "a"}};
  vexo_testing::ScopedLogCapture logs(p->logger);

  auto one = single_attachment(run(p->process(source)));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->filename, "1fps_holiday.mp4");
  EXPECT_EQ(one->mime_type, "video/mp4");
  EXPECT_EQ(one->metadata, (Map{{"status", "downsampled"}, {"camera", "a"}, {"fps", 1}}));
  // The output bytes go to a file named with the process id, so their streams can be inspected.
  const auto out = fs::temp_directory_path() / ("vexo-fps-" + std::to_string(::getpid()) + ".mp4");
  std::ofstream(out, std::ios::binary) << one->data.data;
  vexo_testing::MediaReport r = vexo_testing::describe(out);
  EXPECT_NEAR(r.video_frames, 10, 1);
  EXPECT_NEAR(r.duration_seconds, 10.0, 0.2);
  ASSERT_EQ(r.audio_streams, 1);
  // Stream 1 is the audio, still AAC (audio/mpeg), because audio passthrough is on by default.
  EXPECT_NE(r.stream_caps.at(1).find("audio/mpeg"), std::string::npos) << r.stream_caps.at(1);
  bool logged = false;
  for (const std::string& m : logs.handler().messages()) logged |= m.rfind("Resampled video to 1 FPS. Size: ", 0) == 0;
  EXPECT_TRUE(logged);

  // A per-call mapping overrides the constructor's 1 fps for this call only, and a list input
  // gives a list back.
  auto twice = attachment_list(
      run(p->process(std::vector<AttachmentPtr>{source}, {{"process_config", Map{{"target_fps", 2}}}})));
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0]->filename, "2fps_holiday.mp4");
  std::ofstream(out, std::ios::binary | std::ios::trunc) << twice[0]->data.data;
  EXPECT_NEAR(vexo_testing::describe(out).video_frames, 20, 1);
  fs::remove(out);
  // Both runs, including the one with the override, left no temporary file behind.
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstFrameSampling, SmallVideosAndMissingMimeTypes) {
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  ScratchTempRoot temp;
  // min_size_mb 1 means any video under 1048576 bytes comes back as it is.
  auto p = GstFrameSamplingProcessor::create({}, Map{{"min_size_mb", 1}});
  auto sized = [](std::size_t n, std::string mime = "video/mp4") {
    auto a = std::make_shared<Attachment>();
    a->data = vexo::Bytes(std::string(n, 'x'));
    a->mime_type = std::move(mime);
    return a;
  };
  vexo_testing::ScopedLogCapture logs(p->logger);
  // One byte short of 1 MiB is skipped and exactly 1 MiB is not; only the skip writes the log
  // line.
  EXPECT_TRUE(p->_should_skip_processing(*sized(1048575)));
  EXPECT_FALSE(p->_should_skip_processing(*sized(1048576)));
  EXPECT_EQ(logs.handler().messages(), std::vector<std::string>{"Video is under 1 MB, skipping processing."});
  auto small = sized(10);
  // The same small attachment listed twice comes back as the same two objects, not as copies.
  auto out = attachment_list(run(p->process(std::vector<AttachmentPtr>{small, small})));
  EXPECT_EQ(out, (std::vector<AttachmentPtr>{small, small}));

  // Whatever its size, an attachment without a MIME type is refused before any file.
  auto e = caught<ex::MediaInputInvalidError>([&] { run(p->process(sized(10, ""))); });
  EXPECT_EQ(std::string(e.what()),
            "No media could be loaded from the supplied input. Provide a video attachment with a video MIME type "
            "such as video/mp4.");
  // The MIME error is raised at stage "validate", before any temporary file exists.
  EXPECT_EQ(e.debug_info.at("stage"), Value("validate"));
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstFrameSampling, ABrokenVideoIsOneWrappedFailure) {
  const auto spec = vexo_testing::h264_aac_mp4(3.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  ScratchTempRoot temp;
  auto p = GstFrameSamplingProcessor::create();
  // A cut-off copy of the fixture and a file that is not media both fail inside the pipeline.
  for (const fs::path& file : {vexo_testing::truncated_copy(vexo_testing::media_fixture(spec), 0.4),
                               vexo_testing::non_media_file()}) {
    auto e = caught<ex::MediaOperationFailedError>([&] { run(p->process(video_attachment(file))); });
    EXPECT_EQ(std::string(e.what()),
              "The frame sampling operation failed: the video could not be processed. Check the media input and "
              "processing options, then try again.");
    // error_type is the caught class name, RuntimeError, from the bus failure.
    EXPECT_EQ(e.debug_info.at("error_type"), Value("RuntimeError")) << file;
    EXPECT_EQ(e.debug_info.at("stage"), Value("process"));
    // The bus text stays in the cause.
    EXPECT_EQ(e.debug_info.at("original_message").as_string().find("GStreamer"), std::string::npos);
    ASSERT_TRUE(e.cause());
    // The cause keeps the full GStreamer failure text.
    EXPECT_NE(vexo_core::exception_message(e.cause()).find("GStreamer pipeline failed: "), std::string::npos);
  }
  EXPECT_TRUE(temp.left().empty());
}

// The sampler's own bus loop: one wait, NULL afterwards, typed time-out.
TEST(GstFrameSampling, BusLoopTimesOutAndReportsBusErrors) {
  VEXO_SKIP_IF_GST_LACKS({"videotestsrc", "fakesink", "filesrc"});
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  auto p = GstFrameSamplingProcessor::create();
  {
    gst::Element pipeline = gst::pipeline("endless");
    gst::Element src = gst::make("videotestsrc");
    gst::Element sink = gst::make("fakesink");
    // A live source never ends, so the one-second wait can only time out.
    gst::set(src.get(), "is-live", true);
    gst::add(pipeline, src);
    gst::add(pipeline, sink);
    gst::link(src.get(), sink.get());
    // Value(1) is a one-second timeout override passed straight to the bus loop.
    auto e = caught<ex::MediaOperationTimeoutError>([&] { p->_run_bus_loop(pipeline.get(), std::nullopt, Value(1)); });
    EXPECT_EQ(std::string(e.what()),
              "The frame sampling operation failed due to timeout: the video was not processed within the 1-second "
              "limit. Use a shorter video or increase timeout in the processor config.");
    // After the time-out the pipeline has been put back into NULL.
    EXPECT_EQ(GST_STATE(pipeline.get()), GST_STATE_NULL);
  }
  {
    gst::Element pipeline = gst::pipeline("unreadable");
    gst::Element src = gst::make("filesrc");
    gst::Element sink = gst::make("fakesink");
    // A missing file makes filesrc fail, either when starting or later on the bus; both paths
    // raise the same RuntimeError prefix.
    gst::set(src.get(), "location", "/nonexistent/vexo-input.mp4");
    gst::add(pipeline, src);
    gst::add(pipeline, sink);
    gst::link(src.get(), sink.get());
    try {
      p->_run_bus_loop(pipeline.get(), std::nullopt, Value(5));
      ADD_FAILURE() << "no error";
    } catch (const vexo_core::RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("GStreamer pipeline failed: ", 0), 0u) << e.what();
    }
    // After the error the pipeline is in NULL too.
    EXPECT_EQ(GST_STATE(pipeline.get()), GST_STATE_NULL);
  }
}

TEST(GstFrameSampling, CancellationWaitsForThePipelineThenRemovesTheFiles) {
  const auto spec = vexo_testing::bench_h264_aac_720p();
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kSamplerElements);
  ScratchTempRoot temp;
  auto p = GstFrameSamplingProcessor::create(1);
  auto source = video_attachment(vexo_testing::media_fixture(spec));
  // The call is cancelled 600 ms in, while the 720p transcode is still running, and the outcome
  // must be a cancellation.
  const std::exception_ptr outcome = gst_testing::cancelled_after(p->process(source), std::chrono::milliseconds(600));
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  // No temporary file may remain after the cancelled call.
  EXPECT_TRUE(temp.left().empty());
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
