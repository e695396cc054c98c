/*
 * Exercises the GStreamer processor base: its config records, construction with and without
 * GStreamer, per-call config coercion, encoder selection, log routing, timeout resolution,
 * bus-error mapping, temporary files, real transcodes and the worker pool. TestProcessor joins the
 * base's steps into a single `transcode` coroutine: write the input to a private temporary
 * directory, plan the output path, run the file transcode on a pool thread, then clean up. It also
 * records the state of every stopped pipeline and whether a bus loop began, so tests can check
 * that each way out leaves the pipeline in NULL and the directory removed. Pipeline tests skip
 * when GStreamer or a needed element is absent.
 */
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/gst/gst.h"
#include "testing/log_capture.h"
#include "testing/media_fixtures.h"
#include "testing/worker_pool_gate.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace fs = std::filesystem;
namespace ex = vexo_multimodal::exceptions;
namespace gst = vexo::gst;
using ::testing::HasSubstr;
using ::testing::Not;
using vexo_inference::Attachment;
using vexo_testing::MediaReport;

// A processor of the kind the media processors are: temporary input, one
// transcode in a worker, removal of everything on every way out.
class TestProcessor : public BaseGstreamerProcessor {
 public:
  // MediaToolkit is initialised here even though TestProcessor derives only from
  // BaseGstreamerProcessor, so MediaToolkit must be a virtual base, and the most derived class has
  // to construct it; SkippingProcessor does the same.
  explicit TestProcessor(Options options = {})
      : MediaToolkit("TestProcessor", SUPPORTED_MIMETYPES()), BaseGstreamerProcessor(std::move(options)) {}

  // Hands the attachment back untouched; the pipeline tests call `transcode` instead.
  asio::awaitable<std::shared_ptr<Attachment>> _process_single(std::shared_ptr<Attachment> a) override {
    co_return a;
  }

  // `bytes` is read from the output on the worker, before cleanup deletes the file, so the test
  // can inspect it after the run.
  struct Result {
    std::string output;
    bool audio_linked = false;
    std::string bytes;
  };
  // Transcodes `input` (a file) and returns the output's bytes.
  asio::awaitable<Result> transcode(std::string input_bytes, std::string ext, FileTranscodeOptions opts,
                                    std::string out_ext, bool remove_input = false) {
    // The input is turned into an attachment so that it goes through the base's own temporary-file
    // writer, with its extension and permission rules.
    Attachment a;
    a.data = vexo::Bytes(std::move(input_bytes));
    a.extension = ext;
    InputTempfile in = co_await _write_input_tempfile(a);
    // Recorded before anything can fail, so every test can afterwards check that the private
    // directory is gone.
    last_dir = in.directory;
    // The output path is planned before the worker runs, so cleanup can remove it even if the
    // transcode throws before `r.output` is set.
    const std::string planned = output_path_for(in, out_ext);
    // Deleting the input here makes the source fail to read; this drives the "removed input" case.
    if (remove_input) fs::remove(in.path);
    Result r;
    // The exception is held rather than rethrown at once, so cleanup runs after success, failure
    // and cancellation alike, and the original error is raised afterwards.
    std::exception_ptr failure;
    try {
      // Runs on a pool thread and captures the coroutine's locals by reference; the coroutine
      // stays suspended in `run_pipeline_in_worker` while it runs.
      std::function<void()> work = [&] {
        if (before_pipeline) before_pipeline();
        auto [out, linked] = _run_file_transcode(in.path, planned, opts);
        // Set only after `_run_file_transcode` returns; the early-cancellation test expects it to
        // stay false.
        pipeline_finished = true;
        r.output = out;
        r.audio_linked = linked;
        r.bytes = vexo_testing::read_file(out);
      };
      co_await run_pipeline_in_worker(std::move(work));
    } catch (...) {
      failure = std::current_exception();
    }
    // `r.output` is still empty if the run failed, and it may equal `planned`; both paths are
    // passed anyway so nothing is left behind.
    _cleanup({in.path, planned, r.output});
    if (failure) std::rethrow_exception(failure);
    co_return r;
  }

  // The state is queried with a zero timeout, so the call returns at once with the current state
  // and does not wait for a pending change. Tests expect each recorded state to be GST_STATE_NULL.
  void _stop_pipeline(GstElement* pipeline) const override {
    BaseGstreamerProcessor::_stop_pipeline(pipeline);
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    // Locked because a stop may run on a pool thread while another thread reads the list.
    std::lock_guard lock(mutex_);
    stopped_states.push_back(state);
  }

  // The flag is set before the base loop starts, so the cancellation test emits only once a
  // pipeline exists and is running.
  void _run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek,
                     const TimeoutOverride& timeout_override) override {
    bus_loop_entered = true;
    BaseGstreamerProcessor::_run_bus_loop(pipeline, seek, timeout_override);
  }

  std::string last_dir;
  // Runs on the worker before the pipeline is built.
  std::function<void()> before_pipeline;
  // Atomic because they are written on the pool thread and read on the test thread.
  std::atomic<bool> pipeline_finished{false};
  std::atomic<bool> bus_loop_entered{false};
  // Mutable so that the const `_stop_pipeline` override can lock it and append.
  mutable std::mutex mutex_;
  mutable std::vector<GstState> stopped_states;
};

