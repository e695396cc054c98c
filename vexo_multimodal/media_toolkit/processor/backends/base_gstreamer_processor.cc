/*
 * Runs media through GStreamer for the processor classes: it initializes GStreamer once and sends
 * its warnings to the module logger, validates the config and picks video and audio encoders from
 * format tables, builds file-to-file pipelines, and runs each one on its bus until it ends. A
 * pipeline is filesrc → decodebin → per-stream branches → muxer → filesink. Decodebin pads are
 * routed by caps on GStreamer's streaming threads, and bus errors become typed multimodal
 * exceptions carrying diagnostic context. Construction has two steps: the constructor sets up
 * GStreamer, and _complete_construction fills config_ and the encoder infos that the branch
 * builders and the run loop read. Runs made through run_pipeline_in_worker install a thread-local
 * RunControl, which lets the bus wait be cancelled. Temporary inputs and outputs live in a private
 * directory per call that _cleanup removes.
 */
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/gst/gst.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/backends/decoder_threads.h"
#include "vexo_multimodal/utils/gst_utils.h"
#include "vexo_multimodal/utils/native_logs.h"

namespace vexo_multimodal::media_toolkit {

namespace gst = vexo::gst;
namespace ex = vexo_multimodal::exceptions;
using vexo::Kwargs;
using vexo::Map;
using vexo::Value;

namespace {

// Wraps the text in single quotes for log and error messages. A quote inside the text is not
// escaped.
std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

// The logger is a function-local static, fetched once on first use. C++ makes that initialization
// thread-safe, which matters because both forwarding callbacks below run on GStreamer's own
// threads.
const std::shared_ptr<vexo_core::Logger>& gstreamer_logger() {
  static const std::shared_ptr<vexo_core::Logger> logger = vexo_core::LoggerManager().get_logger(
      "vexo_multimodal.media_toolkit.processor.backends.base_gstreamer_processor");
  return logger;
}

// Debug-log callback installed by route_gstreamer_messages. GstDebugLevel rises with verbosity, so
// every level above WARNING is dropped here. ERROR is forwarded as an error and WARNING as a
// warning. A null message text is forwarded as an empty string.
void forward_gstreamer_debug(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar*,
                             gint, GObject*, GstDebugMessage* message, gpointer) {
  if (level > GST_LEVEL_WARNING) return;
  const gchar* text = gst_debug_message_get(message);
  utils::native_logs::forward(*gstreamer_logger(), level == GST_LEVEL_ERROR,
                              text != nullptr ? text : "");
}

// GLib log handler for the "GStreamer" domain. Only the ERROR and CRITICAL flags make the message
// an error; WARNING, MESSAGE, INFO and DEBUG are forwarded as non-errors. A null message is
// forwarded as an empty string.
void forward_gstreamer_glib(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  utils::native_logs::forward(*gstreamer_logger(),
                              (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0,
                              message != nullptr ? message : "");
}

// GStreamer's warnings and errors (its debug log at WARNING and above, and
// its GLib messages) go to the processor module's logger instead of standard
// error. A GST_DEBUG setting keeps GStreamer's own output, for developers.
void route_gstreamer_messages() {
  // call_once makes this a one-time, process-wide setup even when several processors are
  // constructed at the same time on different threads. Every later call does nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    // The GLib handler is installed before the GST_DEBUG check. GLib messages of the GStreamer
    // domain therefore go to the logger whether or not GST_DEBUG is set.
    g_log_set_handler("GStreamer", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                      forward_gstreamer_glib, nullptr);
    // When GST_DEBUG is set, the default debug printer and the developer's threshold are left
    // exactly as they are.
    if (std::getenv("GST_DEBUG") != nullptr) return;
    // Replaces the default printer with the forwarder, so debug output no longer goes to standard
    // error.
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(forward_gstreamer_debug, nullptr, nullptr);
    // The threshold is raised only from NONE or ERROR up to WARNING. A threshold already at
    // WARNING or above is kept, and forward_gstreamer_debug still discards everything above
    // WARNING.
    if (gst_debug_get_default_threshold() < GST_LEVEL_WARNING) {
      gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    }
  });
}

// Diagnostic context for failures during configuration, such as encoder selection. process_context
// below builds the same keys for the processing stage. Both are copied into the debug_info of the
// errors thrown.
Kwargs build_context(std::string_view modality) {
  return Kwargs{{"operation", "media_toolkit.build"},
                {"stage", "configure"},
                {"modality", std::string(modality)},
                {"source_kind", "attachment"},
                {"backend", std::string(_GST_BACKEND)}};
}

Kwargs process_context(std::string_view modality) {
  return Kwargs{{"operation", "media_toolkit.process"},
                {"stage", "process"},
                {"modality", std::string(modality)},
                {"source_kind", "attachment"},
                {"backend", std::string(_GST_BACKEND)}};
}

// Takes the context by value and returns a copy with the key set, so the caller's Kwargs is
// unchanged. Example: with(process_context(m), "stage", "decode") gives a context whose stage is
// "decode".
Kwargs with(Kwargs context, std::string key, Value value) {
  context.set(std::move(key), std::move(value));
  return context;
}

// The one cancellation request of a pipeline run in a worker: wakes the bus
// wait of the pipeline that is running, or stops the next one before it starts.
class RunControl {
 public:
  // Sets the flag and, when a pipeline is attached, posts the application message that wait_on_bus
  // treats as its wake-up. Both happen under the mutex, so a cancel cannot post to a pipeline
  // while attach or detach is swapping it.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (pipeline_) gst::post_application(pipeline_, kCancelMessage);
  }
  // The flag only ever goes from false to true; nothing in this class resets it.
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // Posts the cancel message again when cancel came before attach. That way a request made while
  // no pipeline was attached still wakes the new pipeline's bus. Attaching replaces a previous
  // pipeline without posting anything to it.
  void attach(GstElement* pipeline) {
    std::lock_guard lock(mutex_);
    pipeline_ = pipeline;
    if (cancelled_ && pipeline_) gst::post_application(pipeline_, kCancelMessage);
  }
  // After detach, cancel only sets the flag. The next attach, or the worker's own checks, then see
  // it.
  void detach() {
    std::lock_guard lock(mutex_);
    pipeline_ = nullptr;
  }
  // Structure name of the cancel application message; is_cancel_message matches on exactly this
  // name.
  static constexpr const char* kCancelMessage = "vexo-cancel";

 private:
  // mutable so that the const cancelled() can lock it.
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  // Not owned. It is borrowed between attach and detach, and the caller keeps the pipeline alive
  // for that time.
  GstElement* pipeline_ = nullptr;
};

// Set by the worker job of run_pipeline_in_worker for the length of that job, and null on every
// other thread. wait_on_bus and PipelineCancelWatch read it to find the current run's control.
thread_local RunControl* t_run_control = nullptr;
// The PipelineDeadline of this thread, if any.
thread_local std::optional<PipelineDeadline::Clock::time_point> t_deadline;

// Cancellation is reported as std::system_error with errc::operation_canceled. The same exception
// comes from the worker thread and from run_pipeline_in_worker itself, so callers can catch one
// type.
[[noreturn]] void throw_cancelled() {
  throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                          "GStreamer pipeline run cancelled");
}

// The messages that end a normal run: ERROR, EOS and APPLICATION. wait_on_bus adds APPLICATION
// again on its own, so callers that pass other types are still woken by a cancel.
GstMessageType bus_filter() {
  return static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION);
}

// Only an APPLICATION message whose structure carries the RunControl name counts as a cancel. Any
// other application message is not a cancel, and wait_on_bus simply waits on past it.
bool is_cancel_message(GstMessage* m) {
  if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_APPLICATION) return false;
  const GstStructure* s = gst_message_get_structure(m);
  return s && gst_structure_has_name(s, RunControl::kCancelMessage);
}

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Converts seconds to GStreamer nanoseconds for seek positions. The !(ns > 0) test also catches
// NaN, so NaN, zero and negative values all become 0. Values at or above the gint64 maximum
// saturate to it, because the seek call casts the result to gint64. Example: 2.5 s gives
// 2500000000 ns.
GstClockTime to_clock(double seconds) {
  const double ns = seconds * static_cast<double>(GST_SECOND);
  if (!(ns > 0)) return 0;
  if (ns >= static_cast<double>(std::numeric_limits<gint64>::max())) return std::numeric_limits<gint64>::max();
  return static_cast<GstClockTime>(ns);  // truncated toward zero
}

// Pads that decodebin exposes undecoded in "drop" mode (video) are exposed as
// they are, so nothing decodes a stream that is then thrown away.
constexpr int kAutoplugExpose = 2;  // GST_AUTOPLUG_SELECT_EXPOSE

}  // namespace

// Wildcard patterns that match every video and every audio MIME type. The vector is static, so the
// returned reference stays valid.
const std::vector<std::string>& BaseGstreamerProcessor::SUPPORTED_MIMETYPES() {
  static const std::vector<std::string> patterns{"video/*", "audio/*"};
  return patterns;
}

// Registers the class under its display name and module path, with MediaToolkit as its base.
void register_gst_base_classes(MediaToolkitRegistry& registry) {
  registry.define(describe<BaseGstreamerProcessor, MediaToolkit>(
      "BaseGstreamerProcessor", "vexo_multimodal.media_toolkit.processor.backends.base_gstreamer_processor"));
}

// ---------------------------------------------------------- construction --

BaseGstreamerProcessor::~BaseGstreamerProcessor() = default;

// Derived only from the enable flags. Both flags give "mixed" and video alone gives "video". Every
// other case gives "audio", including the case where neither flag is set.
std::string BaseGstreamerProcessor::modality_label() const {
  if (options_.enable_video && options_.enable_audio) return "mixed";
  if (options_.enable_video) return "video";
  return "audio";
}

// Fails at once with gst_unavailable_error when GStreamer support is absent. Otherwise, the
// optional conda plugin-path setup, GStreamer initialization and message routing run in one try
// block, and any failure there becomes MediaBackendUnavailableError chained to the original error.
// Config and encoders are not set here; _complete_construction does that.
BaseGstreamerProcessor::BaseGstreamerProcessor(Options options) : options_(std::move(options)) {
  if (!GST_AVAILABLE) throw gst_unavailable_error(modality_label());
  // Only the value "true", compared case-insensitively, triggers plugin-path configuration. An
  // unset variable reads as "false", and any other value is ignored. Surrounding spaces are not
  // stripped.
  const char* env = std::getenv("VEXO_CONFIGURE_CONDA_GST");
  const std::string value = env ? env : "false";
  logger->info("VEXO_CONFIGURE_CONDA_GST is set to: " + value);
  // The failure is kept as an exception_ptr so the typed error below can carry it both as its
  // cause and in its debug info.
  std::exception_ptr failure;
  try {
    if (vexo::pytext::lower(value) == "true") utils::configure_gst_plugin_path();
    std::string reason;
    // ensure_initialized reports why it failed through the out parameter. That reason becomes a
    // RuntimeError so it reaches the same handler as other setup failures.
    if (!gst::ensure_initialized(&reason)) throw vexo_core::RuntimeError(reason);
    route_gstreamer_messages();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Unlike build_context, this context has no modality key.
    Kwargs ctx{{"operation", "media_toolkit.build"},
               {"stage", "configure"},
               {"backend", std::string(_GST_BACKEND)}};
    vexo_core::raise_from(
        ex::MediaBackendUnavailableError(
            {.backend = std::string(_GST_BACKEND),
             .next_step = "Check the GStreamer installation and plugin path, then retry or select "
                          "another backend.",
             .debug_info = ex::exception_debug_info(failure, ctx)}),
        failure);
  }
}

// Coerces options_.config into config_, then selects an encoder for each enabled modality. Only
// TypeError and ValueError from coercion are wrapped as ComponentConfigError; any other exception
// passes through unchanged.
void BaseGstreamerProcessor::_complete_construction() {
  std::exception_ptr failure;
  try {
    config_ = _coerce_config(options_.config);
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  } catch (const vexo_core::ValueError&) {  // a ValidationError among them
    failure = std::current_exception();
  }
  if (failure) {
    Kwargs ctx{{"operation", "media_toolkit.build"},
               {"stage", "configure"},
               {"backend", std::string(_GST_BACKEND)}};
    vexo_core::raise_from(
        ex::ComponentConfigError({.component = "GStreamer processor",
                                  .parameter = "config",
                                  .next_step = "Check the constructor config fields and value "
                                               "types, then retry.",
                                  .debug_info = ex::exception_debug_info(failure, ctx)}),
        failure);
  }
  // The encoder infos are cleared first, so a repeated call with a modality now disabled leaves no
  // stale selection. Video is selected before audio because _select_audio_encoder reads
  // video_encoder_info_.
  video_encoder_info_.reset();
  audio_encoder_info_.reset();
  try {
    if (options_.enable_video) video_encoder_info_ = _select_video_encoder();
    if (options_.enable_audio) audio_encoder_info_ = _select_audio_encoder();
  } catch (const ex::MultimodalError&) {
    throw;
  } catch (const vexo_core::ValueError&) {
    failure = std::current_exception();
  }
  if (failure) {
    vexo_core::raise_from(
        ex::ComponentConfigError(
            {.component = "GStreamer processor",
             .parameter = "encoder or output format",
             .next_step = "Choose a supported output format and compatible encoder, then retry.",
             .debug_info = ex::exception_debug_info(failure, build_context(modality_label()))}),
        failure);
  }
}

