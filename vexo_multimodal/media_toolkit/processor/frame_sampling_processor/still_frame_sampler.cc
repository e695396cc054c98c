/*
 * Turns one video attachment into a list of JPEG still attachments with a GStreamer pipeline.
 * _process accepts a single attachment, and _sample_stills writes it to a temporary file and runs
 * the blocking _run_pipeline_sync on the worker pool, removing the file before any failure is
 * rethrown. _run_pipeline_sync builds filesrc and decodebin, then links decodebin's first
 * raw-video pad at run time into videorate, caps, convert, scale, caps, jpegenc and appsink; every
 * other pad goes to a fakesink. Streaming threads record stills and flags in a shared RunState,
 * and the calling thread waits on the bus, then maps errors to typed exceptions and stills to
 * attachments.
 */
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/gst/gst.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "vexo_multimodal/utils/error_utils_async.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
namespace gst = vexo::gst;
using frame_sampling::_PROCESS_DEBUG_INFO;
using frame_sampling::_TASK_NAME;
using vexo::Map;
using vexo::Value;

// The elements of the pipeline, checked when the sampler is built.
constexpr const char* kElements[] = {"filesrc", "decodebin", "videorate", "capsfilter", "videoconvert",
                                     "videoscale", "jpegenc", "appsink", "fakesink"};

// Works on a copy of the shared process info: with_stage("validate") gives the four process keys
// plus stage "validate".
Map with_stage(const char* stage) {
  Map info = _PROCESS_DEBUG_INFO();
  info.set("stage", stage);
  return info;
}

// A factory that yields no element is reported as an unavailable backend named after the factory,
// e.g. "GStreamer jpegenc element".
gst::Element make_element(const char* factory, const char* name) {
  gst::Element element = gst::make(factory, name);
  if (!element) throw ex::MediaBackendUnavailableError({.backend = std::string("GStreamer ") + factory + " element"});
  return element;
}

// Index 9 gives "frame_000009.jpg"; the index is zero-padded to six digits.
std::string still_name(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%06zu.jpg", index);
  return name;
}

// One encoded still and its time in the video.
struct Still {
  // A copy of the mapped buffer, so the sample can be released as soon as take_sample returns.
  std::string jpeg;
  double seconds = -1;  // negative: the buffer carried no time
};

// What the streaming threads report to the thread running the bus loop.
struct RunState {
  // Guards only `stills`; the other fields are atomics because streaming threads write them
  // without the lock.
  std::mutex mutex;
  std::vector<Still> stills;
  // Claimed by the first raw-video pad; any later video pad goes to a fakesink.
  std::atomic<bool> video_linked{false};
  std::atomic<bool> frames_too_large{false};
  // Kept so that the bus side can rethrow the pixel-limit error with the real frame size.
  std::atomic<std::int64_t> width{0}, height{0};
};

// Runs on the appsink's streaming thread once per new-sample signal.
GstFlowReturn take_sample(GstElement* sink, RunState& state) {
  gst::Handle<GstSample, &gst_sample_unref> sample =
      gst::Handle<GstSample, &gst_sample_unref>::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
  // A null sample means the sink is at end of stream or flushing, so EOS is returned.
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  // A sample without a buffer is skipped rather than treated as an error.
  if (!buffer) return GST_FLOW_OK;
  Still still;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (GST_CLOCK_TIME_IS_VALID(pts)) {
    const GstSegment* segment = gst_sample_get_segment(sample.get());
    // The PTS is mapped through the segment to stream time, so seconds count from the start of the
    // video; without a segment the PTS is used as it is. A stream time of 9 * GST_SECOND gives
    // 9.0.
    const guint64 stream_time = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts) : pts;
    if (GST_CLOCK_TIME_IS_VALID(stream_time)) still.seconds = static_cast<double>(stream_time) / GST_SECOND;
  }
  GstMapInfo map;
  // A buffer that cannot be mapped returns a flow error; no still is recorded.
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  still.jpeg.assign(reinterpret_cast<const char*>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  // The lock covers only the push, after the copy, so the section held is short.
  std::lock_guard lock(state.mutex);
  state.stills.push_back(std::move(still));
  return GST_FLOW_OK;
}

// Ends the run from a streaming thread with an ERROR on the bus; the flags of
// RunState tell the bus loop what it means.
void post_stop(GstElement* element, const char* text) {
  gst::post_stream_error(element, GST_STREAM_ERROR_FAILED, text);
}

}  // namespace