// Drives an awaitable to completion on the calling thread and returns its value or rethrows its
// exception.
template <class T>
T run(asio::awaitable<T> op) {
  return vexo_core::run_blocking(std::move(op));
}

// Writes bytes to a file and describes it.
MediaReport describe_bytes(const std::string& bytes, const std::string& ext) {
  // The process id keeps concurrent test processes from sharing the file; one process reuses the
  // name and removes the file after each description.
  const fs::path p = fs::temp_directory_path() / ("vexo_gst_test_" + std::to_string(::getpid()) + ext);
  std::ofstream(p, std::ios::binary) << bytes;
  MediaReport r = vexo_testing::describe(p);
  fs::remove(p);
  return r;
}

// The do/while(0) wrapper makes the macro a single statement; only the first missing element is
// named in the skip message.
#define SKIP_IF_MISSING(spec)                                                       \
  do {                                                                              \
    auto missing = vexo_testing::missing_elements(spec);                            \
    if (!missing.empty()) GTEST_SKIP() << "GStreamer lacks " << missing.front();   \
  } while (0)

// ---------------------------------------------------------------- records

TEST(GstRecords, ConfigDefaultsExtrasAndEncoderInfo) {
  // The timeout is not range-checked here (-5 stays -5) and unknown keys are dropped. A missing
  // timeout defaults to 300, a string for a bool is rejected, and `decoder_threads` accepts 0 but
  // not -1.
  GstBaseConfig c = GstBaseConfig::model_validate(vexo::Map{{"timeout", -5}, {"unknown", 1}});
  EXPECT_EQ(c.timeout, -5);
  EXPECT_TRUE(c.audio_passthrough);
  EXPECT_FALSE(c.video_encoder);
  EXPECT_FALSE(c.has("unknown"));
  EXPECT_EQ(GstBaseConfig::model_validate(vexo::Map{}).timeout, 300);
  EXPECT_THROW(GstBaseConfig::model_validate(vexo::Map{{"audio_passthrough", "no"}}),
               vexo::records::ValidationError);
  EXPECT_FALSE(c.decoder_threads);
  EXPECT_EQ(GstBaseConfig::model_validate(vexo::Map{{"decoder_threads", 0}}).decoder_threads, 0);
  EXPECT_THROW(GstBaseConfig::model_validate(vexo::Map{{"decoder_threads", -1}}), vexo::records::ValidationError);
  // Equality covers all four fields: a different MIME type alone makes two infos unequal.
  EncoderFormatInfo a{"x264enc", "mp4mux", "mp4", "video/mp4"};
  EXPECT_EQ(a, (EncoderFormatInfo{"x264enc", "mp4mux", "mp4", "video/mp4"}));
  EXPECT_NE(a, (EncoderFormatInfo{"x264enc", "mp4mux", "mp4", "video/x"}));
  EXPECT_EQ(a.repr(), "EncoderFormatInfo(encoder='x264enc', muxer='mp4mux', extension='mp4', mime='video/mp4')");
  // The unset-timeout sentinel is a value of its own and is not null; the timeout test treats null
  // and unset differently.
  EXPECT_TRUE(_UNSET_TIMEOUT.is_unset());
  EXPECT_EQ(_GST_BACKEND, "gstreamer");
}

// ----------------------------------------------------------- construction

TEST(GstConstruction, UnavailableBackendNamesTheBuildOptionAndLogsNothing) {
  // While this object lives, the backend reports itself unavailable; every construction below must
  // throw before it logs anything.
  ScopedGstUnavailableForTesting hidden;
  EXPECT_FALSE(static_cast<bool>(GST_AVAILABLE));
  // The modality follows the flags: both enabled gives "mixed", video only gives "video", and
  // neither gives "audio".
  for (auto [video, audio, modality] : {std::tuple{true, true, "mixed"}, {true, false, "video"},
                                        {false, false, "audio"}}) {
    try {
      make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.enable_video = video, .enable_audio = audio});
      FAIL() << "constructed";
    } catch (const ex::MediaBackendUnavailableError& e) {
      EXPECT_STREQ(e.what(),
                   "The selected gstreamer backend is unavailable. Build with -DVEXO_WITH_GSTREAMER=ON and "
                   "install the GStreamer packages of scripts/debian-packages.txt, then retry or select "
                   "another backend.");
      EXPECT_EQ(e.debug_info.get("modality", {}).as_string(), modality);
      EXPECT_EQ(e.debug_info.get("stage", {}).as_string(), "configure");
      // The diagnostics say what the build lacks, in a C++ user's terms.
      EXPECT_EQ(e.debug_info.get("original_message", {}).as_string(),
                "This build has no GStreamer: it was made without -DVEXO_WITH_GSTREAMER=ON or without "
                "the packages libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev "
                "gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad "
                "gstreamer1.0-plugins-ugly gstreamer1.0-libav.");
      // The error is described without a traceback because no underlying exception was ever
      // raised.
      EXPECT_FALSE(e.debug_info.contains("traceback"));
    }
  }
}