// The model _coerce_config validates against.
ConfigModel BaseGstreamerProcessor::config_model() const { return config_model_of<GstBaseConfig>(); }

// A null config validates an empty map, so every field takes its model default. A map is validated
// as given. Anything else must cast to the model's record type; if it cannot, a TypeError names
// the model and the actual type.
std::shared_ptr<GstBaseConfig> BaseGstreamerProcessor::_coerce_config(const Value& config) const {
  const ConfigModel model = config_model();
  if (config.is_null()) return model.validate(Value(Map{}));
  if (config.is_map()) return model.validate(config);
  if (auto record = model.cast(config)) return record;
  throw vexo_core::TypeError("config must be a " + model.name + ", dict, or None; got " +
                             config.type_name() + ".");
}

// -------------------------------------------------------------- selection --

EncoderFormatInfo BaseGstreamerProcessor::_select_video_encoder() {
  // Video selection does not pass the explicit check_muxer=true that audio selection passes.
  return _select_encoder(_VIDEO_FORMAT_MAP, config().video_encoder, "video");
}

EncoderFormatInfo BaseGstreamerProcessor::_select_audio_encoder() {
  // Points at the full table unless the narrowed copy below replaces it. narrowed must outlive the
  // _select_encoder call that reads it through table.
  const FormatMap* table = &_AUDIO_FORMAT_MAP;
  FormatMap narrowed;
  // With a video muxer in the same file, an audio encoder whose output that
  // muxer cannot take (wavenc into mp4mux) is never chosen automatically.
  if (video_encoder_info_ && !(config().audio_encoder && !config().audio_encoder->empty())) {
    // Rows whose muxer equals their encoder write their own container. They are dropped only for
    // automatic choice, so a pinned encoder is still matched against the full table.
    for (const FormatRow& row : _AUDIO_FORMAT_MAP)
      if (row.muxer != row.encoder) narrowed.push_back(row);
    table = &narrowed;
  }
  // Audio passes check_muxer=true, so a chosen row's separate muxer must also be installed. This
  // holds even when the audio will go into the video's muxer.
  EncoderFormatInfo info = _select_encoder(*table, config().audio_encoder, "audio", true);
  // Catches the pinned case that the narrowing skips. An own-container encoder pinned next to a
  // video encoder is refused with ValueError, which _complete_construction turns into
  // ComponentConfigError.
  if (video_encoder_info_ && info.muxer == info.encoder) {
    throw vexo_core::ValueError("Pinned audio encoder " + in_quotes(info.encoder) +
                                " writes its own container and cannot go into the video muxer " +
                                in_quotes(video_encoder_info_->muxer) + ".");
  }
  return info;
}

// With a non-empty pin, the trimmed, lowercased pin is matched against each row's lowercased
// encoder name. The first matching row must be installed, along with its muxer when check_muxer is
// set, and it skips the runtime usability check. Without a pin, the first row in table order that
// is installed, runtime-usable and has its muxer wins, so table order is priority order. If
// nothing qualifies, MediaBackendUnavailableError is thrown with a hint built from the table.
EncoderFormatInfo BaseGstreamerProcessor::_select_encoder(const FormatMap& format_map,
                                                          const std::optional<std::string>& pinned,
                                                          std::string_view label, bool check_muxer) {
  const std::string lab(label);
  // Builds the error but does not throw it; each caller throws the result. The message becomes the
  // described RuntimeError inside debug_info, and a component, when given, adds a "component" key
  // to the context.
  auto unavailable = [&](std::string next_step, std::string message,
                         std::optional<std::string> component) -> ex::MediaBackendUnavailableError {
    vexo_core::RuntimeError described(std::move(message));
    Kwargs ctx = build_context(lab);
    if (component) ctx.set("component", *component);
    return ex::MediaBackendUnavailableError({.backend = std::string(_GST_BACKEND),
                                             .next_step = std::move(next_step),
                                             .debug_info = ex::exception_debug_info(described, ctx)});
  };
  // An empty pin string counts as no pin and leads to automatic choice.
  if (pinned && !pinned->empty()) {
    const std::string normalized = vexo::pytext::lower(vexo::pytext::strip(*pinned));
    for (const FormatRow& row : format_map) {
      if (vexo::pytext::lower(row.encoder) != normalized) continue;
      if (!_is_element_available(row.encoder)) {
        throw unavailable("Install the " + lab + " encoder plugin " + row.encoder +
                              ", or select an installed encoder.",
                          "GStreamer encoder " + in_quotes(row.encoder) + " is unavailable.", row.encoder);
      }
      if (check_muxer && row.muxer != row.encoder && !_is_element_available(row.muxer)) {
        throw unavailable("Install muxer " + row.muxer + " for " + row.encoder +
                              ", or select another encoder.",
                          "GStreamer muxer " + in_quotes(row.muxer) + " for encoder " +
                              in_quotes(row.encoder) + " is unavailable.",
                          row.encoder + " + " + row.muxer);
      }
      logger->info("Using pinned " + lab + " encoder: " + in_quotes(row.encoder));
      return {row.encoder, row.muxer, row.extension, row.mime};
    }
    // A pin that matches no row is checked against the installed factories using the raw,
    // unnormalized text. If it is not installed, it is reported as unavailable. If it is installed
    // but has no row, a ValueError lists the table's encoders in order.
    if (!_is_element_available(*pinned)) {
      throw unavailable("Install the configured " + lab + " encoder plugin, or select an installed encoder.",
                        "Configured " + lab + " encoder " + vexo::pytext::repr_str(*pinned) +
                            " is unavailable.",
                        *pinned);
    }
    std::string keys = "[";
    for (std::size_t i = 0; i < format_map.size(); ++i)
      keys += (i ? ", " : "") + vexo::pytext::repr_str(format_map[i].encoder);
    keys += "]";
    throw vexo_core::ValueError("Pinned " + lab + " encoder " + vexo::pytext::repr_str(*pinned) +
                                " has no known format mapping. Available encoders: " + keys);
  }
  for (const FormatRow& row : format_map) {
    if (!_is_element_available(row.encoder)) continue;
    // Only automatic choice runs this check. A registered encoder that cannot reach READY, for
    // example hardware without its device, is passed over for the next row.
    if (!_is_encoder_runtime_usable(row.encoder)) {
      logger->debug("Encoder " + in_quotes(row.encoder) +
                     " is registered but failed the runtime usability check (hardware may be "
                     "unavailable), skipping.");
      continue;
    }
    // The same muxer rule as the pinned path. Own-container rows, where muxer equals encoder, need
    // no separate muxer.
    if (check_muxer && row.muxer != row.encoder && !_is_element_available(row.muxer)) {
      logger->debug("Encoder " + in_quotes(row.encoder) + " available but muxer " + in_quotes(row.muxer) +
                     " is not, skipping.");
      continue;
    }
    logger->info("Auto-selected " + lab + " encoder: " + in_quotes(row.encoder));
    return {row.encoder, row.muxer, row.extension, row.mime};
  }
  std::string next_step;
  // The audio hint lists every combination with its extension. A row with encoder e, muxer m and
  // extension x reads "e + m (.x)"; an own-container row reads "e (.x)".
  if (lab == "audio") {
    std::string choices;
    for (std::size_t i = 0; i < format_map.size(); ++i) {
      const FormatRow& r = format_map[i];
      choices += (i ? ", " : "") + (r.muxer == r.encoder ? r.encoder : r.encoder + " + " + r.muxer) +
                 " (." + r.extension + ")";
    }
    next_step = "Install one of the supported audio encoder/muxer combinations, or select another "
                "backend. Compatible choices: " + choices + ".";
  } else {
    // For any other label, the hint lists only the encoder names.
    std::string keys;
    for (std::size_t i = 0; i < format_map.size(); ++i) keys += (i ? ", " : "") + format_map[i].encoder;
    next_step = "Install a supported " + lab + " encoder and muxer plugin, or select another backend. "
                "Checked: " + keys + ".";
  }
  throw unavailable(next_step, "No usable " + lab + " encoder and muxer combination was found.",
                    std::nullopt);
}

// True when a factory of that name is registered. It says nothing about whether the element can
// open its device; _is_encoder_runtime_usable checks that.
bool BaseGstreamerProcessor::_is_element_available(std::string_view name) const {
  return gst::has_element_factory(name);
}

// Instantiates the encoder and tries to set it to READY, the first state in which an element
// acquires its resources. Any result other than FAILURE counts as usable. The element is set back
// to NULL before it is released. A factory that yields nothing, or an exception, counts as
// unusable; only the exception is logged.
bool BaseGstreamerProcessor::_is_encoder_runtime_usable(std::string_view encoder_name) const {
  try {
    gst::Element e = gst::make(encoder_name);
    if (!e) return false;
    const GstStateChangeReturn ret = gst_element_set_state(e.get(), GST_STATE_READY);
    gst_element_set_state(e.get(), GST_STATE_NULL);
    return ret != GST_STATE_CHANGE_FAILURE;
  } catch (const std::exception&) {
    logger->warning("Encoder " + in_quotes(encoder_name) + " failed its runtime usability check.");
    return false;
  }
}

// Returns the first installed candidate in the given order. It returns an empty string when none
// is installed or the list is empty, so callers must treat "" as not found.
std::string BaseGstreamerProcessor::_select_best_element(const std::vector<std::string>& candidates) const {
  for (const std::string& c : candidates)
    if (_is_element_available(c)) return c;
  return "";
}

// With no video encoder selected, it returns mp4mux and the path unchanged. Otherwise it returns
// the encoder's muxer, and a path ending in .mp4 takes the encoder's extension: out.mp4 with
// extension mkv becomes out.mkv. A path with any other suffix is kept. The returned pointer
// carries the wrapper's reference and is null when the factory is missing.
std::pair<GstElement*, std::string> BaseGstreamerProcessor::_make_muxer_and_output_path(
    std::string output_path) {
  if (!video_encoder_info_) return {gst::make("mp4mux", "mux").release(), std::move(output_path)};
  gst::Element mux = gst::make(video_encoder_info_->muxer, "mux");
  if (video_encoder_info_->extension != "mp4") {
    // Only the final suffix: a folder named clips.mp4 keeps its name.
    std::filesystem::path p(output_path);
    if (p.extension() == ".mp4") output_path = p.replace_extension("." + video_encoder_info_->extension).string();
  }
  return {mux.release(), std::move(output_path)};
}

// ---------------------------------------------------------------- process --

asio::awaitable<MediaValue> BaseGstreamerProcessor::_process(MediaValue input, vexo::Kwargs) {
  // The keyword arguments are ignored here. Each attachment that is not skipped goes through
  // _process_single.
  SingleStep single = [this](AttachmentPtr item) { return _process_single(std::move(item)); };
  co_return co_await _process_items(std::move(input), std::move(single));
}

// A list input keeps its order and length. A skipped item is passed through as the same pointer,
// and every other item is replaced by the awaited result of single. A single attachment follows
// the same rule.
asio::awaitable<MediaValue> BaseGstreamerProcessor::_process_items(MediaValue input, SingleStep single) {
  if (auto* list = std::get_if<std::vector<AttachmentPtr>>(&input)) {
    std::vector<AttachmentPtr> out;
    out.reserve(list->size());
    for (AttachmentPtr& item : *list) {
      if (_should_skip_processing(*item)) {
        out.push_back(item);
      } else {
        // Items are awaited one at a time, so the attachments of one list never run in parallel.
        out.push_back(co_await single(item));
      }
    }
    co_return MediaValue(std::move(out));
  }
  AttachmentPtr one = std::get<AttachmentPtr>(std::move(input));
  if (_should_skip_processing(*one)) co_return MediaValue(one);
  co_return MediaValue(co_await single(std::move(one)));
}

// Accepts only the process_config keyword. Any other key throws a Python-style TypeError that
// names the class and the key. When the keyword is absent, the result is a null Value.
Value BaseGstreamerProcessor::_process_config_keyword(const vexo::Kwargs& kwargs) const {
  Value process_config;
  for (const auto& [key, value] : kwargs) {
    if (key != "process_config") {
      throw vexo_core::TypeError(class_name() + "._process() got an unexpected keyword argument '" + key + "'");
    }
    process_config = value;
  }
  return process_config;
}