// ---------------------------------------------------------- construction --

GstStillFrameSampler::GstStillFrameSampler(double target_fps, Value config)
    : MediaToolkit("GstStillFrameSampler", {"video/*"}),
      BaseGstreamerProcessor({.config = std::move(config), .enable_video = true, .enable_audio = false}),
      target_fps_(target_fps) {}

// The rate is checked before any GStreamer object exists, so a bad rate is a config error even
// where elements are missing.
std::shared_ptr<GstStillFrameSampler> GstStillFrameSampler::create(double target_fps, Value config) {
  still_frames::_check_target_fps(target_fps);
  return make_gst_processor<GstStillFrameSampler>(target_fps, std::move(config));
}

EncoderFormatInfo GstStillFrameSampler::_select_video_encoder() {
  // Every element, fakesink included, is checked; the first missing one is named in the error.
  for (const char* name : kElements) {
    if (!_is_element_available(name)) {
      throw ex::MediaBackendUnavailableError({.backend = std::string("GStreamer ") + name + " element"});
    }
  }
  return {"jpegenc", "", "jpg", "image/jpeg"};
}

asio::awaitable<AttachmentPtr> GstStillFrameSampler::_process_single(AttachmentPtr) {
  // The co_return below makes this a coroutine, so the throw reaches whoever awaits it.
  throw vexo_core::NotImplementedError("GstStillFrameSampler answers a list of stills per video: use process().");
  co_return nullptr;
}

// ---------------------------------------------------------------- process --

asio::awaitable<MediaValue> GstStillFrameSampler::_process(MediaValue input, vexo::Kwargs kwargs) {
  // Takes the base's process_config keyword out of kwargs.
  _process_config_keyword(kwargs);
  std::vector<AttachmentPtr> videos = attachment_list(input);
  // An empty input answers an empty list without touching GStreamer.
  if (videos.empty()) co_return std::vector<AttachmentPtr>{};
  if (videos.size() > 1) {
    throw ex::MediaInputInvalidError(
        {.valid_input = "Provide one video attachment at a time: its stills are one list.",
         .debug_info = with_stage("validate")});
  }
  co_return co_await _sample_stills(std::move(videos.front()));
}

asio::awaitable<std::vector<AttachmentPtr>> GstStillFrameSampler::_sample_stills(AttachmentPtr video) {
  // Checked before any temporary file is written.
  if (video->mime_type.empty() || video->data.empty()) {
    throw ex::MediaInputInvalidError(
        {.valid_input = "Provide a video attachment with its bytes and a video MIME type such as video/mp4.",
         .debug_info = with_stage("validate")});
  }
  // self and source are passed as parameters, so they live in the coroutine frame instead of in a
  // capture.
  auto body = [](GstStillFrameSampler* self, AttachmentPtr source) -> asio::awaitable<std::vector<AttachmentPtr>> {
    InputTempfile input = co_await self->_write_input_tempfile(*source);
    std::vector<AttachmentPtr> stills;
    std::exception_ptr failure;
    try {
      // stills and input are captured by reference; this holds because the body awaits the worker
      // before either leaves scope.
      std::function<void()> work = [self, &stills, &input] { stills = self->_run_pipeline_sync(input.path); };
      co_await run_pipeline_in_worker(std::move(work));
    } catch (...) {
      // The failure is held so that _cleanup runs on both paths before it is rethrown.
      failure = std::current_exception();
    }
    self->_cleanup({input.path});
    if (failure) std::rethrow_exception(failure);
    co_return stills;
  };
  auto guarded = body(this, std::move(video));
  // The body runs inside wrap_non_vexo_errors; for a std::exception the replacement is built by
  // frame_sampling::_unexpected_error.
  co_return co_await utils::wrap_non_vexo_errors(
      [](const std::exception& e) { return frame_sampling::_unexpected_error(e); }, std::move(guarded));
}