TEST(GstConstruction, ConfigIsCoercedOrRejected) {
  // A plain map is validated into a GstBaseConfig. With both modalities off, no encoder is chosen,
  // so both infos are empty.
  auto p = make_gst_processor<TestProcessor>(
      BaseGstreamerProcessor::Options{.config = vexo::Map{{"timeout", 12}}, .enable_video = false, .enable_audio = false});
  EXPECT_EQ(p->config().timeout, 12);
  EXPECT_FALSE(p->video_encoder_info());
  EXPECT_FALSE(p->audio_encoder_info());

  // A record passed in wrapped as a value is kept by identity: the processor holds the very same
  // object, not a validated copy.
  auto record = std::make_shared<GstBaseConfig>();
  record->timeout = 7;
  auto same = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{
      .config = vexo::records::to_value(vexo::records::AnyRecord(record)), .enable_video = false, .enable_audio = false});
  EXPECT_EQ(same->config_ptr().get(), record.get());

  // Both a value that is not a map and a map that fails validation end as ComponentConfigError,
  // each with a cause attached.
  for (vexo::Value bad : {vexo::Value("text"), vexo::Value(vexo::Map{{"timeout", "x"}})}) {
    try {
      make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.config = bad, .enable_video = false});
      FAIL();
    } catch (const ex::ComponentConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr("GStreamer processor needs a valid config."));
      EXPECT_TRUE(e.cause());
    }
  }
}

TEST(GstConstruction, EnvironmentLineAndPluginPathSwitch) {
  // The capture is attached before construction because the environment line is logged while the
  // processor is built.
  auto logger = vexo_core::LoggerManager().get_logger("TestProcessor");
  vexo_testing::ScopedLogCapture capture(logger);
  make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.enable_video = false, .enable_audio = false});
  EXPECT_THAT(capture.handler().messages(), ::testing::Contains("VEXO_CONFIGURE_CONDA_GST is set to: false"));
}

// A per-call record that extends ProcessorProcessConfig with one field. OtherCall is a sibling of
// it, used to provoke the wrong-subclass error.
struct ClipCall : vexo::records::Record<ClipCall, ProcessorProcessConfig> {
  std::int64_t n = 0;
  static const vexo::records::Schema<ClipCall>& schema() {
    static const auto s = vexo::records::Schema<ClipCall>("ClipCall")
                              .inherit(ProcessorProcessConfig::schema())
                              .field("n", &ClipCall::n);
    return s;
  }
};
struct OtherCall : vexo::records::Record<OtherCall, ProcessorProcessConfig> {
  static const vexo::records::Schema<OtherCall>& schema() {
    static const auto s =
        vexo::records::Schema<OtherCall>("OtherCall").inherit(ProcessorProcessConfig::schema());
    return s;
  }
};

TEST(GstFrame, PerCallConfigCoercion) {
  using P = BaseGstreamerProcessor;
  // Coercion rules: null gives nullptr, a ClipCall is returned by identity, a map is validated
  // into a new ClipCall (n=3), and any other record or a string raises TypeError naming what
  // arrived.
  EXPECT_EQ(P::_coerce_process_config<ClipCall>(vexo::Value()), nullptr);
  auto own = std::make_shared<ClipCall>();
  EXPECT_EQ(P::_coerce_process_config<ClipCall>(vexo::records::to_value(vexo::records::AnyRecord(own))), own);
  EXPECT_EQ(P::_coerce_process_config<ClipCall>(vexo::Value(vexo::Map{{"n", 3}}))->n, 3);
  try {
    P::_coerce_process_config<ClipCall>(vexo::records::to_value(vexo::records::AnyRecord(std::make_shared<OtherCall>())));
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_STREQ(e.what(), "process_config must be a ClipCall, dict, or None; got OtherCall (wrong subclass).");
  }
  try {
    P::_coerce_process_config<ClipCall>(vexo::Value("x"));
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("process_config must be a ClipCall, dict, or None; got "));
  }
}

// Skips attachments whose extension is "skip".
class SkippingProcessor : public TestProcessor {
 public:
  // Both modalities are off, so no encoder lookup happens and the test needs no GStreamer
  // elements.
  SkippingProcessor() : MediaToolkit("SkippingProcessor", SUPPORTED_MIMETYPES()),
                        TestProcessor({.enable_video = false, .enable_audio = false}) {}
  bool _should_skip_processing(const Attachment& a) const override { return a.extension == "skip"; }
  asio::awaitable<std::shared_ptr<Attachment>> _process_single(std::shared_ptr<Attachment> a) override {
    // A copy is returned so that the caller's attachment stays unchanged; the test tells processed
    // items apart by the "done" extension.
    auto copy = std::make_shared<Attachment>(*a);
    copy->extension = "done";
    co_return copy;
  }
};

// `_process` keeps list order and returns skipped items by identity. An empty list yields an empty
// list, and a single attachment yields a single attachment, not a list.
TEST(GstFrame, ProcessSkipsOrProcessesEachItemInOrder) {
  auto p = make_gst_processor<SkippingProcessor>();
  auto a = std::make_shared<Attachment>();
  a->extension = "skip";
  auto b = std::make_shared<Attachment>();
  MediaValue out = run(p->_process(MediaValue(std::vector<AttachmentPtr>{a, b}), {}));
  auto list = attachment_list(out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1]->extension, "done");
  EXPECT_TRUE(attachment_list(run(p->_process(MediaValue(std::vector<AttachmentPtr>{}), {}))).empty());
  EXPECT_EQ(single_attachment(run(p->_process(MediaValue(a), {}))), a);

  // Registering the base classes lists BaseGstreamerProcessor as abstract, so it can be found but
  // not built on its own.
  MediaToolkitRegistry registry;
  register_gst_base_classes(registry);
  const MediaToolkitClass* cls = registry.find("BaseGstreamerProcessor");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->abstract);
}