// Base rule: no attachment is skipped.
bool BaseGstreamerProcessor::_should_skip_processing(const vexo_inference::Attachment&) const {
  return false;
}

// -------------------------------------------------------------- run loop --

std::int64_t BaseGstreamerProcessor::_resolve_pipeline_timeout(const TimeoutOverride& timeout_override) const {
  // An unset override falls back to config_->timeout. An override that holds a value replaces it.
  // An override that is set but empty leaves configured null, so the default applies with a
  // warning. True means 1 second and false falls to the default. A positive int is used as it is;
  // zero, negatives, null and other types all give DEFAULT_TIMEOUT_SECONDS with a warning.
  Value configured;
  if (timeout_override.is_unset()) {
    if (config_->timeout) configured = Value(*config_->timeout);
  } else if (timeout_override.has_value()) {
    configured = *timeout_override;
  }
  // The bool test comes before the int test, so true is read as 1 second rather than going through
  // the int branch.
  if (configured.is_bool()) {
    if (configured.as_bool()) return 1;
  } else if (configured.is_int() && configured.as_int() > 0) {
    return configured.as_int();
  }
  logger->warning("Invalid timeout value in GStreamer pipeline GstBaseConfig.timeout (" +
                   vexo::repr(configured) + "); using default of " +
                   std::to_string(DEFAULT_TIMEOUT_SECONDS) + " seconds.");
  return DEFAULT_TIMEOUT_SECONDS;
}

// Sets the pipeline to NULL and never throws. A null pipeline, or any exception raised while
// stopping, is logged as a warning instead. That lets every cleanup path, including StopOnExit's
// destructor, call it.
void BaseGstreamerProcessor::_stop_pipeline(GstElement* pipeline) const {
  try {
    if (!pipeline) throw vexo_core::RuntimeError("no pipeline");
    gst_element_set_state(pipeline, GST_STATE_NULL);
  } catch (const std::exception& e) {
    const Map d = ex::safe_exception_diagnostics(std::current_exception());
    logger->warning("Could not stop GStreamer pipeline " + in_quotes(gst::name_of(pipeline)) +
                     " during cleanup (" + d.get("error_type", Value("")).as_string() + ": " +
                     d.get("original_message", Value("")).as_string() + ").");
  }
}

namespace {

// The one bus wait of every pipeline run: the first message of `types` (a new
// reference), or null once `timeout_seconds` or the thread's PipelineDeadline
// has passed. The cancellation wake-up of the run calls `stop` and throws.
GstMessage* wait_on_bus(GstElement* pipeline, std::int64_t timeout_seconds, GstMessageType types,
                        const std::function<void()>& stop) {
  // The thread's RunControl exists only inside run_pipeline_in_worker. Anywhere else, this wait
  // cannot be cancelled.
  RunControl* control = t_run_control;
  // The guard detaches on every way out: a returned message, a timeout or the cancel throw. A
  // later cancel therefore never posts to a pipeline that nobody is waiting on.
  struct Detach {
    RunControl* c;
    ~Detach() {
      if (c) c->detach();
    }
  } detach{control};
  if (control) {
    // A cancellation that came before this wait (before the pipeline was
    // even built) ends the run here, ahead of whatever the bus holds.
    control->attach(pipeline);
    if (control->cancelled()) {
      stop();
      throw_cancelled();
    }
  }
  // timeout x SECOND, clamped to what the clock can hold.
  const GstClockTime max_seconds = (GST_CLOCK_TIME_NONE - 1) / GST_SECOND;
  const GstClockTime seconds = timeout_seconds <= 0 ? 0 : static_cast<GstClockTime>(timeout_seconds);
  const GstClockTime wait = (seconds > max_seconds ? max_seconds : seconds) * GST_SECOND;
  // The deadline is in monotonic microseconds (wait / 1000). It is capped at G_MAXINT64 / 2 so
  // that adding the current time cannot overflow.
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(std::min<GstClockTime>(wait / 1000, G_MAXINT64 / 2));
  // A PipelineDeadline on this thread can only bring the deadline earlier, never later. Example: a
  // 30 s timeout with 10 s left on the outer deadline waits at most 10 s.
  if (const auto left = PipelineDeadline::time_left()) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*left).count();
    deadline = std::min<gint64>(deadline, g_get_monotonic_time() + us);
  }
  // The remaining time is recomputed from the fixed deadline on every pass. Application messages
  // that are not the cancel therefore do not lengthen the total wait.
  for (;;) {
    const gint64 now = g_get_monotonic_time();
    // Converts microseconds back to the nanoseconds that timed_pop expects.
    const GstClockTime left = now >= deadline ? 0 : static_cast<GstClockTime>(deadline - now) * 1000;
    // APPLICATION is always added, so the cancel wake-up gets through whatever types the caller
    // asked for.
    gst::Message msg = gst::timed_pop(pipeline, left, static_cast<GstMessageType>(types | GST_MESSAGE_APPLICATION));
    // Null means the deadline passed with no matching message, and every caller treats it as a
    // timeout.
    if (!msg) return nullptr;
    // The caller receives the message as a reference it owns.
    if (GST_MESSAGE_TYPE(msg.get()) != GST_MESSAGE_APPLICATION) return msg.release();
    // Any other application message is released and the wait continues.
    if (is_cancel_message(msg.get())) {
      stop();
      throw_cancelled();
    }
  }
}

}  // namespace

// Waits with the run filter. On cancellation, the pipeline is stopped before the throw.
GstMessage* BaseGstreamerProcessor::_wait_for_bus_message(GstElement* pipeline,
                                                          std::int64_t timeout_seconds) const {
  return wait_on_bus(pipeline, timeout_seconds, bus_filter(), [&] { _stop_pipeline(pipeline); });
}

// Moves the pipeline to PAUSED so it prerolls before a seek. It returns FAILURE with *error set to
// any ERROR queued on the bus, which may be null. It returns SUCCESS when the change completes at
// once, including NO_PREROLL, or when ASYNC_DONE arrives. It returns ASYNC when the time limit
// passed first. An ERROR during the wait comes back through *error as a reference the caller owns.
int BaseGstreamerProcessor::_preroll(GstElement* pipeline, std::int64_t timeout_seconds, GstMessage** error) const {
  *error = nullptr;
  const GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (ret == GST_STATE_CHANGE_FAILURE) {
    *error = gst::pop_pending(pipeline, GST_MESSAGE_ERROR).release();
    return GST_STATE_CHANGE_FAILURE;
  }
  if (ret != GST_STATE_CHANGE_ASYNC) return GST_STATE_CHANGE_SUCCESS;
  gst::Message msg = gst::Message::adopt(
      wait_on_bus(pipeline, timeout_seconds, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR),
                  [&] { _stop_pipeline(pipeline); }));
  // Null from the wait is the timeout case, and the caller reports it as a timeout.
  if (!msg) return GST_STATE_CHANGE_ASYNC;
  if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ASYNC_DONE) return GST_STATE_CHANGE_SUCCESS;
  *error = msg.release();
  return GST_STATE_CHANGE_FAILURE;
}

PipelineDeadline::Clock::time_point PipelineDeadline::from_now(std::int64_t seconds) {
  // Saturated at a century, which the clock's nanoseconds hold past now();
  // a negative count is a deadline already passed.
  const auto limit = vexo::duration::from_seconds(static_cast<double>(seconds)).value_or(std::chrono::milliseconds(0));
  return Clock::now() + limit;
}

// Saves the thread's previous deadline and installs the new one only if it is earlier, so an inner
// deadline never outlasts an outer one. The destructor restores the saved value. Instances must
// therefore be destroyed on the thread that made them, in reverse order.
PipelineDeadline::PipelineDeadline(Clock::time_point at) : outer_(t_deadline) {
  if (!t_deadline || at < *t_deadline) t_deadline = at;
}

PipelineDeadline::~PipelineDeadline() { t_deadline = outer_; }

// No value when the thread has no deadline. Zero once the deadline has passed, never a negative
// duration.
std::optional<PipelineDeadline::Clock::duration> PipelineDeadline::time_left() {
  if (!t_deadline) return std::nullopt;
  const auto now = Clock::now();
  return *t_deadline > now ? *t_deadline - now : Clock::duration::zero();
}

void BaseGstreamerProcessor::_run_bus_loop(GstElement* pipeline,
                                           std::optional<std::pair<double, double>> seek,
                                           const TimeoutOverride& timeout_override) {
  // Runs a built pipeline to its end. The timeout is resolved once and covers preroll, seek and
  // playback together through the PipelineDeadline below. Without a seek, the pipeline goes
  // straight to PLAYING. With a seek, it prerolls to PAUSED, applies a flushing, accurate seek and
  // then plays. Every outcome, including timeout, error and cancel, stops the pipeline before
  // leaving.
  const std::int64_t timeout = _resolve_pipeline_timeout(timeout_override);
  // The modality comes from which encoders were selected, not from this run's options. With both
  // encoders selected, an audio-only run is still labelled "mixed".
  const std::string modality = audio_encoder_info_ && video_encoder_info_ ? "mixed"
                               : audio_encoder_info_                       ? "audio"
                               : video_encoder_info_                       ? "video"
                                                                           : "unknown";
  const Kwargs context = process_context(modality);

  // Always throws MediaOperationFailedError. The debug info is taken from the cause when there is
  // one, and from the described error otherwise.
  auto not_ready = [&](std::exception_ptr cause, const std::exception& described) {
    ex::MediaOperationFailedError error(
        {.task = std::string(_MEDIA_TASK),
         .reason = "the pipeline did not enter a ready state",
         .next_step = "Check the GStreamer plugins and pipeline settings, then retry.",
         .debug_info = cause ? ex::exception_debug_info(cause, context)
                             : ex::exception_debug_info(described, context)});
    if (cause) error.set_cause(cause);
    throw error;
  };

  // A pending ERROR explains a refused start better than the start itself.
  auto start_failed = [&]() {
    gst::Message pending = gst::pop_pending(pipeline, GST_MESSAGE_ERROR);
    _stop_pipeline(pipeline);
    if (pending) {
      gst::ParsedError parsed = gst::parse_error(pending.get());
      // _raise_pipeline_error never returns, so not_ready below is reached only when no ERROR was
      // queued.
      _raise_pipeline_error(pending.get(), parsed.error.get(), parsed.debug, modality);
    }
    vexo_core::RuntimeError described("GStreamer reported a failure while moving the pipeline to READY.");
    not_ready(nullptr, described);
  };

  // When there was a seek, the reason names its window. Example: seek (1.5, 4) adds " while
  // clipping [1.500s – 4.000s]".
  auto timed_out = [&] {
    _stop_pipeline(pipeline);
    const std::string suffix = seek ? " while clipping [" + three_decimals(seek->first) + "s \u2013 " +
                                          three_decimals(seek->second) + "s]"
                                    : "";
    vexo_core::TimeoutError described("GStreamer pipeline timed out after " + std::to_string(timeout) +
                                      " seconds.");
    throw ex::MediaOperationTimeoutError(
        {.task = std::string(_MEDIA_TASK),
         .reason = "the pipeline did not finish within " + std::to_string(timeout) + " seconds" + suffix,
         .next_step = "Try a shorter media file or increase the configured timeout, then retry.",
         .debug_info = ex::exception_debug_info(described, context)});
  };

  // The preroll and the run share the time limit.
  const PipelineDeadline limit(PipelineDeadline::from_now(timeout));
  // Without a seek, the pipeline goes straight to PLAYING, and a FAILURE there is reported through
  // start_failed.
  if (!seek) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) start_failed();
  } else {
    const auto [start, end] = *seek;
    GstMessage* raw_error = nullptr;
    // The preroll error is adopted only so its reference is released. A FAILURE is reported with
    // the generic not-ready error.
    const int ret = _preroll(pipeline, timeout, &raw_error);
    gst::Message preroll_error = gst::Message::adopt(raw_error);
    // ASYNC from _preroll means the time limit passed before ASYNC_DONE, so it is reported as a
    // timeout.
    if (ret == GST_STATE_CHANGE_ASYNC) timed_out();
    if (ret == GST_STATE_CHANGE_FAILURE) {
      _stop_pipeline(pipeline);
      vexo_core::RuntimeError described("GStreamer reported a failure while moving the pipeline to READY.");
      not_ready(nullptr, described);
    }
    // FLUSH discards what prerolled, and ACCURATE starts exactly at start rather than at a nearby
    // keyframe. Both positions are absolute (SEEK_TYPE_SET), so playback stops at end and then
    // posts EOS. Example: seek (2.0, 5.0) selects 2000000000 to 5000000000 ns.
    const bool seek_ok = gst_element_seek(
        pipeline, 1.0, GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
        static_cast<gint64>(to_clock(start)), GST_SEEK_TYPE_SET, static_cast<gint64>(to_clock(end)));
    if (!seek_ok) {
      _stop_pipeline(pipeline);
      vexo_core::RuntimeError described("GStreamer rejected the requested seek range " +
                                        three_decimals(start) + "s to " + three_decimals(end) + "s.");
      throw ex::MediaOperationFailedError(
          {.task = std::string(_MEDIA_TASK),
           .reason = "the requested time range could not be selected",
           .next_step = "Check that the requested time range exists in the media, then retry.",
           .debug_info = ex::exception_debug_info(described, context)});
    }
    logger->debug("Seek applied: [" + three_decimals(start) + "s \u2013 " + three_decimals(end) +
                   "s]. Starting playback.");
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) start_failed();
  }

  // The single wait for the end of the run. Null is a timeout, and ERROR goes to
  // _raise_pipeline_error. Anything else is EOS, because the filter passes only EOS and ERROR
  // here; application messages are consumed inside the wait.
  gst::Message msg = gst::Message::adopt(_wait_for_bus_message(pipeline, timeout));
  if (!msg) timed_out();
  if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
    gst::ParsedError parsed = gst::parse_error(msg.get());
    _stop_pipeline(pipeline);
    _raise_pipeline_error(msg.get(), parsed.error.get(), parsed.debug, modality);
  }
  logger->debug("Pipeline completed successfully (EOS received).");
  _stop_pipeline(pipeline);
}

