/*
 * Implements the GStreamer frame sampler. Construction validates a settings mapping before the
 * GStreamer base is built. create then checks an optional target_fps argument and applies it to a
 * copy of the config. Each call resolves one frame rate before any item and runs every attachment
 * through a file transcode. The transcode writes a temporary input, re-encodes it at that rate in
 * a worker, reads the output back as a new attachment and removes the temporary paths on success
 * and failure alike. The body of one video is awaited through wrap_non_vexo_errors with a mapper
 * that builds a MediaOperationFailedError, and registration makes the class the family's default
 * backend.
 */
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/gst/gst.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/utils/error_utils_async.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
namespace gst = vexo::gst;
using frame_sampling::_PROCESS_DEBUG_INFO;
using frame_sampling::_TASK_NAME;
using vexo::Map;
using vexo::Value;

// Builds the debug_info of one error: the entries of `base` plus a "stage" entry naming where it
// failed ("validate", "process" or "result").
Map with_stage(const Map& base, const char* stage) {
  Map out = base;
  out.set("stage", stage);
  return out;
}

std::string megabytes(std::size_t bytes) {
  char text[64];
  // Prints the byte count in MiB with two decimals, e.g. 1572864 / 1048576 gives "1.50"; even the
  // largest size_t needs under 20 characters, well inside the 64-byte buffer.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace

namespace frame_sampling {

ex::MediaOperationFailedError _unexpected_error(const std::exception& error) {
  // Only the type name of the caught exception goes into this debug_info, under "error_type", next
  // to stage "process"; the message uses the fixed fallback reason, so bus text does not appear in
  // it.
  Map info = with_stage(_PROCESS_DEBUG_INFO(), "process");
  info.set("error_type", vexo_core::exception_type_name(error));
  return ex::MediaOperationFailedError(
      {.task = _TASK_NAME, .reason = _FALLBACK_REASON, .debug_info = std::move(info)});
}

}  // namespace frame_sampling

// ---------------------------------------------------------- construction --

namespace {

// `values` validated into the settings record; a failure is the
// ComponentConfigError of `component`.
std::shared_ptr<GstFrameSamplingConfig> validate_config_mapping(const std::string& component,
                                                               const Value& values) {
  try {
    // Validation comes before anything else is built. On failure the ValidationError becomes a
    // ComponentConfigError for `component`, with subject "GstFrameSamplingConfig options", default
    // parameter "config" and the build debug_info.
    return std::make_shared<GstFrameSamplingConfig>(GstFrameSamplingConfig::model_validate(values));
  } catch (const vexo::records::ValidationError& e) {
    auto error = ex::ComponentConfigError::from_validation_error(
        e, {.component = component,
            .subject = GstFrameSamplingConfig::schema().info().name + " options",
            .default_parameter = "config",
            .debug_info = frame_sampling::_BUILD_DEBUG_INFO()});
    // The ValidationError stays reachable as the cause, which the tests check through e.cause().
    error.set_cause(std::current_exception());
    throw error;
  }
}

Value checked_config(const Value& config) {
  // Only a mapping is validated here; a record handle or null goes to the GStreamer base
  // unchanged.
  if (!config.is_map()) return config;
  return vexo::records::to_value(
      vexo::records::AnyRecord(validate_config_mapping("GstFrameSamplingProcessor", config)));
}

}  // namespace

GstFrameSamplingProcessor::GstFrameSamplingProcessor(InitOptions options)
    : MediaToolkit("GstFrameSamplingProcessor", FrameSamplingProcessor::SUPPORTED_MIMETYPES()),
      // A mapping is checked first, so a bad one is reported even where
      // GStreamer is missing.
      BaseGstreamerProcessor({.config = checked_config(options.config)}) {}

std::shared_ptr<GstFrameSamplingProcessor> GstFrameSamplingProcessor::create(Value target_fps,
                                                                            Value config) {
  // InitOptions carries only the config, so the rate check below runs only once construction,
  // including the GStreamer checks, has succeeded.
  auto processor = make_gst_processor<GstFrameSamplingProcessor>(InitOptions{{}, std::move(config)});
  // Checked once GStreamer and the encoders are known to be there.
  if (!target_fps.is_null()) {
    const std::int64_t fps = processor->_validate_target_fps(target_fps);
    // The override goes into a model_copy of the current config. For example, create(3, record
    // with default_target_fps 5) ends with 3 in the processor and 5 still in the caller's record.
    auto copy = std::make_shared<GstFrameSamplingConfig>(
        processor->config().model_copy({{"default_target_fps", fps}}));
    // The copy replaces the stored config; every other field, such as min_size_mb, keeps its value
    // from the original.
    processor->_replace_config(std::move(copy));
  }
  return processor;
}

const GstFrameSamplingConfig& GstFrameSamplingProcessor::config() const {
  // The downcast is unchecked: it holds only while the base's stored config is a
  // GstFrameSamplingConfig.
  return static_cast<const GstFrameSamplingConfig&>(BaseGstreamerProcessor::config());
}

ConfigModel GstFrameSamplingProcessor::config_model() const {
  // Reports GstFrameSamplingConfig as the settings model of this processor.
  return config_model_of<GstFrameSamplingConfig>();
}

std::shared_ptr<GstFrameSamplingConfig> GstFrameSamplingProcessor::_validate_config(
    const Value& values) const {
  // Same validation as the constructor path, but the component is the runtime class name rather
  // than a literal.
  return validate_config_mapping(class_name(), values);
}

std::int64_t GstFrameSamplingProcessor::_validate_target_fps(const Value& target_fps) const {
  try {
    // The superseded argument goes through the per-call record, so it meets the same range as a
    // per-call target_fps. For example, 0 gives "must be greater than 0" and 5000 gives "must be
    // at most 1000".
    return GstFrameSamplingProcessConfig::model_validate(Map{{"target_fps", target_fps}}).target_fps;
  } catch (const vexo::records::ValidationError& e) {
    // Reported with subject "target_fps argument" and parameter "target_fps", apart from errors in
    // the config mapping.
    auto error = ex::ComponentConfigError::from_validation_error(
        e, {.component = class_name(),
            .subject = "target_fps argument",
            .default_parameter = "target_fps",
            .debug_info = frame_sampling::_BUILD_DEBUG_INFO()});
    error.set_cause(std::current_exception());
    throw error;
  }
}

std::int64_t GstFrameSamplingProcessor::_resolve_target_fps(const Value& process_config) const {
  // Both errors below share this debug_info with stage "validate".
  const Map debug_info = with_stage(_PROCESS_DEBUG_INFO(), "validate");
  std::shared_ptr<GstFrameSamplingProcessConfig> record;
  try {
    // A per-call record or mapping decides as a whole. An empty mapping gets the record default 1,
    // not the processor's default_target_fps.
    record = _coerce_process_config<GstFrameSamplingProcessConfig>(process_config);
  } catch (const vexo_core::TypeError&) {
    // A value of the wrong kind, such as a plain string or another processor's per-call record,
    // arrives as TypeError. It is reported with a next step listing the accepted forms.
    ex::MediaOperationConfigError error(
        {.component = "Frame sampling",
         .parameter = "process_config",
         .next_step = "Pass process_config as a GstFrameSamplingProcessConfig, a dict, or None.",
         .debug_info = debug_info});
    error.set_cause(std::current_exception());
    throw error;
  } catch (const vexo::records::ValidationError& e) {
    // Field errors, including an undeclared key like default_target_fps, keep the validation
    // detail in the message.
    auto error = ex::MediaOperationConfigError::from_validation_error(
        e, {.component = "Frame sampling",
            .subject = "process_config options",
            .default_parameter = "process_config",
            .debug_info = debug_info});
    error.set_cause(std::current_exception());
    throw error;
  }
  // No record comes back only when no per-call setting was given; then the processor's
  // default_target_fps decides.
  return record ? record->target_fps : config().default_target_fps;
}

// ---------------------------------------------------------------- process --

asio::awaitable<MediaValue> GstFrameSamplingProcessor::_process(MediaValue input, vexo::Kwargs kwargs) {
  const Value process_config = _process_config_keyword(kwargs);
  // The rate is resolved once, before any item is looked at. A bad process_config therefore fails
  // even for an empty list, and every item of a list uses the same rate.
  const std::int64_t target_fps = _resolve_target_fps(process_config);
  // Binds each item to the resolved rate through the two-argument _process_single; the lambda
  // holds `this` and the rate by value.
  SingleStep single = [this, target_fps](AttachmentPtr item) { return _process_single(std::move(item), target_fps); };
  co_return co_await _process_items(std::move(input), std::move(single));
}

bool GstFrameSamplingProcessor::_should_skip_processing(const vexo_inference::Attachment& attachment) const {
  // A missing MIME type is refused before the size is considered, so even a tiny attachment
  // without one raises.
  if (attachment.mime_type.empty()) {
    throw ex::MediaInputInvalidError(
        {.valid_input = "Provide a video attachment with a video MIME type such as video/mp4.",
         .debug_info = with_stage(_PROCESS_DEBUG_INFO(), "validate")});
  }
  const std::int64_t min_mb = config().min_size_mb;
  // A min_size_mb of 0 or less turns skipping off, including negative values that validation
  // accepts.
  if (min_mb <= 0) return false;
  constexpr std::int64_t kMiB = 1024 * 1024;
  const auto size = static_cast<std::int64_t>(attachment.data.data.size());
  // The first test keeps min_mb * kMiB from overflowing: any min_mb above max / 1048576 exceeds
  // every possible size, so the video counts as under. With min_mb 1, 1048575 bytes is skipped and
  // 1048576 is not.
  const bool under = min_mb > std::numeric_limits<std::int64_t>::max() / kMiB || size < min_mb * kMiB;
  if (!under) return false;
  // Logged only when skipping, e.g. "Video is under 1 MB, skipping processing."
  logger->info("Video is under " + std::to_string(min_mb) + " MB, skipping processing.");
  return true;
}

asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> GstFrameSamplingProcessor::_process_single(
    std::shared_ptr<vexo_inference::Attachment> attachment) {
  // The one-argument form uses the rate of a null process_config, i.e. the processor's
  // default_target_fps.
  const std::int64_t target_fps = _resolve_target_fps(Value());
  co_return co_await _process_single(std::move(attachment), target_fps);
}

asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> GstFrameSamplingProcessor::_process_single(
    std::shared_ptr<vexo_inference::Attachment> attachment, std::int64_t target_fps) {
  // The body takes the processor, attachment and rate as parameters rather than captures, so they
  // live in the coroutine frame that wrap_non_vexo_errors awaits.
  auto body = [](GstFrameSamplingProcessor* self, std::shared_ptr<vexo_inference::Attachment> source,
                 std::int64_t fps) -> asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> {
    // Writes the source bytes to a temporary file; its path and the planned output path are both
    // handed to cleanup below.
    InputTempfile input = co_await self->_write_input_tempfile(*source);
    const std::string planned = self->_planned_output_path(input);
    // output starts as the planned path, so cleanup has a path even when the pipeline throws
    // before reporting the one it wrote.
    std::string output = planned;
    std::shared_ptr<vexo_inference::Attachment> result;
    std::exception_ptr failure;
    try {
      // The pipeline reports the path it actually wrote, which may differ from the planned one;
      // that path is what gets read and cleaned.
      output = co_await self->_execute_pipeline(input.path, planned, fps);
      vexo::Bytes bytes;
      bool missing = false;
      try {
        bytes = co_await _read_output_file(output);
      } catch (const vexo_core::FileNotFoundError&) {
        missing = true;
      }
      // A missing output file is reported the same way as an empty one: a
      // MediaResultOperationError at stage "result", not a FileNotFoundError.
      if (missing || bytes.data.empty()) {
        throw ex::MediaResultOperationError(
            {.task = _TASK_NAME,
             .next_step = "Check that the selected video encoder is available and can write the video, or "
                          "pin a different video_encoder in the processor config.",
             .debug_info = with_stage(_PROCESS_DEBUG_INFO(), "result")});
      }
      // Logs both sizes in MiB, e.g. "Resampled video to 1 FPS. Size: 12.00 MB → 3.50 MB."
      self->logger->info("Resampled video to " + std::to_string(fps) + " FPS. Size: " +
                         megabytes(source->data.data.size()) + " MB \u2192 " + megabytes(bytes.data.size()) +
                         " MB.");
      // Source metadata is kept and "fps" and "status" are overwritten, so a source "status" of
      // "raw" becomes "downsampled".
      Map metadata = source->metadata;
      metadata.set("fps", fps);
      metadata.set("status", "downsampled");
      // The extension comes from the written path, not from the source: holiday.mkv sampled at 1
      // fps into an mp4 becomes 1fps_holiday.mp4.
      const std::string filename = std::to_string(fps) + "fps_" + source_file_stem(source->filename) +
                                   std::filesystem::path(output).extension().string();
      result = vexo_inference::Attachment::from_bytes(std::move(bytes), filename, std::move(metadata));
    } catch (...) {
      // Any exception is held so the temporary files are removed before it is rethrown.
      failure = std::current_exception();
    }
    // All three paths are passed; planned and output are often the same path.
    self->_cleanup({input.path, planned, output});
    if (failure) std::rethrow_exception(failure);
    co_return result;
  };
  auto guarded = body(this, std::move(attachment), target_fps);
  co_return co_await utils::wrap_non_vexo_errors(
      [](const std::exception& e) { return frame_sampling::_unexpected_error(e); }, std::move(guarded));
}

std::string GstFrameSamplingProcessor::_planned_output_path(const InputTempfile& input) const {
  // Uses the selected video encoder's container extension and falls back to mp4 when no encoder
  // info is available.
  return output_path_for(input, video_encoder_info() ? video_encoder_info()->extension : "mp4");
}

asio::awaitable<std::string> GstFrameSamplingProcessor::_execute_pipeline(std::string input_path,
                                                                          std::string output_path,
                                                                          std::int64_t target_fps) {
  std::string written;
  // The lambda captures `written` and both paths by reference, so the worker must finish before
  // this frame ends; the co_await on the next line keeps that order.
  std::function<void()> work = [this, &written, &input_path, &output_path, target_fps] {
    written = _run_pipeline_sync(input_path, output_path, target_fps);
  };
  co_await run_pipeline_in_worker(std::move(work));
  co_return written;
}

std::string GstFrameSamplingProcessor::_run_pipeline_sync(const std::string& input_path,
                                                          const std::string& output_path,
                                                          std::int64_t target_fps) {
  // Does not keep the source rate and forces target_fps. Video is always encoded, and audio is
  // passed through or re-encoded according to audio_passthrough.
  FileTranscodeOptions options{.name = "fps_converter",
                               .preserve_fps = false,
                               .target_fps = target_fps,
                               .video_mode = "encode",
                               .audio_mode = config().audio_passthrough ? "passthrough" : "reencode"};
  // A configured timeout is passed as an explicit override; without one a null override is passed.
  const TimeoutOverride timeout =
      config().timeout ? TimeoutOverride(Value(*config().timeout)) : TimeoutOverride::null();
  // Only the written path from the result pair is used.
  return _run_file_transcode(input_path, output_path, options, timeout).first;
}

void GstFrameSamplingProcessor::_run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek,
                                              const TimeoutOverride& timeout_override) {
  // With a seek window the base's loop runs unchanged; only the plain whole-file run uses the
  // single wait below.
  if (seek) {
    BaseGstreamerProcessor::_run_bus_loop(pipeline, seek, timeout_override);
    return;
  }
  // The timeout is counted in seconds, as the time-out message states.
  const std::int64_t timeout = _resolve_pipeline_timeout(timeout_override);
  // Builds the RuntimeError text from a bus error message, writing "None" where the error text or
  // the debug string is absent.
  auto bus_failure = [](GstMessage* message) {
    gst::ParsedError parsed = gst::parse_error(message);
    const std::string text = parsed.error && parsed.error->message ? parsed.error->message : "None";
    return vexo_core::RuntimeError("GStreamer pipeline failed: " + text + ". Debug: " +
                                   parsed.debug.value_or("None"));
  };
  // When PLAYING is refused the reason is already queued on the bus, so it is popped without
  // waiting. The pipeline goes to NULL before any of the throws that follow.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // A refused start leaves its reason on the bus; no need to wait for it.
    gst::Message pending = gst::pop_pending(pipeline, GST_MESSAGE_ERROR);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // The missing-track check runs before the generic failure, so it can raise its own error
    // first.
    _raise_if_track_missing(pending.get(), "video");
    if (pending) throw bus_failure(pending.get());
    // Reached when the start failed but no error was queued.
    throw vexo_core::RuntimeError("GStreamer pipeline failed: the pipeline could not be started. Debug: None");
  }
  // Waits once for the next message within the timeout; a null result means the limit passed.
  gst::Message message = gst::Message::adopt(_wait_for_bus_message(pipeline, timeout));
  // NULL is set after the wait on every outcome, which the tests check after a time-out and after
  // a bus error.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!message) {
    throw ex::MediaOperationTimeoutError(
        {.task = _TASK_NAME,
         .reason = "the video was not processed within the " + std::to_string(timeout) + "-second limit",
         .next_step = "Use a shorter video or increase timeout in the processor config.",
         .debug_info = with_stage(_PROCESS_DEBUG_INFO(), "process")});
  }
  _raise_if_track_missing(message.get(), "video");
  // Any other message ends the loop as a completed run.
  if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) throw bus_failure(message.get());
  logger->debug("Pipeline completed successfully (EOS received).");
}

// ------------------------------------------------------------ registration --

namespace frame_sampling_processor {

void register_gst_backend(MediaToolkitRegistry& registry) {
  // The GStreamer base classes are registered first. This class is then described with both bases
  // and marked as the family's default backend under _GST_BACKEND.
  register_gst_base_classes(registry);
  MediaToolkitClass cls = describe<GstFrameSamplingProcessor, BaseGstreamerProcessor, FrameSamplingProcessor>(
      "GstFrameSamplingProcessor", GST_FRAME_SAMPLING_PROCESSOR_MODULE);
  cls.BACKEND = std::string(_GST_BACKEND);
  cls.IS_DEFAULT = true;
  registry.define(std::move(cls));
}

}  // namespace frame_sampling_processor
}  // namespace vexo_multimodal::media_toolkit