std::vector<AttachmentPtr> GstStillFrameSampler::_run_pipeline_sync(const std::string& input_path) {
  // A new pipeline is built on each call, so runs share no GStreamer state.
  gst::Element pipeline = gst::pipeline("still_frames");
  if (!pipeline) throw ex::MediaBackendUnavailableError({.backend = "GStreamer pipeline"});
  GstElement* bin = pipeline.get();
  gst::Element src = make_element("filesrc", "src");
  gst::Element dbin = make_element("decodebin", "dbin");
  gst::Element rate = make_element("videorate", "rate");
  gst::Element rate_caps = make_element("capsfilter", "rate_caps");
  gst::Element convert = make_element("videoconvert", "convert");
  gst::Element scale = make_element("videoscale", "scale");
  gst::Element size_caps = make_element("capsfilter", "size_caps");
  gst::Element encoder = make_element("jpegenc", "encoder");
  gst::Element sink = make_element("appsink", "stills");

  gst::set(src.get(), "location", input_path);
  int fps_n = 0, fps_d = 1;
  // The rate becomes a fraction for the caps, e.g. 1.0 gives 1/1 and 0.5 gives 1/2; videorate
  // drops or duplicates frames to reach it.
  gst_util_double_to_fraction(target_fps_, &fps_n, &fps_d);
  gst::Caps rate_filter = gst::Caps::adopt(
      gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, fps_n, fps_d, nullptr));
  gst::set(rate_caps.get(), "caps", rate_filter.get());
  // Every still is kept: no clock, no queue limit, nothing dropped.
  gst::set(sink.get(), "sync", false);
  gst::set(sink.get(), "emit-signals", true);
  // 0 sets no limit on queued buffers.
  gst::set(sink.get(), "max-buffers", 0);
  gst::set(sink.get(), "drop", false);

  for (const gst::Element* e : {&src, &dbin, &rate, &rate_caps, &convert, &scale, &size_caps, &encoder, &sink}) {
    gst::add(bin, e->get());
  }
  // decodebin's output is not linked here because its pads appear only at run time; the pad
  // callback links it to videorate. size_caps gets its caps in that callback.
  const bool linked = gst::link(src.get(), dbin.get()) && gst::link(rate.get(), rate_caps.get()) &&
                      gst::link(rate_caps.get(), convert.get()) && gst::link(convert.get(), scale.get()) &&
                      gst::link(scale.get(), size_caps.get()) && gst::link(size_caps.get(), encoder.get()) &&
                      gst::link(encoder.get(), sink.get());
  if (!linked) throw vexo_core::RuntimeError("The still-frame pipeline could not be linked.");

  // Shared so that the callbacks on streaming threads hold the state by value.
  auto state = std::make_shared<RunState>();
  // Only the exception's type name is logged; the handler then returns its configured fallback.
  auto log_failure = [logger = logger](const std::string& signal, std::exception_ptr e) {
    logger->warning("GStreamer handler of '" + signal + "' failed (" + vexo_core::exception_type_name(e) + ").");
  };
  _configure_video_decoders(dbin.get());
  // The audio is never decoded: its encoded pads go to a fake sink.
  gst::connect(dbin.get(), "autoplug-continue",
               std::function<gboolean(GstElement*, GstPad*, GstCaps*)>([](GstElement*, GstPad*, GstCaps* caps) {
                 return gst::first_structure_name(caps).starts_with("audio/") ? FALSE : TRUE;
               }),
               gst::ConnectOptions<gboolean>{.on_error = log_failure, .fallback = TRUE});
  _require_tracks(dbin.get(), true, false);
  GstElement* rate_raw = rate.get();
  GstElement* size_raw = size_caps.get();
  GstElement* dbin_raw = dbin.get();
  _connect_decodebin_pads(dbin.get(), [this, state, bin, rate_raw, size_raw, dbin_raw](GstPad* pad) {
    gst::Caps caps = gst::current_caps(pad);
    if (!caps) {
      // Handed over at its end: no frame of this stream decoded, and the
      // still branch would wait for it for ever.
      if (gst::first_structure_name(gst::possible_caps(pad).get()) == "video/x-raw" && !state->video_linked.load())
        _end_undecoded_stream(pad);
      return;
    }
    const bool raw_video = gst::first_structure_name(caps.get()) == "video/x-raw";
    // exchange(true) lets only one raw-video pad claim the still branch, even when pads arrive on
    // different threads.
    if (!raw_video || state->video_linked.exchange(true)) {
      _link_pad_to_fakesink(pad, bin);
      return;
    }
    GstVideoInfo info;
    // Unreadable caps stop the run and leave the pad unlinked.
    if (!gst_video_info_from_caps(&info, caps.get())) {
      post_stop(dbin_raw, "the video caps could not be read");
      return;
    }
    state->width = info.width;
    state->height = info.height;
    try {
      // The pixel limit is checked before linking. The streaming thread only sets the flag and
      // posts an error; the exception itself is thrown on the bus side.
      still_frames::_check_frame_pixels(info.width, info.height);
    } catch (const ex::MediaInputInvalidError&) {
      state->frames_too_large = true;
      post_stop(dbin_raw, "frames above the pixel limit");
      return;
    }
    // From the header's example, 1280x720 with square pixels gives 768x432.
    const still_frames::StillSize size = still_frames::_still_size(info.width, info.height, info.par_n, info.par_d);
    // Fixed width, height and 1:1 pixels make videoscale do the resizing ahead of the encoder.
    gst::Caps size_filter = gst::Caps::adopt(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width,
                                                                 "height", G_TYPE_INT, size.height,
                                                                 "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                                                 nullptr));
    gst::set(size_raw, "caps", size_filter.get());
    gst::Pad rate_sink = gst::static_pad(rate_raw, "sink");
    // The pad is linked straight to videorate's sink pad; a failed link stops the run.
    const GstPadLinkReturn r = gst_pad_link(pad, rate_sink.get());
    if (r != GST_PAD_LINK_OK) {
      post_stop(dbin_raw, "the video stream could not be linked");
      return;
    }
    logger->debug("Still frames of " + std::to_string(info.width) + "x" + std::to_string(info.height) + " video at " +
                  std::to_string(size.width) + "x" + std::to_string(size.height) + ".");
  });
  gst::connect(sink.get(), "new-sample", std::function<GstFlowReturn(GstElement*)>([state](GstElement* element) {
                 return take_sample(element, *state);
               }),
               gst::ConnectOptions<GstFlowReturn>{.on_error = log_failure, .fallback = GST_FLOW_ERROR});

  // Declared after the element handles, so it is destroyed first and the pipeline reaches NULL on
  // every exit path, exceptions included.
  struct StopOnExit {
    GstElement* pipeline;
    ~StopOnExit() { gst_element_set_state(pipeline, GST_STATE_NULL); }
  } stop_on_exit{bin};

  // The config's timeout, when set, overrides the default; otherwise a null override is resolved.
  const std::int64_t timeout =
      _resolve_pipeline_timeout(config().timeout ? TimeoutOverride(Value(*config().timeout)) : TimeoutOverride::null());
  gst::Message message;
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // When PLAYING fails at once, the bus gets up to one second to show an error; with none the
    // failure is generic.
    message = gst::timed_pop(bin, GST_SECOND, GST_MESSAGE_ERROR);
    if (!message) throw vexo_core::RuntimeError("The still-frame pipeline could not be started.");
  } else {
    // An empty message means the time limit ran out.
    message = gst::Message::adopt(_wait_for_bus_message(bin, timeout));
  }
  // Stopping here ends the streaming threads before `state` is read below; the later stop from
  // StopOnExit repeats it.
  gst_element_set_state(bin, GST_STATE_NULL);
  if (!message) {
    throw ex::MediaOperationTimeoutError(
        {.task = _TASK_NAME,
         .reason = "the video was not processed within the " + std::to_string(timeout) + "-second limit",
         .next_step = "Use a shorter video or increase timeout in the processor config.",
         .debug_info = with_stage("process")});
  }
  if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
    // After an oversize stop, this rethrows the pixel-limit MediaInputInvalidError with the
    // recorded size instead of a generic pipeline error.
    if (state->frames_too_large) still_frames::_check_frame_pixels(state->width, state->height);
    gst::ParsedError parsed = gst::parse_error(message.get());
    // Any other error message is turned into a typed error here; a message that is not an error
    // continues to the output.
    _raise_pipeline_error(message.get(), parsed.error.get(), parsed.debug, "video");
  }

  std::vector<AttachmentPtr> out;
  out.reserve(state->stills.size());
  // Computed once for all stills.
  const Value fps = still_frames::_fps_value(target_fps_);
  for (std::size_t i = 0; i < state->stills.size(); ++i) {
    Still& still = state->stills[i];
    // A still with no time gets its index over the rate: index 9 at 1 fps gives 9.0.
    const double seconds = still.seconds >= 0 ? still.seconds : static_cast<double>(i) / target_fps_;
    // The JPEG bytes are moved into the attachment rather than copied.
    out.push_back(vexo_inference::Attachment::from_bytes(vexo::Bytes(std::move(still.jpeg)), still_name(i),
                                                         Map{{"time_offset", seconds}, {"fps", fps}}));
  }
  logger->info("Sampled " + std::to_string(out.size()) + " still frames.");
  return out;
}

}  // namespace vexo_multimodal::media_toolkit