// Never returns. The checks run in order: a missing track gives MediaTrackMissingError; an error
// from filesrc means the temporary input was unreadable; a missing codec means the backend is
// unavailable; stream type, decode, demux and format errors mean invalid input. Anything else is a
// failed operation naming the source element, and the element is called an encoder when it is one
// of the selected encoders. Every error after the track check carries a RuntimeError built from
// the GError message and debug text as its cause.
void BaseGstreamerProcessor::_raise_pipeline_error(GstMessage* message, const GError* error,
                                                   const std::optional<std::string>& debug,
                                                   std::string_view modality) const {
  _raise_if_track_missing(message, modality);
  // Python-style "None" stands in for a missing message. A message "x" with no debug text reads
  // "x. Debug: None".
  const std::string text = error && error->message ? error->message : "None";
  // The cause is described as the error it is, never raised: no traceback.
  const vexo_core::RuntimeError described(text + ". Debug: " + debug.value_or("None"));
  const auto cause = std::make_exception_ptr(described);
  std::optional<std::string> factory;
  try {
    // Any failure of the lookup leaves the factory unknown. The error is then attributed to an
    // unidentified element with no component key.
    factory = gst::factory_name_of(message ? GST_MESSAGE_SRC(message) : nullptr);
  } catch (...) {
    factory.reset();
  }
  Kwargs diag = process_context(modality);
  if (factory && !factory->empty()) diag.set("component", *factory);
  // A generic lambda, so each exception type keeps its static type when thrown. The shared cause
  // is attached just before the throw.
  auto raise = [&](auto error_object) {
    error_object.set_cause(cause);
    throw error_object;
  };
  // Checked before the stream-error codes, so a filesrc error of any domain is reported as a
  // temporary-input read failure.
  if (factory && *factory == "filesrc") {
    diag.set("stage", "temporary_input_read");
    raise(ex::MediaOperationFailedError(
        {.task = std::string(_MEDIA_TASK),
         .reason = "the temporary input file could not be read by the media pipeline",
         .next_step = "Check temporary storage permissions and available disk space, then retry.",
         .debug_info = ex::exception_debug_info(described, diag)}));
  }
  bool missing_codec = false, invalid_media = false;
  if (error) {
    // Only the STREAM error domain is classified here. Core, resource and library errors from
    // elements other than filesrc fall through to the generic failure.
    const GQuark domain = GST_STREAM_ERROR;
    missing_codec = g_error_matches(error, domain, GST_STREAM_ERROR_CODEC_NOT_FOUND);
    for (int code : {GST_STREAM_ERROR_TYPE_NOT_FOUND, GST_STREAM_ERROR_WRONG_TYPE, GST_STREAM_ERROR_DECODE,
                     GST_STREAM_ERROR_DEMUX, GST_STREAM_ERROR_FORMAT}) {
      if (g_error_matches(error, domain, code)) {
        invalid_media = true;
        break;
      }
    }
  }
  if (missing_codec) {
    raise(ex::MediaBackendUnavailableError(
        {.backend = std::string(_GST_BACKEND),
         .next_step = "Install a decoder for this media format or select another backend.",
         .debug_info = ex::exception_debug_info(described, diag)}));
  }
  if (invalid_media) {
    diag.set("stage", "decode");
    raise(ex::MediaInputInvalidError(
        {.valid_input = "Provide readable media bytes in a format supported by this operation, then retry.",
         .debug_info = ex::exception_debug_info(described, diag)}));
  }
  std::string reason;
  const bool is_encoder = factory && !factory->empty() &&
                          ((audio_encoder_info_ && audio_encoder_info_->encoder == *factory) ||
                           (video_encoder_info_ && video_encoder_info_->encoder == *factory));
  if (is_encoder) {
    reason = "the media pipeline reported an error from encoder " + in_quotes(*factory);
  } else if (factory && !factory->empty()) {
    reason = "the media pipeline reported an error from element " + in_quotes(*factory);
  } else {
    reason = "the media pipeline reported an error from an unidentified element";
  }
  raise(ex::MediaOperationFailedError({.task = std::string(_MEDIA_TASK),
                                       .reason = reason,
                                       .next_step = "Check the GStreamer plugins and processing options, then retry.",
                                       .debug_info = ex::exception_debug_info(described, diag)}));
  std::abort();  // unreachable
}

// ---------------------------------------------------------- pad discovery --

bool BaseGstreamerProcessor::_should_autoplug_continue(GstCaps* caps, std::string_view audio_mode) const {
  // The autoplug-continue answer, where true keeps decodebin plugging decoders. Only passthrough
  // mode stops at audio caps, so encoded audio is exposed as it is. Any other mode, and non-audio
  // caps in passthrough, continue.
  if (audio_mode != "passthrough") return true;
  return !gst::first_structure_name(caps).starts_with("audio/");
}

namespace {

// What the end-of-stream probe of a decodebin pad without caps holds.
struct UndecodedEnd {
  // The same handler that the pad-added and notify::caps closures share.
  std::shared_ptr<std::function<void(GstPad*)>> handler;
  // Shared with the pad's notify::caps callback, so that exactly one of caps or EOS hands the pad
  // over.
  std::shared_ptr<std::atomic<bool>> handled;
  // Reports handler exceptions, which must not escape into GStreamer's C code.
  gst::ErrorSink sink;
};

// A stream that ends before its decoder put out a buffer never gets caps, so
// "notify::caps" never comes: the pad is handed over at its end instead,
// before the end-of-stream goes on (to whatever the handler linked).
GstPadProbeReturn hand_over_undecoded_end(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  // Events other than EOS pass through, and the probe stays in place for later events.
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
  auto* end = static_cast<UndecodedEnd*>(data);
  bool expected = false;
  // The probe removes itself at the first EOS in every case. A pad with caps was, or will be,
  // handled by notify::caps, and a pad already claimed is done. Otherwise, compare_exchange claims
  // the pad against the notify::caps callback on another thread, and the handler runs once.
  if (gst_pad_has_current_caps(pad) || !end->handled->compare_exchange_strong(expected, true))
    return GST_PAD_PROBE_REMOVE;
  try {
    (*end->handler)(pad);
  } catch (...) {
    try {
      end->sink("pad end-of-stream", std::current_exception());
    } catch (...) {
      // Nothing more can be reported from a streaming thread.
    }
  }
  // Removing the probe triggers its destroy notify, which deletes the UndecodedEnd.
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

// Calls handler exactly once per decodebin source pad, as soon as the pad can be routed. That is
// at pad-added when caps are already set, otherwise at the first notify::caps that finds caps on
// an unlinked pad, or at the pad's EOS when caps never arrive. The handler runs on GStreamer's
// streaming threads, so it must be thread-safe. Exceptions from any of these callbacks go to the
// sink, which logs them.
void BaseGstreamerProcessor::_connect_decodebin_pads(GstElement* decodebin,
                                                     std::function<void(GstPad*)> handler) {
  // The sink holds its own copy of the logger pointer, so it can log from any callback thread.
  auto sink = [logger = logger](const std::string& signal, std::exception_ptr e) {
    logger->warning("GStreamer handler of " + in_quotes(signal) + " failed (" +
                    vexo_core::exception_type_name(e) + ": " + vexo_core::exception_message(e) + ").");
  };
  // The handler is moved into shared ownership. The pad-added closure, every pad's notify::caps
  // closure and every probe's data then share one copy, which lives as long as any of them.
  auto shared = std::make_shared<std::function<void(GstPad*)>>(std::move(handler));
  gst::connect(decodebin, "pad-added",
               std::function<void(GstElement*, GstPad*)>([shared, sink](GstElement*, GstPad* pad) {
                 gst::Caps caps = gst::current_caps(pad);
                 if (caps) {
                   (*shared)(pad);
                   return;
                 }
                 // One flag per pad, shared by that pad's caps callback and its EOS probe.
                 auto handled = std::make_shared<std::atomic<bool>>(false);
                 gst::connect(pad, "notify::caps",
                              std::function<void(GstPad*, GParamSpec*)>(
                                  [shared, handled](GstPad* p, GParamSpec*) {
                                    // Skips a pad that is already handled or already linked. A
                                    // later caps change, such as a renegotiation, therefore does
                                    // not route the pad a second time.
                                    if (handled->load() || gst_pad_is_linked(p)) return;
                                    gst::Caps now = gst::current_caps(p);
                                    if (!now) return;
                                    bool expected = false;
                                    if (!handled->compare_exchange_strong(expected, true)) return;
                                    (*shared)(p);
                                  }),
                              gst::ConnectOptions<void>{.on_error = sink});
                 // The EOS fallback for a pad whose caps never come. The destroy notify frees the
                 // probe data when the probe is removed.
                 gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &hand_over_undecoded_end,
                                   new UndecodedEnd{shared, handled, sink},
                                   [](gpointer data) { delete static_cast<UndecodedEnd*>(data); });
               }),
               gst::ConnectOptions<void>{.on_error = sink});
}

void BaseGstreamerProcessor::_configure_video_decoders(GstElement* decodebin) const {
  // Applies the configured decoder thread setting to the decoders that decodebin creates.
  configure_video_decoders(decodebin, config().decoder_threads);
}

// --------------------------------------------------------------- helpers --

namespace {

// `base`, or base + "_N" for the first N that no child of `bin` is named.
std::string unique_child_name(GstElement* bin, const std::string& base) {
  // gst_bin_get_by_name searches nested bins as well and returns a new reference, which is
  // released here.
  auto taken = [&](const std::string& n) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(bin), n.c_str());
    if (!e) return false;
    gst_object_unref(e);
    return true;
  };
  // A null or non-bin element gives base unchanged. Otherwise the first free suffix wins: with "x"
  // and "x_1" taken, the result is "x_2".
  if (!bin || !GST_IS_BIN(bin) || !taken(base)) return base;
  for (int i = 1;; ++i) {
    std::string n = base + "_" + std::to_string(i);
    if (!taken(n)) return n;
  }
}

// Formats names for warnings. {"queue", "audioconvert"} reads "['queue', 'audioconvert']".
std::string names_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + in_quotes(names[i]);
  return out + "]";
}

}  // namespace

// ---------------------------------------------------------------- routing --

struct BaseGstreamerProcessor::AudioSpan {
  // Guards all four fields. The probes write them from streaming threads, and seconds() reads them
  // after the run.
  std::mutex mutex;
  GstClockTime first = GST_CLOCK_TIME_NONE;  // the earliest buffer time
  GstClockTime end = 0;                      // the latest buffer end
  GstClockTime announced = 0;                // the longest segment the demuxer announced
  GstClockTime others_end = 0;               // the latest buffer end of the file's other streams
  // The audio the branch took or, when the demuxer announced a longer stream
  // and the file's other streams went on past what the branch took (the
  // demuxer ended the audio early), the announced length as far as they
  // reached. A cut file ends all its streams at the cut: what was taken.
  double seconds() {
    std::lock_guard lock(mutex);
    // taken stays 0 until a buffer with a valid PTS arrives. Example: audio buffers 0–9.8 s, an
    // announced segment of 12 s and video reaching 12 s give max(9.8, min(12, 12)) = 12 s. A cut
    // file whose video also ends at 9.8 s gives max(9.8, 9.8) = 9.8 s.
    const GstClockTime taken = GST_CLOCK_TIME_IS_VALID(first) && end > first ? end - first : 0;
    const GstClockTime expected = std::min(announced, others_end);
    return static_cast<double>(std::max(taken, expected)) / GST_SECOND;
  }
};