// -------------------------------------------------------------- selection

TEST(GstSelection, PinnedEncodersOnTheRealRegistry) {
  // Pins the video encoder through config and leaves audio off, so only the video selection runs.
  auto pinned = [](const char* name) {
    return make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{
        .config = vexo::Map{{"video_encoder", name}}, .enable_audio = false});
  };
  // The check happens before any construction so that the pinned-name cases see the real element
  // registry.
  if (!gst::ensure_initialized() || !gst::has_element_factory("x264enc")) GTEST_SKIP() << "no x264enc";
  // Surrounding spaces and upper case are tolerated: " X264ENC " resolves to the x264enc row with
  // mp4mux and .mp4.
  auto p = pinned(" X264ENC ");
  EXPECT_EQ(*p->video_encoder_info(), (EncoderFormatInfo{"x264enc", "mp4mux", "mp4", "video/mp4"}));
  try {
    // "identity" is a real element without a format row, so the error is a config error whose
    // cause lists the known encoders; a name with no element at all is instead a
    // backend-unavailable error that names the component.
    pinned("identity");
    FAIL();
  } catch (const ex::ComponentConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("needs a valid encoder or output format."));
    EXPECT_EQ(vexo_core::exception_message(e.cause()),
              "Pinned video encoder 'identity' has no known format mapping. Available encoders: ['x264enc', "
              "'nvh264enc', 'vaapih264enc', 'avenc_h264', 'avenc_mpeg4', 'avenc_mjpeg', 'avenc_prores']");
  }
  try {
    pinned("nosuchenc");
    FAIL();
  } catch (const ex::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Install the configured video encoder plugin, or select an installed encoder."));
    EXPECT_EQ(e.debug_info.get("component", {}).as_string(), "nosuchenc");
  }
}

TEST(GstSelection, NothingInstalledListsEveryRow) {
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.enable_video = false, .enable_audio = false});
  // Two rows whose elements are not installed. In the first message, a row whose muxer name equals
  // its encoder name shows the encoder only: "nope_wav (.wav)" but "nope_mp3 + nope_id3 (.mp3)".
  const FormatMap absent_audio{{"nope_mp3", "nope_id3", "mp3", "audio/mpeg"}, {"nope_wav", "nope_wav", "wav", "audio/x-wav"}};
  try {
    p->_select_encoder(absent_audio, std::nullopt, "audio", true);
    FAIL();
  } catch (const ex::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Compatible choices: nope_mp3 + nope_id3 (.mp3), nope_wav (.wav)."));
  }
  try {
    // Without the fourth argument, the message lists the checked encoders instead of the
    // compatible choices, and the modality passed in is stored as given.
    p->_select_encoder(absent_audio, std::nullopt, "video");
    FAIL();
  } catch (const ex::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.what(), HasSubstr("or select another backend. Checked: nope_mp3, nope_wav."));
    EXPECT_EQ(e.debug_info.get("modality", {}).as_string(), "video");
  }
  try {
    // An empty map still raises, and its list of choices is empty.
    p->_select_encoder({}, std::nullopt, "audio");
    FAIL();
  } catch (const ex::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Compatible choices: ."));
  }
}

TEST(GstSelection, AudioWithVideoSkipsEncodersTheVideoMuxerCannotTake) {
  // With video enabled, automatic audio selection passes over wavenc, and pinning wavenc is
  // rejected as a config error.
  if (!gst::ensure_initialized()) GTEST_SKIP();
  auto p = make_gst_processor<TestProcessor>();
  ASSERT_TRUE(p->audio_encoder_info());
  EXPECT_NE(p->audio_encoder_info()->encoder, "wavenc");
  EXPECT_THROW(make_gst_processor<TestProcessor>(
                   BaseGstreamerProcessor::Options{.config = vexo::Map{{"audio_encoder", "wavenc"}}}),
               ex::ComponentConfigError);
}

// ---------------------------------------------------------------- messages

TEST(GstMessages, GStreamerWarningsAndErrorsReachTheLoggerRedacted) {
  // With GST_DEBUG set, GStreamer's own output stays on, and the stderr check below could not
  // hold.
  if (std::getenv("GST_DEBUG") != nullptr) GTEST_SKIP() << "GST_DEBUG keeps GStreamer's own output";
  // Construction is what routes GStreamer's debug and GLib log output to the module logger; the
  // capture attaches after it.
  make_gst_processor<TestProcessor>(
      BaseGstreamerProcessor::Options{.enable_video = false, .enable_audio = false});
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger(
      "vexo_multimodal.media_toolkit.processor.backends.base_gstreamer_processor"));
  ::testing::internal::CaptureStderr();
  // Four messages go in and three lines come out: the first line is at WARNING and the other two
  // are at DEBUG. Nothing reaches stderr, and no line keeps the credentials or values that were
  // embedded.
  gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, "f.c", "f", 1, nullptr, "cannot open %s",
                "https://user:pw@example.org/clip.mp4");
  gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_WARNING, "f.c", "f", 2, nullptr, "token=abc123 stalled");
  gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_INFO, "f.c", "f", 3, nullptr, "a note");
  g_log("GStreamer", G_LOG_LEVEL_WARNING, "password=hunter2 refused");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto lines = capture.handler().lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("WARNING:")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("DEBUG:")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("DEBUG:")) << lines[2];
  for (const auto& line : lines) {
    for (const char* secret : {"pw@", "abc123", "hunter2"}) EXPECT_THAT(line, Not(HasSubstr(secret)));
  }
}