namespace {

using AudioSpanPtr = std::shared_ptr<BaseGstreamerProcessor::AudioSpan>;

// The probe data is a heap copy of the shared pointer, so the span lives as long as the probe.
// Segment events count only in TIME format with a valid stop after start, and the longest stop −
// start is kept. Buffers count only with a valid PTS; a buffer without a duration ends at its PTS.
GstPadProbeReturn add_to_span(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& span = **static_cast<AudioSpanPtr*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment && segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment->stop) &&
          segment->stop > segment->start) {
        std::lock_guard lock(span.mutex);
        span.announced = std::max(span.announced, segment->stop - segment->start);
      }
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime end = pts + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
  std::lock_guard lock(span.mutex);
  // first keeps the earliest PTS and end keeps the latest end, so buffers arriving out of order
  // still widen the span correctly.
  if (!GST_CLOCK_TIME_IS_VALID(span.first) || pts < span.first) span.first = pts;
  span.end = std::max(span.end, end);
  return GST_PAD_PROBE_OK;
}

// Tracks only the latest buffer end of the dropped stream. Buffers without a valid PTS are
// ignored.
GstPadProbeReturn add_to_others(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  const GstClockTime end =
      GST_BUFFER_PTS(buffer) + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
  auto& span = **static_cast<AudioSpanPtr*>(data);
  std::lock_guard lock(span.mutex);
  span.others_end = std::max(span.others_end, end);
  return GST_PAD_PROBE_OK;
}

// Notes in `span` how far the buffers of a stream the audio branch does not
// take (the dropped video) reach.
void measure_other_stream(GstPad* pad, const AudioSpanPtr& span) {
  // Buffer-only probe. It stays for the pad's lifetime, and its destroy notify deletes the
  // shared-pointer copy.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &add_to_others, new AudioSpanPtr(span),
                    [](gpointer data) { delete static_cast<AudioSpanPtr*>(data); });
}

// Adds the buffers that leave `pad` to `span`, as they pass, and the length
// of the segment they belong to.
void measure_audio_span(GstPad* pad, const AudioSpanPtr& span) {
  // Watches both buffers and downstream events, so the segment length is seen as well as the
  // samples.
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    &add_to_span, new AudioSpanPtr(span), [](gpointer data) { delete static_cast<AudioSpanPtr*>(data); });
}

}  // namespace

namespace {

// The ERROR a run ends with when the input lacks a track it needs: its own
// domain, the code telling the track.
GQuark track_missing_domain() { return g_quark_from_static_string("vexo-track-missing"); }
// These codes become the GError code in the track-missing domain. _missing_track_of reads them
// back, and any code other than kVideoTrack reads as audio.
enum TrackCode : gint { kVideoTrack = 1, kAudioTrack = 2 };

// "video", "audio" or "" for a decodebin pad: by its caps, or before it has
// any (its decoder put out nothing yet), by the caps it can carry.
std::string stream_kind(GstPad* pad) {
  // Falls back to the caps the pad can carry when it has none yet. Only the first caps structure
  // decides the kind.
  gst::Caps caps = gst::current_caps(pad);
  if (!caps) caps = gst::possible_caps(pad);
  const std::string name = gst::first_structure_name(caps.get());
  if (name.starts_with("video/")) return "video";
  if (name.starts_with("audio/")) return "audio";
  return "";
}

// Marks a decodebin that exposes video undecoded (to drop it) and whose run
// needs audio.
constexpr const char* kDropsVideoForAudio = "vexo-drops-video-for-audio";

// Posted as an ERROR from decodebin. It ends the run through the bus wait and reaches
// _raise_pipeline_error, which turns it into MediaTrackMissingError.
void post_track_missing(GstElement* decodebin, const std::string& track, const std::string& why) {
  gst::post_error(decodebin, track_missing_domain(), track == "video" ? kVideoTrack : kAudioTrack,
                  ("no readable " + track + " track: " + why).c_str());
}

}  // namespace

void BaseGstreamerProcessor::_end_undecoded_stream(GstPad* pad) {
  // gst_pad_get_parent_element returns a new reference, which is adopted so it is released.
  gst::Element decodebin = gst::Element::adopt(gst_pad_get_parent_element(pad));
  const std::string kind = stream_kind(pad);
  // A pad that is neither video nor audio posts nothing.
  if (kind.empty()) return;
  post_track_missing(decodebin.get(), kind, "the " + kind + " stream ended before any of it decoded");
}

// At no-more-pads, decodebin has exposed all its pads. A required kind missing among them posts an
// ERROR that ends the run. Kinds are read from current or possible caps, so a stream that has not
// decoded anything yet still counts. When both kinds are missing, two errors are posted and the
// first one on the bus decides.
void BaseGstreamerProcessor::_require_tracks(GstElement* decodebin, bool video, bool audio) const {
  if (!video && !audio) return;
  auto sink = [logger = logger](const std::string& signal, std::exception_ptr e) {
    logger->warning("GStreamer handler of " + in_quotes(signal) + " failed (" +
                    vexo_core::exception_type_name(e) + ": " + vexo_core::exception_message(e) + ").");
  };
  gst::connect(decodebin, "no-more-pads", std::function<void(GstElement*)>([video, audio](GstElement* dbin) {
                 bool has_video = false, has_audio = false;
                 for (const gst::Pad& pad : gst::src_pads(dbin)) {
                   const std::string kind = stream_kind(pad.get());
                   has_video = has_video || kind == "video";
                   has_audio = has_audio || kind == "audio";
                 }
                 if (video && !has_video) post_track_missing(dbin, "video", "the input shows no video stream");
                 if (audio && !has_audio) post_track_missing(dbin, "audio", "the input shows no audio stream");
               }),
               gst::ConnectOptions<void>{.on_error = sink});
}

// An error in the track-missing domain maps straight to its track. Anything that is not an ERROR,
// or has no GError, gives no value.
std::optional<std::string> BaseGstreamerProcessor::_missing_track_of(GstMessage* message) {
  if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return std::nullopt;
  gst::ParsedError parsed = gst::parse_error(message);
  if (!parsed.error) return std::nullopt;
  if (parsed.error->domain == track_missing_domain()) return parsed.error->code == kVideoTrack ? "video" : "audio";
  // A decodebin that exposes its video undecoded finds nothing else to show
  // in a video without audio, and reports the video's "missing decoder"
  // before "no-more-pads": no audio stream, where every missing decoder it
  // names is one of video.
  GstObject* source = GST_MESSAGE_SRC(message);
  // The marker is set only on a decodebin that drops video while extracting audio. The debug text
  // is searched for "(audio/" to rule out a missing audio decoder.
  if (g_error_matches(parsed.error.get(), GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) && source &&
      g_object_get_data(G_OBJECT(source), kDropsVideoForAudio) && parsed.debug &&
      parsed.debug->find("(audio/") == std::string::npos) {
    return "audio";
  }
  return std::nullopt;
}

// Returns quietly when no track is missing. Otherwise it throws with stage "decode" and no cause
// attached.
void BaseGstreamerProcessor::_raise_if_track_missing(GstMessage* message, std::string_view modality) const {
  const std::optional<std::string> track = _missing_track_of(message);
  if (!track) return;
  logger->debug("The input has no readable " + *track + " track.");
  throw ex::MediaTrackMissingError({.track = *track, .debug_info = with(process_context(modality), "stage", "decode")});
}

// Routes each decodebin pad by its caps prefix and the run's modes, on streaming threads. Raw
// video in encode mode goes to the video branch head; video or image in drop mode goes to a
// fakesink. Raw audio in extract mode gets the single extract branch. Encoded or raw audio in
// passthrough or reencode mode goes to _link_audio_pad when a muxer exists. Everything else is
// logged and left unlinked.
void BaseGstreamerProcessor::_route_transcode_pad(GstPad* pad, const RouteTargets& t) {
  gst::Caps caps = gst::current_caps(pad);
  // A pad handed over at its end without caps: nothing of its stream decoded.
  const bool undecoded = !caps;
  if (undecoded) caps = gst::possible_caps(pad);
  if (!caps) return;
  const std::string caps_str = gst::to_string(caps.get());
  // Logs only the first 100 characters of the caps.
  logger->debug("Processing pad with caps: " + caps_str.substr(0, 100) + "...");
  const FileTranscodeOptions& o = *t.options;
  if (undecoded) {
    // The branch that waits for this stream (the video encoder's muxer pad,
    // the audio output) would wait for ever: the run ends as undecodable.
    // Any other stream is left out, as one that carries nothing.
    gst::Pad video_sink = t.v_head ? gst::static_pad(t.v_head, "sink") : gst::Pad();
    // A stream counts as awaited only while its branch is still unlinked. Once a first video or
    // audio stream is linked, a later undecoded one is just left out.
    const bool awaited =
        (caps_str.starts_with("video/x-raw") && o.video_mode == "encode" && video_sink &&
         !gst_pad_is_linked(video_sink.get())) ||
        (caps_str.starts_with("audio/x-raw") && o.audio_mode == "extract" && !t.audio_linked->load());
    if (awaited) _end_undecoded_stream(pad);
    return;
  }
  if (caps_str.starts_with("video/x-raw") && o.video_mode == "encode" && t.v_head) {
    gst::Pad sink = gst::static_pad(t.v_head, "sink");
    // Once the branch's sink is linked, later raw video pads are skipped, so only the first video
    // stream is encoded.
    if (sink && gst_pad_is_linked(sink.get())) {
      logger->debug("Video pad already linked, skipping.");
      return;
    }
    if (!sink) return;
    // A failed link is only logged and the run goes on. The branch then never receives video.
    const GstPadLinkReturn r = gst_pad_link(pad, sink.get());
    if (r != GST_PAD_LINK_OK) {
      logger->warning("Failed to link video pad " + in_quotes(gst::name_of(pad)) + " to element " +
                       in_quotes(gst::name_of(t.v_head)) + " sink pad (Gst.PadLinkReturn=" +
                       gst::link_result_name(r) + ").");
    } else {
      logger->debug("Video stream linked successfully.");
    }
    return;
  }
  // Video exposed encoded for dropping may be an image stream (MJPEG is
  // image/jpeg): left unlinked, its pushes fail.
  if ((caps_str.starts_with("video/") || caps_str.starts_with("image/")) && o.video_mode == "drop") {
    // The dropped video's buffers provide others_end for AudioSpan::seconds. The probe goes on
    // before linking, so it sees the first buffer too.
    if (t.audio_span) measure_other_stream(pad, t.audio_span);
    _link_pad_to_fakesink(pad, t.pipeline);
    return;
  }
  if (caps_str.starts_with("audio/x-raw") && o.audio_mode == "extract") {
    // The branch ends at the muxer when there is one. Otherwise it ends at the file sink itself,
    // as in the wavenc case.
    _link_audio_extract_branch(pad, t.mux ? t.mux : t.file_sink, t.pipeline, *t.audio_linked,
                               o.sample_rate, o.channels);
    // Measured only when this pad won the branch. A pad that lost the claim stays unlinked and is
    // not measured.
    if (t.audio_span && gst_pad_is_linked(pad)) measure_audio_span(pad, t.audio_span);
    return;
  }
  // Passthrough and reencode need a muxer; without one, the stream falls through to the ignored
  // case.
  if (caps_str.starts_with("audio/") && (o.audio_mode == "passthrough" || o.audio_mode == "reencode") &&
      t.mux) {
    _link_audio_pad(pad, caps_str, t.mux, t.pipeline, o.audio_mode == "reencode");
    return;
  }
  logger->debug("Ignoring stream with caps: " + caps_str.substr(0, 50) + "...");
}

void BaseGstreamerProcessor::_link_pad_to_fakesink(GstPad* pad, GstElement* pipeline) {
  const std::string source = gst::parent_name_of(pad);
  // A unique name per discarded pad, since several streams can be dropped into the same pipeline.
  gst::Element sink = gst::make("fakesink", unique_child_name(pipeline, "discarded_pad_fakesink"));
  if (!sink) {
    logger->warning("Could not create GStreamer element 'fakesink' for discarded pad " +
                     in_quotes(gst::name_of(pad)) + " from element " + in_quotes(source) + ".");
    return;
  }
  // sync=false lets the sink consume buffers as they arrive rather than on the clock, so dropped
  // streams never slow the run.
  gst::set(sink.get(), "sync", false);
  gst::add(pipeline, sink.get());
  // The sink is brought to the pipeline's state before the link, so it is running when the first
  // buffer arrives.
  gst_element_sync_state_with_parent(sink.get());
  gst::Pad sink_pad = gst::static_pad(sink.get(), "sink");
  const GstPadLinkReturn r = gst_pad_link(pad, sink_pad.get());
  if (r != GST_PAD_LINK_OK) {
    logger->warning("Failed to link discarded pad " + in_quotes(gst::name_of(pad)) + " from element " +
                     in_quotes(source) + " to element " + in_quotes(gst::name_of(sink.get())) +
                     " (Gst.PadLinkReturn=" + gst::link_result_name(r) + ").");
    return;
  }
  logger->debug("Pad linked to fakesink.");
}

// Builds queue → videoconvert → [videorate → capsfilter] → [capsfilter I420 for x264enc] → encoder
// → mux and returns the queue, whose sink pad receives the decoded video. The rate pair is added
// only when preserve_fps is false and a target is given; a target of 25 sets
// "video/x-raw,framerate=25/1". Element names are fixed (v_queue, v_conv, v_enc …).
GstElement* BaseGstreamerProcessor::_build_video_branch(GstElement* pipeline, GstElement* mux,
                                                        bool preserve_fps,
                                                        std::optional<std::int64_t> target_fps) {
  // Falls back to x264enc when no video encoder was selected.
  const std::string factory = video_encoder_info_ ? video_encoder_info_->encoder : "x264enc";
  std::vector<std::pair<gst::Element, std::string>> chain;
  chain.emplace_back(gst::make("queue", "v_queue"), "queue");
  chain.emplace_back(gst::make("videoconvert", "v_conv"), "videoconvert");
  if (!preserve_fps && target_fps) {
    chain.emplace_back(gst::make("videorate", "v_rate"), "videorate");
    gst::Element caps = gst::make("capsfilter", "v_caps");
    if (caps) {
      gst::Caps c = gst::caps_from_string("video/x-raw,framerate=" + std::to_string(*target_fps) + "/1");
      gst::set(caps.get(), "caps", c.get());
    }
    chain.emplace_back(std::move(caps), "capsfilter");
  }
  gst::Element enc = gst::make(factory, "v_enc");
  if (factory == "x264enc" && enc) {
    gst::set_from_string(enc.get(), "speed-preset", "ultrafast");
    gst::set_from_string(enc.get(), "tune", "zerolatency");
    // Without it x264enc may pick a 4:4:4 profile most players refuse.
    gst::Element fmt = gst::make("capsfilter", "v_fmt");
    if (fmt) {
      gst::Caps c = gst::caps_from_string("video/x-raw,format=I420");
      gst::set(fmt.get(), "caps", c.get());
    }
    chain.emplace_back(std::move(fmt), "capsfilter");
  }
  chain.emplace_back(std::move(enc), factory);
  for (auto& [element, name] : chain) {
    // Stops with RuntimeError at the first element that could not be made. The elements before it
    // have already been added to the pipeline.
    if (!element) {
      throw vexo_core::RuntimeError("Failed to create GStreamer element '" + name +
                                    "'. Please ensure GStreamer plugins are correctly installed.");
    }
    gst::add(pipeline, element.get());
  }
  // The link results are not checked here.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst::link(chain[i].first.get(), chain[i + 1].first.get());
  gst::link(chain.back().first.get(), mux);
  return chain.front().first.get();  // owned by the pipeline
}

// Links the pad now if it has caps. Otherwise it links on each caps notification that finds caps,
// with no once-guard and no error sink, unlike _connect_decodebin_pads.
void BaseGstreamerProcessor::_handle_new_stream(GstPad* pad, GstElement* v_head, GstElement* mux,
                                                GstElement* pipeline) {
  gst::Caps caps = gst::current_caps(pad);
  if (caps) {
    _link_pad_by_caps(pad, caps.get(), v_head, mux, pipeline);
    return;
  }
  gst::connect(pad, "notify::caps",
               std::function<void(GstPad*, GParamSpec*)>([this, v_head, mux, pipeline](GstPad* p, GParamSpec*) {
                 gst::Caps now = gst::current_caps(p);
                 if (now) _link_pad_by_caps(p, now.get(), v_head, mux, pipeline);
               }));
}

// Raw video goes through _route_transcode_pad with default options and only the pipeline and video
// head set. Any audio goes to _link_audio_pad without forced re-encoding.
void BaseGstreamerProcessor::_link_pad_by_caps(GstPad* pad, GstCaps* caps, GstElement* v_head,
                                               GstElement* mux, GstElement* pipeline) {
  const std::string caps_str = gst::to_string(caps);
  logger->debug("Processing pad with caps: " + caps_str.substr(0, 100) + "...");
  if (caps_str.starts_with("video/x-raw")) {
    FileTranscodeOptions encode;
    RouteTargets t{.pipeline = pipeline, .v_head = v_head, .options = &encode};
    _route_transcode_pad(pad, t);
  } else if (caps_str.starts_with("audio/")) {
    _link_audio_pad(pad, caps_str, mux, pipeline);
  } else {
    logger->debug("Ignoring stream with caps: " + caps_str.substr(0, 50) + "...");
  }
}

bool BaseGstreamerProcessor::_on_autoplug_continue(GstElement*, GstPad*, GstCaps* caps) const {
  // Maps the config flag to the autoplug mode: passthrough when audio_passthrough is set, reencode
  // otherwise.
  return _should_autoplug_continue(caps, config_->audio_passthrough ? "passthrough" : "reencode");
}

// ---------------------------------------------------------- audio branches --

namespace {

// The channel count to ask of `encoder` for the audio of `pad`, when it
// takes fewer channels than the source has: the most it takes (stereo for
// the MP3 and AAC encoders). None when it takes the source's count, so
// nothing is mixed down that need not be (audioconvert alone would choose
// mono).
std::optional<std::int64_t> channels_for_encoder(GstPad* pad, const std::string& encoder) {
  // The source's channel count comes from the first structure of the pad's current caps. An
  // unknown count or zero gives no value.
  gst::Caps caps = gst::current_caps(pad);
  gint source = 0;
  if (!caps || gst_caps_get_size(caps.get()) == 0 ||
      !gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "channels", &source) || source <= 0) {
    return std::nullopt;
  }
  gst::Factory factory = gst::Factory::adopt(gst_element_factory_find(encoder.c_str()));
  if (!factory) return std::nullopt;
  gst::Caps accepted;
  // Only the last sink template the factory lists is kept for the check.
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory.get()); l; l = l->next) {
    auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
    if (templ->direction == GST_PAD_SINK) accepted = gst::Caps::adopt(gst_static_pad_template_get_caps(templ));
  }
  if (!accepted) return std::nullopt;
  // Counts down from the source's channel count to the first count the encoder accepts. Example: 6
  // channels into an encoder that takes 1–2 fail at 6, 5, 4 and 3, match at 2, and give 2. A
  // source of 2 that matches at once gives no value. If no count down to 1 matches, there is no
  // value either.
  for (gint n = source; n >= 1; --n) {
    gst::Caps wanted = gst::caps_from_string("audio/x-raw,channels=" + std::to_string(n));
    if (wanted && gst_caps_can_intersect(wanted.get(), accepted.get())) {
      return n == source ? std::nullopt : std::optional<std::int64_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace

// Makes queue → audioconvert → audioresample → [capsfilter] → encoder → [xingmux], in link order,
// without adding them to the pipeline. The raw pointers carry references the caller owns. If any
// of the four core elements is missing, the result is empty. Example: wavenc with rate 16000 and
// no channels gives caps "audio/x-raw,format=S16LE,rate=16000".
std::vector<GstElement*> BaseGstreamerProcessor::_build_audio_reencode_elements(
    std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> channels) {
  const std::string encoder = audio_encoder_info_ ? audio_encoder_info_->encoder : "voaacenc";
  const std::vector<std::string> factories{"queue", "audioconvert", "audioresample", encoder};
  const std::vector<std::string> names{"a_queue", "a_conv", "a_resample", "a_enc"};
  std::vector<gst::Element> made;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < factories.size(); ++i) {
    made.push_back(gst::make(factories[i], names[i]));
    if (!made.back()) missing.push_back(factories[i]);
  }
  if (!missing.empty()) {
    logger->warning("Could not create audio branch element(s) " + names_list(missing) +
                     "; selected audio encoder is " + in_quotes(encoder) + ".");
    return {};
  }
  std::vector<std::string> parts{"audio/x-raw"};
  // WAV output is 16-bit PCM, the one every WAV reader takes (the decoder's
  // float samples would otherwise pass through).
  if (encoder == "wavenc") parts.push_back("format=S16LE");
  // Zero counts as unset for both the rate and the channel count.
  if (sample_rate && *sample_rate != 0) parts.push_back("rate=" + std::to_string(*sample_rate));
  if (channels && *channels != 0) parts.push_back("channels=" + std::to_string(*channels));
  if (parts.size() > 1) {
    gst::Element capsfilter = gst::make("capsfilter", "a_caps");
    if (capsfilter) {
      std::string text;
      for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "," : "") + parts[i];
      gst::Caps c = gst::caps_from_string(text);
      gst::set(capsfilter.get(), "caps", c.get());
      // Inserted just before the encoder, which is still the last element at this point.
      made.insert(made.end() - 1, std::move(capsfilter));
    }
  }
  if (encoder == "lamemp3enc") {
    // A Xing/Info header gives the VBR stream its length: without it every
    // reader estimates it from the first frames (5-6 % short).
    gst::Element xing = gst::make("xingmux", "a_xing");
    if (xing) {
      // xingmux goes after the encoder, so the header is written around the encoded stream.
      made.push_back(std::move(xing));
    } else {
      logger->debug("GStreamer element 'xingmux' is unavailable: the MP3 output has no Xing/Info header, "
                    "so readers may estimate its length short.");
    }
  }
  std::vector<GstElement*> out;
  for (auto& e : made) out.push_back(e.release());
  return out;
}

// Adds each element to the pipeline, brings it to the pipeline's state and links the chain in
// order, ending at downstream. The source pad is linked last, so no data enters before the chain
// is complete. On any failed link, the elements stay in the pipeline and false is returned.
bool BaseGstreamerProcessor::_link_audio_element_chain(GstPad* pad, const std::vector<GstElement*>& elements,
                                                       GstElement* downstream, GstElement* pipeline) {
  // Names stay unique when an earlier attempt left its elements behind.
  for (GstElement* e : elements) {
    // Only elements not yet in a bin are renamed. If an earlier failed attempt left a_queue
    // behind, this attempt's queue becomes a_queue_1.
    if (GST_OBJECT_PARENT(e) == nullptr) gst_object_set_name(GST_OBJECT(e), unique_child_name(pipeline, gst::name_of(e)).c_str());
    gst::add(pipeline, e);
    gst_element_sync_state_with_parent(e);
  }
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (!gst::link(elements[i], elements[i + 1])) {
      logger->warning("Failed to link " + gst::name_of(elements[i]) + " \u2192 " + gst::name_of(elements[i + 1]));
      return false;
    }
  }
  if (!gst::link(elements.back(), downstream)) {
    logger->warning("Failed to link audio encoder element " + in_quotes(gst::name_of(elements.back())) +
                     " to downstream element " + in_quotes(gst::name_of(downstream)) + ".");
    return false;
  }
  gst::Pad sink = gst::static_pad(elements.front(), "sink");
  // Before the link, so the first buffer is already in step with its samples
  // (a 96 kHz PCM MOV stamps every buffer 0: the encoders kept a few ms of it).
  gst::follow_audio_samples(pad);
  // A missing sink pad is reported with the NOFORMAT code, as a failed link.
  const GstPadLinkReturn r = sink ? gst_pad_link(pad, sink.get()) : GST_PAD_LINK_NOFORMAT;
  if (r != GST_PAD_LINK_OK) {
    logger->warning("Failed to link audio pad " + in_quotes(gst::name_of(pad)) + " from element " +
                     in_quotes(gst::parent_name_of(pad)) + " to queue element " +
                     in_quotes(gst::name_of(elements.front())) + " (Gst.PadLinkReturn=" +
                     gst::link_result_name(r) + ").");
    return false;
  }
  return true;
}