// ---------------------------------------------------------------- timeout

TEST(GstTimeout, OverridesAndConfiguredValuesAreJudged) {
  // The configured timeout is 120, so an unset override falls back to it, while each rejected
  // value falls to the default of 300.
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{
      .config = vexo::Map{{"timeout", 120}}, .enable_video = false, .enable_audio = false});
  vexo_testing::ScopedLogCapture capture(p->logger);
  struct Case {
    TimeoutOverride value;
    std::int64_t expected;
    const char* shown;  // null: no warning
  };
  // Worked cases: unset gives 120 and 45 gives 45; true counts as 1. Null, 0, -5, 2.5, 5.0, "30"
  // and false each give 300 and log one warning that shows the value in the quoted form.
  const Case cases[] = {
      {_UNSET_TIMEOUT, 120, nullptr}, {vexo::Value(45), 45, nullptr}, {vexo::Value(true), 1, nullptr},
      {nullptr, 300, "None"},         {vexo::Value(0), 300, "0"},     {vexo::Value(-5), 300, "-5"},
      {vexo::Value(2.5), 300, "2.5"}, {vexo::Value(5.0), 300, "5.0"}, {vexo::Value("30"), 300, "'30'"},
      {vexo::Value(false), 300, "False"},
  };
  for (const Case& c : cases) {
    // Cleared each round so that each case sees only its own warning.
    capture.handler().clear();
    EXPECT_EQ(p->_resolve_pipeline_timeout(c.value), c.expected);
    if (c.shown) {
      EXPECT_THAT(capture.handler().messages(),
                  ::testing::ElementsAre(std::string("Invalid timeout value in GStreamer pipeline GstBaseConfig.timeout (") +
                                         c.shown + "); using default of 300 seconds."));
    } else {
      EXPECT_TRUE(capture.handler().messages().empty());
    }
  }
}

// ------------------------------------------------------------ error rows

TEST(GstErrorMapping, BusErrorsMapByElementAndDomain) {
  // Audio is off, so only the video encoder is chosen, and its element is built below so that
  // errors can be attributed to it.
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.enable_audio = false});
  gst::Element enc = gst::make(p->video_encoder_info()->encoder, "v_enc");
  gst::Element other = gst::make("queue", "q");
  gst::Element source = gst::make("filesrc", "src");
  // A bare bin has no factory, so its error is reported as coming from an unidentified element.
  gst::Element bare = gst::Element::adopt_sink(GST_ELEMENT(g_object_new(GST_TYPE_BIN, nullptr)));
  struct Case {
    GstElement* source;
    GQuark domain;
    int code;
    std::string expected;
  };
  // Mapping by source and domain: a missing codec reads as backend unavailable and a demux error
  // as unloadable input. An error from the encoder or any other element is named by element, and a
  // read error from filesrc is blamed on the temporary input file.
  const Case cases[] = {
      {other.get(), GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, "The selected gstreamer backend is unavailable."},
      {other.get(), GST_STREAM_ERROR, GST_STREAM_ERROR_DEMUX, "No media could be loaded"},
      {enc.get(), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, "error from encoder '" + p->video_encoder_info()->encoder + "'"},
      {other.get(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "error from element 'queue'"},
      {bare.get(), GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "error from an unidentified element"},
      {source.get(), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "the temporary input file could not be read"},
  };
  for (const Case& c : cases) {
    // The message is "boom" and there is no debug string, so the cause text is "boom. Debug:
    // None".
    GError* err = g_error_new_literal(c.domain, c.code, "boom");
    GstMessage* m = gst_message_new_error(GST_OBJECT(c.source), err, nullptr);
    try {
      p->_raise_pipeline_error(m, err, std::nullopt, "video");
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected));
      auto* be = dynamic_cast<const vexo_core::Exception*>(&e);
      ASSERT_NE(be, nullptr);
      // The cause is described as a RuntimeError with the same message in the debug info, and its
      // traceback stays null.
      EXPECT_EQ(vexo_core::exception_message(be->cause()), "boom. Debug: None");
      // The cause was never raised: described, without a traceback.
      auto* me = dynamic_cast<const ex::MultimodalError*>(&e);
      ASSERT_NE(me, nullptr);
      EXPECT_EQ(me->debug_info.get("error_type", {}).as_string(), "RuntimeError");
      EXPECT_EQ(me->debug_info.get("original_message", {}).as_string(), "boom. Debug: None");
      EXPECT_TRUE(me->debug_info.get("traceback", {}).is_null()) << vexo::repr(me->debug_info.get("traceback", {}));
    }
    // Freed once per case after the checks; each case builds its own error and message.
    gst_message_unref(m);
    g_error_free(err);
  }
}

// ---------------------------------------------------------- temp files