void BaseGstreamerProcessor::_link_audio_extract_branch(GstPad* pad, GstElement* downstream,
                                                        GstElement* pipeline, std::atomic<bool>& audio_linked,
                                                        std::optional<std::int64_t> sample_rate,
                                                        std::optional<std::int64_t> channels) {
  // Claimed before building, so two pads racing on streaming threads never
  // both link a branch; released again when this attempt fails.
  bool expected = false;
  if (!audio_linked.compare_exchange_strong(expected, true)) {
    logger->debug("Audio branch already linked, ignoring additional pad.");
    return;
  }
  // When no channel count was asked for, one is derived from the encoder's accepted counts, so
  // audioconvert does not fall back to mono.
  if (!channels || *channels == 0) {
    channels = channels_for_encoder(pad, audio_encoder_info_ ? audio_encoder_info_->encoder : "voaacenc");
  }
  std::vector<GstElement*> elements = _build_audio_reencode_elements(sample_rate, channels);
  if (elements.empty()) {
    // Releases the claim so that a later audio pad can try.
    audio_linked.store(false);
    return;
  }
  const bool ok = _link_audio_element_chain(pad, elements, downstream, pipeline);
  // Runs on every outcome, including a failed link. Elements the pipeline took stay alive and the
  // others are freed.
  for (GstElement* e : elements) gst_object_unref(e);  // the pipeline holds what it took
  if (!ok) {
    audio_linked.store(false);
    return;
  }
  logger->info("Audio branch linked successfully.");
}

// Has two routes into the muxer. Encoded audio, with passthrough configured and no forced
// re-encode, goes through a queue as it is. Raw audio with a selected audio encoder goes through
// queue → audioconvert → audioresample → encoder. Any other combination is ignored. There is no
// once-guard, so each audio pad gets its own uniquely named branch. Failures are logged and leave
// the added elements in place.
void BaseGstreamerProcessor::_link_audio_pad(GstPad* pad, const std::string& caps_str, GstElement* mux,
                                             GstElement* pipeline, bool force_reencode) {
  const bool raw = caps_str.starts_with("audio/x-raw");
  if (!force_reencode && config_->audio_passthrough && !raw) {
    gst::Element queue = gst::make("queue", unique_child_name(pipeline, "audio_passthrough_queue"));
    if (!queue) {
      logger->warning("Could not create GStreamer element 'queue' for audio passthrough.");
      return;
    }
    gst::add(pipeline, queue.get());
    gst_element_sync_state_with_parent(queue.get());
    gst::Pad sink = gst::static_pad(queue.get(), "sink");
    const GstPadLinkReturn r = gst_pad_link(pad, sink.get());
    if (r != GST_PAD_LINK_OK) {
      logger->warning("Failed to link passthrough audio pad " + in_quotes(gst::name_of(pad)) + " from element " +
                       in_quotes(gst::parent_name_of(pad)) + " to queue element " +
                       in_quotes(gst::name_of(queue.get())) + " (Gst.PadLinkReturn=" + gst::link_result_name(r) + ").");
      return;
    }
    if (!gst::link(queue.get(), mux)) {
      logger->warning("Failed to link passthrough queue element " + in_quotes(gst::name_of(queue.get())) +
                       " to mux element " + in_quotes(gst::name_of(mux)) + ".");
      return;
    }
    logger->debug("Audio stream linked successfully (passthrough).");
    return;
  }
  if (!raw || !audio_encoder_info_) {
    logger->debug("Ignoring unsupported audio caps: " + caps_str.substr(0, 80) + "...");
    return;
  }
  const std::string encoder = audio_encoder_info_->encoder;
  const std::vector<std::string> factories{"queue", "audioconvert", "audioresample", encoder};
  const std::vector<std::string> names{"audio_reencode_queue", "audio_reencode_convert",
                                       "audio_reencode_resample", "audio_reencode_encoder"};
  std::vector<gst::Element> made;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < factories.size(); ++i) {
    made.push_back(gst::make(factories[i], unique_child_name(pipeline, names[i])));
    if (!made.back()) missing.push_back(factories[i]);
  }
  if (!missing.empty()) {
    logger->warning("Could not create audio re-encode element(s) " + names_list(missing) +
                     "; selected audio encoder is " + in_quotes(encoder) + ".");
    return;
  }
  for (auto& e : made) {
    gst::add(pipeline, e.get());
    gst_element_sync_state_with_parent(e.get());
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    GstElement* up = made[i].get();
    GstElement* down = i + 1 < made.size() ? made[i + 1].get() : mux;
    if (!gst::link(up, down)) {
      logger->warning("Failed to link audio re-encode element " + in_quotes(gst::name_of(up)) + " to element " +
                       in_quotes(gst::name_of(down)) + "; selected encoder is " + in_quotes(encoder) + ".");
      return;
    }
  }
  gst::Pad sink = gst::static_pad(made.front().get(), "sink");
  // The pad follows its samples before the link, for the same reason as in
  // _link_audio_element_chain.
  gst::follow_audio_samples(pad);
  const GstPadLinkReturn r = gst_pad_link(pad, sink.get());
  if (r != GST_PAD_LINK_OK) {
    logger->warning("Failed to link raw audio pad " + in_quotes(gst::name_of(pad)) + " from element " +
                     in_quotes(gst::parent_name_of(pad)) + " to queue element " +
                     in_quotes(gst::name_of(made.front().get())) + " for encoder " + in_quotes(encoder) +
                     " (Gst.PadLinkReturn=" + gst::link_result_name(r) + ").");
    return;
  }
  logger->debug("Audio stream linked successfully (re-encoded).");
}

// ---------------------------------------------------------------- recipe --

namespace {

// Checks the muxer's audio_%u request template. A muxer without that template accepts no audio.
bool mux_accepts(GstElement* mux, GstCaps* caps) {
  if (!mux || !caps) return false;
  GstPadTemplate* tmpl = gst_element_get_pad_template(mux, "audio_%u");  // transfer none
  if (!tmpl) return false;
  gst::Caps accepted = gst::Caps::adopt(gst_pad_template_get_caps(tmpl));
  return accepted && gst_caps_can_intersect(caps, accepted.get());
}

// Classified by the factory's klass metadata, for example a klass containing "Decoder" or
// "Parser".
bool is_decoder_or_parser(GstElementFactory* factory) {
  const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  if (!klass) return false;
  const std::string k(klass);
  return k.find("Decoder") != std::string::npos || k.find("Parser") != std::string::npos;
}

}  // namespace

// In passthrough mode, autoplugging stops at audio caps only when the muxer can take them. Audio
// that the muxer's template accepts is exposed encoded and later queued into the muxer. A codec
// the muxer refuses keeps decoding and reaches _route_transcode_pad as raw audio. If the handler
// fails, the answer is TRUE, which keeps decoding.
void BaseGstreamerProcessor::_keep_audio_encoded(GstElement* decodebin, GstElement* mux,
                                                 std::shared_ptr<const FileTranscodeOptions> options) {
  auto sink = [logger = logger](const std::string& signal, std::exception_ptr e) {
    logger->warning("GStreamer handler of " + in_quotes(signal) + " failed (" +
                    vexo_core::exception_type_name(e) + ": " + vexo_core::exception_message(e) + ").");
  };
  gst::connect(decodebin, "autoplug-continue",
               std::function<gboolean(GstElement*, GstPad*, GstCaps*)>(
                   [this, options, mux](GstElement*, GstPad*, GstCaps* caps) -> gboolean {
                     if (_should_autoplug_continue(caps, options->audio_mode)) return TRUE;
                     return mux_accepts(mux, caps) ? FALSE : TRUE;
                   }),
               gst::ConnectOptions<gboolean>{.on_error = sink, .fallback = TRUE});
}

std::pair<std::string, bool> BaseGstreamerProcessor::_run_file_transcode(
    const std::string& input_path, std::string output_path, std::optional<FileTranscodeOptions> options,
    const TimeoutOverride& timeout_override) {
  // The same run as _transcode_file, without the audio length.
  TranscodeResult result = _transcode_file(input_path, std::move(output_path), std::move(options), timeout_override);
  return {std::move(result.output_path), result.audio_linked};
}

// Builds and runs one file-to-file pipeline from filesrc → decodebin. Video encode mode adds video
// branch → muxer → filesink, and audio joins the muxer through pad routing. Audio extract mode
// writes either straight from wavenc to the filesink or through encoder → muxer → filesink. Any
// other combination of modes throws before anything runs. It returns the output path, possibly
// renamed, whether an audio branch was linked, and the audio length estimate.
BaseGstreamerProcessor::TranscodeResult BaseGstreamerProcessor::_transcode_file(
    const std::string& input_path, std::string output_path, std::optional<FileTranscodeOptions> options,
    const TimeoutOverride& timeout_override) {
  const auto opts = std::make_shared<const FileTranscodeOptions>(options.value_or(FileTranscodeOptions{}));
  const bool has_audio =
      opts->audio_mode == "passthrough" || opts->audio_mode == "reencode" || opts->audio_mode == "extract";
  const bool has_video = opts->video_mode == "encode";
  // "unknown" only when neither audio nor video is produced; that case is then refused below.
  const std::string modality = has_audio && has_video ? "mixed" : has_audio ? "audio" : has_video ? "video" : "unknown";
  const Kwargs context = process_context(modality);

  gst::Element pipeline = gst::pipeline(opts->name);
  if (!pipeline) {
    vexo_core::RuntimeError described("GStreamer could not create pipeline " + in_quotes(opts->name) + ".");
    throw ex::MediaOperationFailedError(
        {.task = std::string(_MEDIA_TASK),
         .reason = "the media pipeline could not be created",
         .next_step = "Check the GStreamer installation and available system resources, then retry.",
         .debug_info = ex::exception_debug_info(described, context)});
  }
  gst::Element src = gst::make("filesrc", "src");
  gst::Element dbin = gst::make("decodebin", "dbin");
  gst::Element file_sink = gst::make("filesink", "sink");
  std::vector<std::string> missing;
  // All three elements are checked before failing, so the error lists every missing one.
  if (!src) missing.emplace_back("filesrc");
  if (!dbin) missing.emplace_back("decodebin");
  if (!file_sink) missing.emplace_back("filesink");
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    vexo_core::RuntimeError described("Required GStreamer file elements are unavailable: " + list + ".");
    throw ex::MediaBackendUnavailableError(
        {.backend = std::string(_GST_BACKEND),
         .next_step = "Install the GStreamer file source, decoder, and file sink plugins, then retry.",
         .debug_info = ex::exception_debug_info(described, context)});
  }
  // The location is set here and again after the muxer may have changed the extension.
  gst::set(src.get(), "location", input_path);
  gst::set(file_sink.get(), "location", output_path);

  gst::Element mux;
  GstElement* v_head = nullptr;
  if (opts->video_mode == "encode") {
    auto [made, path] = _make_muxer_and_output_path(output_path);
    mux = gst::Element::adopt_sink(made);
    if (!mux) {
      const std::string name = video_encoder_info_ ? video_encoder_info_->muxer : "mp4mux";
      vexo_core::RuntimeError described("Selected video muxer " + in_quotes(name) + " is unavailable.");
      throw ex::MediaBackendUnavailableError(
          {.backend = std::string(_GST_BACKEND),
           .next_step = "Install the muxer plugin of the selected video encoder, or pin another video_encoder.",
           .debug_info = ex::exception_debug_info(described, with(context, "component", name))});
    }
    // From here on, output_path is the renamed path, and the filesink and the returned result both
    // use it.
    output_path = std::move(path);
    gst::set(file_sink.get(), "location", output_path);
    gst::add(pipeline.get(), mux.get());
    // The muxer is added before the video branch, which links its encoder into it.
    v_head = _build_video_branch(pipeline.get(), mux.get(), opts->preserve_fps, opts->target_fps);
    for (GstElement* e : {src.get(), dbin.get(), file_sink.get()}) gst::add(pipeline.get(), e);
    gst::link(src.get(), dbin.get());
    gst::link(mux.get(), file_sink.get());
  } else if (opts->audio_mode == "extract") {
    // wavenc writes straight to the file when it is the selected encoder and no other muxer was
    // asked for. No muxer exists then, and the extract branch links to the file sink.
    const bool use_wavenc = audio_encoder_info_ && audio_encoder_info_->encoder == "wavenc" &&
                            (!opts->muxer_name || *opts->muxer_name == "wavenc");
    if (use_wavenc) {
      for (GstElement* e : {src.get(), dbin.get(), file_sink.get()}) gst::add(pipeline.get(), e);
      gst::link(src.get(), dbin.get());
    } else {
      std::string name;
      if (opts->muxer_name && !opts->muxer_name->empty()) {
        name = *opts->muxer_name;
      } else if (audio_encoder_info_) {
        name = audio_encoder_info_->muxer;
      }
      if (!name.empty()) mux = gst::make(name, "mux");
      if (!mux) {
        vexo_core::RuntimeError described("Selected audio muxer " + in_quotes(name.empty() ? "none" : name) +
                                          " is unavailable.");
        throw ex::MediaBackendUnavailableError(
            {.backend = std::string(_GST_BACKEND),
             .next_step = "Install the selected audio muxer plugin or choose another output format.",
             .debug_info = ex::exception_debug_info(
                 described, with(context, "component", name.empty() ? "audio muxer" : name))});
      }
      for (GstElement* e : {src.get(), dbin.get(), mux.get(), file_sink.get()}) gst::add(pipeline.get(), e);
      gst::link(src.get(), dbin.get());
      gst::link(mux.get(), file_sink.get());
    }
  } else {
    vexo_core::ValueError described("Unsupported transcode modes: audio=" + vexo::pytext::repr_str(opts->audio_mode) +
                                    ", video=" + vexo::pytext::repr_str(opts->video_mode) + ".");
    throw ex::MediaOperationFailedError(
        {.task = std::string(_MEDIA_TASK),
         .reason = "the selected transcode modes cannot be combined",
         .next_step = "Choose a supported audio or video output mode, then retry.",
         .debug_info = ex::exception_debug_info(described, context)});
  }

  auto sink = [logger = logger](const std::string& signal, std::exception_ptr e) {
    logger->warning("GStreamer handler of " + in_quotes(signal) + " failed (" +
                    vexo_core::exception_type_name(e) + ": " + vexo_core::exception_message(e) + ").");
  };
  // Null in the wavenc case, which makes _route_transcode_pad link the branch to file_sink.
  GstElement* mux_raw = mux.get();
  if (opts->audio_mode == "passthrough") _keep_audio_encoded(dbin.get(), mux_raw, opts);
  _configure_video_decoders(dbin.get());
  // Video is required only for encode mode and audio only for extract mode. Passthrough and
  // reencode audio are optional.
  _require_tracks(dbin.get(), opts->video_mode == "encode", opts->audio_mode == "extract");
  if (opts->video_mode == "drop") {
    // Marks decodebin for _missing_track_of, which then reads a video-only missing-plugin error as
    // a missing audio track.
    if (opts->audio_mode == "extract") g_object_set_data(G_OBJECT(dbin.get()), kDropsVideoForAudio, dbin.get());
    // Video is exposed before any decoder or parser and discarded encoded.
    gst::connect(dbin.get(), "autoplug-select",
                 std::function<int(GstElement*, GstPad*, GstCaps*, GstElementFactory*)>(
                     [](GstElement*, GstPad*, GstCaps* caps, GstElementFactory* factory) -> int {
                       if (gst::first_structure_name(caps).starts_with("video/") && is_decoder_or_parser(factory))
                         return kAutoplugExpose;
                       return 0;  // try
                     }),
                 gst::ConnectOptions<int>{.on_error = sink, .fallback = 0});
  }

  // Shared with the pad closures, which may outlive this call's stack. The result reads both after
  // the run.
  auto audio_linked = std::make_shared<std::atomic<bool>>(false);
  auto audio_span = std::make_shared<AudioSpan>();
  GstElement* pipe_raw = pipeline.get();
  GstElement* sink_raw = file_sink.get();
  // The closure holds raw element pointers. They stay valid while the pipeline that owns them
  // exists, that is, through the run below.
  _connect_decodebin_pads(dbin.get(), [this, opts, audio_linked, audio_span, pipe_raw, mux_raw, v_head,
                                       sink_raw](GstPad* pad) {
    RouteTargets t{.pipeline = pipe_raw,
                   .mux = mux_raw,
                   .v_head = v_head,
                   .file_sink = sink_raw,
                   .options = opts.get(),
                   .audio_linked = audio_linked.get(),
                   .audio_span = audio_span};
    _route_transcode_pad(pad, t);
  });

  // Declared after the element wrappers, so it runs before they release their references.
  struct StopOnExit {
    const BaseGstreamerProcessor* self;
    GstElement* pipeline;
    ~StopOnExit() {
      // Reaches NULL on every way out, also on errors that bypass the loop's own releases.
      if (GST_STATE(pipeline) != GST_STATE_NULL || GST_STATE_PENDING(pipeline) != GST_STATE_VOID_PENDING)
        self->_stop_pipeline(pipeline);
    }
  } stop{this, pipeline.get()};
  _run_bus_loop(pipeline.get(), opts->seek, timeout_override);
  // The span is read after the run has stopped the pipeline, so no probe is writing it any more.
  return {output_path, audio_linked->load(), audio_span->seconds()};
}