TEST(GstTempfiles, PrivateDirectoryAndSafeExtensions) {
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.enable_video = false, .enable_audio = false});
  // "mp4" and ".mp4" both become ".mp4". An empty extension, a path-like one and an 11-character
  // one all become ".tmp", so no name leaves the directory or grows long.
  for (auto [ext, suffix] : {std::pair{"mp4", ".mp4"}, {".mp4", ".mp4"}, {"", ".tmp"}, {"../x", ".tmp"},
                             {"abcdefghijk", ".tmp"}}) {
    Attachment a;
    a.data = vexo::Bytes(std::string("abc"));
    a.extension = ext;
    auto in = run(p->_write_input_tempfile(a));
    const std::string name = fs::path(in.path).filename().string();
    // Names follow "gst_in_" plus an 8-character identifier plus the suffix.
    EXPECT_EQ(name, "gst_in_" + in.identifier + suffix);
    EXPECT_EQ(in.identifier.size(), 8u);
    struct stat st {};
    ASSERT_EQ(::stat(in.directory.c_str(), &st), 0);
    // The directory is owner-only (0700) and the file owner read/write (0600); the size check
    // confirms all 3 bytes were written.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(in.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
    // The same path appears twice; cleanup must still remove the whole private directory.
    p->_cleanup({in.path, in.path});
    EXPECT_FALSE(fs::exists(in.directory));
  }
}

// ------------------------------------------------------- real pipelines

class GstPipelines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp ends each test in this fixture before its body runs.
    if (!gst::ensure_initialized()) GTEST_SKIP() << "GStreamer cannot initialise";
  }
  // Reads a generated media fixture into bytes, so it can be written again as a temporary input.
  static std::string fixture(const vexo_testing::MediaSpec& s) {
    return vexo_testing::read_file(vexo_testing::media_fixture(s));
  }
};

TEST_F(GstPipelines, EncodeAtFiveFpsKeepsOrReencodesAudio) {
  // A 3-second clip at 5 fps should give about 3 × 5 = 15 frames, with a tolerance of 1.
  const auto spec = vexo_testing::h264_aac_mp4(3.0);
  SKIP_IF_MISSING(spec);
  const std::string input = fixture(spec);
  for (bool passthrough : {true, false}) {
    SCOPED_TRACE(passthrough);
    auto p = make_gst_processor<TestProcessor>(
        BaseGstreamerProcessor::Options{.config = vexo::Map{{"audio_passthrough", passthrough}}});
    FileTranscodeOptions opts{.name = "fps_converter", .target_fps = 5,
                              .audio_mode = passthrough ? "passthrough" : "reencode"};
    auto r = run(p->transcode(input, "mp4", opts, ".mp4"));
    const MediaReport rep = describe_bytes(r.bytes, ".mp4");
    EXPECT_NEAR(rep.video_frames, 15, 1);
    EXPECT_NEAR(rep.duration_seconds, 3.0, 0.1);
    ASSERT_EQ(rep.audio_streams, 1);
    // The caps of both streams are joined in either order, so the audio check does not depend on
    // stream order; fewer than two streams gives an empty string and the check fails.
    const std::string audio = rep.stream_caps.size() > 1 ? rep.stream_caps[1] + rep.stream_caps[0] : "";
    // Passthrough keeps the source AAC (mpegversion 4); re-encoding gives mpegversion 1.
    EXPECT_THAT(audio, HasSubstr(passthrough ? "mpegversion=(int)4" : "mpegversion=(int)1"));
    EXPECT_FALSE(fs::exists(p->last_dir));
  }
}

TEST_F(GstPipelines, WebmPassthroughReencodesAudioTheMuxerCannotTake) {
  // Vorbis cannot go into the mp4 muxer, so the default passthrough config still ends with
  // re-encoded audio/mpeg.
  const auto spec = vexo_testing::vp8_vorbis_webm(3.0);
  SKIP_IF_MISSING(spec);
  auto p = make_gst_processor<TestProcessor>();
  auto r = run(p->transcode(fixture(spec), "webm", FileTranscodeOptions{.target_fps = 5}, ".mp4"));
  const MediaReport rep = describe_bytes(r.bytes, ".mp4");
  ASSERT_EQ(rep.audio_streams, 1);
  EXPECT_EQ(rep.video_streams, 1);
  EXPECT_THAT(rep.stream_caps[0] + rep.stream_caps[1], HasSubstr("audio/mpeg"));  // Vorbis re-encoded
  EXPECT_NEAR(rep.duration_seconds, 3.0, 0.25);
}

TEST_F(GstPipelines, ExtractsAudioToWavMp3AndOgg) {
  const auto spec = vexo_testing::h264_aac_mp4(3.0);
  SKIP_IF_MISSING(spec);
  const std::string input = fixture(spec);
  struct Case {
    const char* encoder;
    const char* ext;
  };
  // Each encoder gets its own processor because the audio encoder is fixed when the processor is
  // built.
  for (const Case& c : {Case{"wavenc", ".wav"}, Case{"lamemp3enc", ".mp3"}, Case{"opusenc", ".ogg"}}) {
    SCOPED_TRACE(c.encoder);
    auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{
        .config = vexo::Map{{"audio_encoder", c.encoder}}, .enable_video = false});
    FileTranscodeOptions opts{.name = "audio_extractor", .video_mode = "drop", .audio_mode = "extract",
                              .sample_rate = 16000, .channels = 1};
    // The Opus case asks for 48000 Hz instead of 16000.
    if (std::string(c.encoder) == "opusenc") opts.sample_rate = 48000;
    auto r = run(p->transcode(input, "mp4", opts, c.ext));
    EXPECT_TRUE(r.audio_linked);
    if (std::string(c.encoder) == "wavenc") {
      // The WAV is read with libsndfile to check the exact format: 16 kHz, mono, 16-bit PCM and
      // about 3 s, that is about 48000 frames.
      const fs::path wav = fs::temp_directory_path() / ("vexo_gst_test_" + std::to_string(::getpid()) + ".wav");
      std::ofstream(wav, std::ios::binary) << r.bytes;
      SF_INFO info{};
      SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(info.samplerate, 16000);
      EXPECT_EQ(info.channels, 1);
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
      EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, 3.0, 0.05);
      sf_close(f);
      fs::remove(wav);
    } else {
      const MediaReport rep = describe_bytes(r.bytes, c.ext);
      EXPECT_EQ(rep.audio_streams, 1);
      EXPECT_NEAR(rep.decoded_audio_seconds, 3.0, 0.1);
    }
  }
}

TEST_F(GstPipelines, OnlyTheFirstOfTwoAudioStreamsIsExtracted) {
  // The fixture carries two audio streams, first mono and then stereo, so one output channel shows
  // the first was taken.
  const auto spec = vexo_testing::h264_two_aac_streams_mp4(3.0);
  SKIP_IF_MISSING(spec);
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{
      .config = vexo::Map{{"audio_encoder", "wavenc"}}, .enable_video = false});
  auto r = run(p->transcode(fixture(spec), "mp4",
                            FileTranscodeOptions{.video_mode = "drop", .audio_mode = "extract"}, ".wav"));
  const MediaReport rep = describe_bytes(r.bytes, ".wav");
  EXPECT_EQ(rep.audio_streams, 1);
  EXPECT_EQ(rep.audio_channels, 1);  // the first stream is mono, the second stereo
  EXPECT_NEAR(rep.decoded_audio_seconds, 3.0, 0.1);
}

struct BadInput {
  const char* label;
  const char* type;          // expected class
  const char* message;       // start of the public message
  const char* stored_stage;  // in debug_info
};

// Each bad input must end with its own error class, public message and stage. Every stopped
// pipeline must be in NULL, and at least one stop must have happened.
TEST_F(GstPipelines, BadInputsEndInTheirRowWithEverythingReleased) {
  const auto spec = vexo_testing::h264_aac_mp4(1.0);
  SKIP_IF_MISSING(spec);
  const std::string good = fixture(spec);
  const std::string non_media = vexo_testing::read_file(vexo_testing::non_media_file());
  // A truncated copy of a valid fixture is expected to fail as unreadable input, the same as
  // non-media bytes.
  const std::string truncated =
      vexo_testing::read_file(vexo_testing::truncated_copy(vexo_testing::media_fixture(spec), 0.5));
  struct Case {
    const char* label;
    std::string input;
    bool remove_input;
    const char* type;
    const char* message;
    const char* stage;
  } cases[] = {
      {"non-media", non_media, false, "MediaInputInvalidError",
       "No media could be loaded from the supplied input. Provide readable media bytes in a format supported by "
       "this operation, then retry.",
       "decode"},
      {"truncated", truncated, false, "MediaInputInvalidError",
       "No media could be loaded from the supplied input. Provide readable media bytes in a format supported by "
       "this operation, then retry.",
       "decode"},
      {"removed input", good, true, "MediaOperationFailedError",
       "The media operation failed: the temporary input file could not be read by the media pipeline. Check "
       "temporary storage permissions and available disk space, then retry.",
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh processor per case keeps stop states and `last_dir` from leaking between cases.
    auto p = make_gst_processor<TestProcessor>();
    try {
      run(p->transcode(c.input, "mp4", FileTranscodeOptions{}, ".mp4", c.remove_input));
      FAIL() << "no error";
    } catch (const ex::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.debug_info.get("stage", {}).as_string(), c.stage);
    }
    ASSERT_FALSE(p->stopped_states.empty());
    for (GstState s : p->stopped_states) EXPECT_EQ(s, GST_STATE_NULL);
    EXPECT_FALSE(fs::exists(p->last_dir));
  }
}

TEST_F(GstPipelines, ATimeLimitStopsALongRun) {
  const auto spec = vexo_testing::bench_h264_aac_720p();
  SKIP_IF_MISSING(spec);
  // A 1-second limit on a 720p benchmark clip transcoded at 30 fps is expected to run out before
  // the pipeline finishes.
  auto p = make_gst_processor<TestProcessor>(BaseGstreamerProcessor::Options{.config = vexo::Map{{"timeout", 1}}});
  try {
    run(p->transcode(fixture(spec), "mp4", FileTranscodeOptions{.target_fps = 30}, ".mp4"));
    FAIL() << "finished within a second";
  } catch (const ex::MediaOperationTimeoutError& e) {
    EXPECT_STREQ(e.what(),
                 "The media operation failed due to timeout: the pipeline did not finish within 1 seconds. Try a "
                 "shorter media file or increase the configured timeout, then retry.");
    // A timeout is reported at the "process" stage, with the limit in seconds in the message.
    EXPECT_EQ(e.debug_info.get("stage", {}).as_string(), "process");
  }
  for (GstState s : p->stopped_states) EXPECT_EQ(s, GST_STATE_NULL);
  EXPECT_FALSE(fs::exists(p->last_dir));
}