// --------------------------------------------------------------- tempfiles --

std::string BaseGstreamerProcessor::_new_identifier() {
  // Four random bytes from OpenSSL, each written as two characters from the 16-character table,
  // high nibble first. That makes an 8-character identifier.
  unsigned char random[4];
  // RAND_bytes returns 1 on success; any other result throws instead of producing a name.
  if (RAND_bytes(random, sizeof random) != 1) throw vexo_core::OSError("no random bytes for a temporary name");
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char b : random) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// Creates a private directory with the "vexo-gst-" prefix, names the input gst_in_<id><ext> and
// writes the attachment's bytes on a worker thread. A leading dot on the extension is removed, and
// the extension is kept only if is_safe_extension accepts it, otherwise ".tmp": "mp4" and ".mp4"
// both give ".mp4". The result holds a shared owner of the directory. After a failed or cancelled
// write, the file is removed and the error rethrown.
asio::awaitable<BaseGstreamerProcessor::InputTempfile> BaseGstreamerProcessor::_write_input_tempfile(
    const vexo_inference::Attachment& attachment) {
  const std::string id = _new_identifier();
  std::string ext = attachment.extension;
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  ext = vexo::tempfiles::is_safe_extension(ext) ? "." + ext : ".tmp";

  auto owner = std::make_shared<vexo::tempfiles::TempDir>(vexo::tempfiles::TempDir::create("vexo-gst-"));
  InputTempfile out{(owner->path() / ("gst_in_" + id + ext)).string(), id, owner->path().string(), owner};
  // The bytes are written from where they are: no second copy in memory.
  const vexo::Bytes* data = &attachment.data;
  std::exception_ptr failure;
  try {
    // The closure captures the directory owner, so the directory exists for the whole write.
    auto write = vexo_core::asyncify([owner](std::string path, const vexo::Bytes* bytes) {
      // The file is created by name inside the owner's directory.
      const int fd = owner->create_file(std::filesystem::path(path).filename().string());
      const char* p = bytes->data.data();
      std::size_t left = bytes->data.size();
      int err = 0;
      // Loops over partial writes and retries on EINTR. Any other error stops the write and is
      // kept.
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      // A close error is reported only when the write itself succeeded, so the first error wins.
      if (::close(fd) != 0 && err == 0) err = errno;
      if (err) throw vexo_core::OSError("could not write the temporary input: " + std::generic_category().message(err));
    });
    co_await write(out.path, data);
    // Cancellation is checked after the write completes. A cancelled write is then removed like a
    // failed one.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      throw std::system_error(std::make_error_code(std::errc::operation_canceled), "temporary input write cancelled");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _cleanup({out.path});
    std::rethrow_exception(failure);
  }
  co_return out;
}

// Same directory and identifier as the input. Directory D, id 1a2b3c4d and extension "mp3" give
// D/gst_out_1a2b3c4d.mp3. An empty extension gives no suffix.
std::string BaseGstreamerProcessor::output_path_for(const InputTempfile& input, std::string_view extension) {
  std::string ext(extension);
  if (!ext.empty() && ext.front() != '.') ext = "." + ext;
  return input.directory + "/gst_out_" + input.identifier + ext;
}

// Reads the whole file on a worker thread. O_NOFOLLOW refuses a symbolic link at the last path
// component. ENOENT becomes FileNotFoundError and any other open error becomes OSError.
asio::awaitable<vexo::Bytes> BaseGstreamerProcessor::_read_output_file(std::string path) {
  auto read = vexo_core::asyncify([](const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      const std::string text = "could not open the output file: " + std::generic_category().message(err);
      if (err == ENOENT) throw vexo_core::FileNotFoundError(text);
      throw vexo_core::OSError(text);
    }
    std::string data;
    struct stat st {};
    // The size from fstat only reserves memory; reading goes on to EOF in any case.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    int err = 0;
    for (;;) {
      // Reads in 64 KiB chunks and retries on EINTR. Any other error stops the read and throws
      // after close.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err) throw vexo_core::OSError("could not read the output file: " + std::generic_category().message(err));
    return vexo::Bytes(std::move(data));
  });
  co_return co_await read(path);
}

// Uses lstat and then unlink, so a symbolic link is removed itself rather than its target, and a
// missing file is skipped silently. An error is logged with the file name only, and the loop goes
// on to the next path.
void BaseGstreamerProcessor::_cleanup(const std::vector<std::string>& file_paths) const {
  namespace fs = std::filesystem;
  for (const std::string& path : file_paths) {
    try {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (::unlink(path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "unlink");
      }
    } catch (const std::exception&) {
      const Map d = ex::safe_exception_diagnostics(std::current_exception());
      logger->warning("Could not remove GStreamer temporary file " + in_quotes(fs::path(path).filename().string()) +
                       " (" + d.get("error_type", Value("")).as_string() + ": " + d.get("original_message", Value("")).as_string() + ").");
      continue;
    }
    // The private directory of the call goes once it is empty.
    const fs::path dir = fs::path(path).parent_path();
    // rmdir runs after each path, including one already gone. It leaves a non-empty directory in
    // place and its result is ignored, so the directory goes with its last file.
    if (dir.filename().string().rfind("vexo-gst-", 0) == 0) ::rmdir(dir.c_str());
  }
}

// ------------------------------------------------------------------ worker --

asio::awaitable<void> run_pipeline_in_worker(std::function<void()> work) {
  // An empty function is refused before anything is scheduled.
  if (!work) vexo_core::detail::refuse_empty("run_pipeline_in_worker", "job");
  // Runs work on the worker pool with a fresh RunControl as the thread's t_run_control, so bus
  // waits inside it can be cancelled. Cancelling the awaiting coroutine calls on_cancel, which
  // posts the wake-up to the attached pipeline. An exception from work is carried back through
  // error and rethrown here.
  auto control = std::make_shared<RunControl>();
  // Shared pointers keep the control, the error slot and the work alive for as long as the job
  // holds them.
  auto error = std::make_shared<std::exception_ptr>();
  auto job_work = std::make_shared<std::function<void()>>(std::move(work));
  // Named before the co_await: g++ 12 mishandles temporaries inside one.
  std::function<void()> job = [control, error, job_work] {
    // Set for each job and cleared afterwards, because pool threads run other work between jobs.
    t_run_control = control.get();
    try {
      // A cancel that came before the job started skips the work entirely.
      if (control->cancelled()) throw_cancelled();
      (*job_work)();
    } catch (...) {
      *error = std::current_exception();
    }
    t_run_control = nullptr;
    // The frames a run's streaming and decoder threads freed sit in the
    // allocator arenas of threads that are gone, and the next run's threads
    // take other arenas: handed back here. (How much an arena keeps also
    // follows glibc's trim threshold, which a large block freed earlier in
    // the process raises; the allocator's tuning is left to the process.)
    malloc_trim(0);
  };
  // May run on another thread while the job is running; RunControl's mutex covers that.
  std::function<void()> on_cancel = [control] { control->cancel(); };
  asio::awaitable<void> pending = vexo_core::run_on_worker_pool(std::move(job), std::move(on_cancel));
  co_await std::move(pending);
  // An error from work takes precedence over a cancel.
  if (*error) std::rethrow_exception(*error);
  // Work that completed even though a cancel arrived is still reported as cancelled.
  if (control->cancelled()) throw_cancelled();
}

// For pipelines waited on outside wait_on_bus. It attaches to the thread's RunControl, if there is
// one, so a cancel posts the wake-up to this pipeline's bus; the caller spots it with is_wakeup
// and calls throw_cancelled. Outside run_pipeline_in_worker, control_ is null and it does nothing.
// control_ is stored untyped and cast back here.
PipelineCancelWatch::PipelineCancelWatch(GstElement* pipeline) : control_(t_run_control) {
  if (control_) static_cast<RunControl*>(control_)->attach(pipeline);
}

PipelineCancelWatch::~PipelineCancelWatch() {
  // Detaches on destruction, so a cancel after the wait does not post to this pipeline.
  if (control_) static_cast<RunControl*>(control_)->detach();
}

// A null message is never a wake-up.
bool PipelineCancelWatch::is_wakeup(GstMessage* message) { return message && is_cancel_message(message); }

// The qualified name calls the file-local throw_cancelled, not this member, so cancellation raises
// the same system_error as everywhere else.
void PipelineCancelWatch::throw_cancelled() { vexo_multimodal::media_toolkit::throw_cancelled(); }

}  // namespace vexo_multimodal::media_toolkit