TEST_F(GstPipelines, CancellationStopsThePipelineAndRemovesTheFiles) {
  const auto spec = vexo_testing::bench_h264_aac_720p();
  SKIP_IF_MISSING(spec);
  auto p = make_gst_processor<TestProcessor>();
  const std::string input = fixture(spec);
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool done = false;
  // The completion handler receives the exception and ignores the Result; `done` shows that the
  // coroutine ended.
  asio::co_spawn(io, p->transcode(input, "mp4", FileTranscodeOptions{.target_fps = 30}, ".mp4"),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, TestProcessor::Result) {
                   outcome = e;
                   done = true;
                 }));
  // Cancelled once the pipeline is running (checked every 50 ms).
  asio::steady_timer timer(io);
  // First polls after 300 ms, then every 50 ms, until the bus loop has begun, so the cancellation
  // hits a running pipeline and not a queued run.
  std::function<void(std::error_code)> poll = [&](std::error_code) {
    if (p->bus_loop_entered) {
      cancel.emit(asio::cancellation_type::terminal);
      return;
    }
    timer.expires_after(std::chrono::milliseconds(50));
    timer.async_wait(poll);
  };
  timer.expires_after(std::chrono::milliseconds(300));
  timer.async_wait(poll);
  const auto started = std::chrono::steady_clock::now();
  io.run();
  ASSERT_TRUE(done);
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  // The 20-second bound shows the cancellation stopped the pipeline rather than letting it run to
  // its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_FALSE(p->stopped_states.empty());
  for (GstState s : p->stopped_states) EXPECT_EQ(s, GST_STATE_NULL);
  EXPECT_FALSE(fs::exists(p->last_dir));
  // Lists any file left over, to make the failure above easier to read.
  if (fs::exists(p->last_dir))
    for (auto& e : fs::directory_iterator(p->last_dir)) ADD_FAILURE() << "left: " << e.path();
}

// A cancellation that comes while the run's work waits on the worker, before
// its pipeline exists, is kept: the run ends at its first bus wait instead of
// running the pipeline to its end.
TEST_F(GstPipelines, ACancellationBeforeThePipelineExistsEndsTheRunAtItsFirstWait) {
  using namespace std::chrono_literals;
  const auto spec = vexo_testing::h264_aac_mp4(1.0);
  SKIP_IF_MISSING(spec);
  auto p = make_gst_processor<TestProcessor>();
  // `started` reports that the work is on the pool thread; `released` holds it there until the
  // cancellation has been emitted.
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  p->before_pipeline = [&started, released] {
    started.set_value();
    released.wait();
  };
  // The call is set up here but runs only as its loop is driven below.
  vexo_testing::CancellableCall call(p->transcode(fixture(spec), "mp4", FileTranscodeOptions{}, ".mp4"));
  std::future<void> on_worker = started.get_future();
  while (on_worker.wait_for(0s) != std::future_status::ready) call.loop.run_one_for(50ms);
  // Emitting before release means the cancellation arrives while no pipeline exists yet.
  call.cancel.emit(asio::cancellation_type::terminal);
  release.set_value();
  call.loop.run();
  ASSERT_TRUE(call.done);
  EXPECT_TRUE(vexo_core::is_cancellation(call.outcome));
  // The pipeline never reached the end of `_run_file_transcode`, so the flag set after it stays
  // false.
  EXPECT_FALSE(p->pipeline_finished);
  for (GstState s : p->stopped_states) EXPECT_EQ(s, GST_STATE_NULL);
  EXPECT_FALSE(fs::exists(p->last_dir));
}

// Every pool thread is busy: a run cancelled while it waits for one ends at
// once, and its work (the pipeline) is never started, also once a thread is
// free.
TEST(GstWorker, ARunCancelledWhileQueuedNeverStarts) {
  // The helper fills every pool thread, cancels the queued run and reports whether it ended while
  // the pool was still full.
  std::atomic<bool> started{false};
  std::function<void()> work = [&started] { started = true; };
  const auto cancelled = vexo_testing::cancel_while_queued(run_pipeline_in_worker(std::move(work)));
  EXPECT_TRUE(cancelled.ended_while_pool_full) << "the run waited for a pool thread";
  EXPECT_TRUE(vexo_core::is_cancellation(cancelled.outcome));
  // The work never runs, even once threads become free again.
  EXPECT_FALSE(started);
}

TEST(GstWorker, EmptyWorkIsRefused) {
  try {
    // An empty std::function is refused before anything is queued.
    run(run_pipeline_in_worker(std::function<void()>{}));
    FAIL() << "accepted";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "run_pipeline_in_worker() cannot run an empty job.");
  }
}

// The caller's loop runs only until the work is done and is destroyed right
// after: by then the pool thread must hold nothing that refers to it.
TEST(GstWorker, TheCallerMayDestroyItsLoopOnceTheWorkIsDone) {
  using namespace std::chrono_literals;
  // 300 rounds give any race between the pool thread and the loop's destruction many chances to
  // show.
  for (int i = 0; i < 300; ++i) {
    int ran = 0;
    auto io = std::make_unique<asio::io_context>();  // freed memory once destroyed
    std::function<void()> work = [&] { ++ran; };
    std::future<void> done = asio::co_spawn(*io, run_pipeline_in_worker(std::move(work)), asio::use_future);
    while (done.wait_for(0s) != std::future_status::ready) io->run_one_for(50ms);
    io.reset();
    done.get();
    // Each round runs the work exactly once.
    ASSERT_EQ(ran, 1);
  }
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
