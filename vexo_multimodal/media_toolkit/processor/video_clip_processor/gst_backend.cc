/*
 * Cuts time windows out of a video attachment with GStreamer, one output clip per window. A call
 * resolves its windows before it first suspends, writes the attachment once to an input tempfile,
 * then for each window runs a pipeline on a worker thread: filesrc, decodebin, the video branch
 * with its encoder, the muxer and filesink, with a flushing accurate seek sent to the decoder's
 * video pad. The output is read back, named after the window and the source, and every tempfile is
 * removed whether the window succeeds or fails. Default windows live in the held
 * GstVideoClipConfig and are changed by rebuilding that config and swapping it in with
 * `_replace_config`.
 */
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "support/gst/gst.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/utils/error_utils_async.h"

namespace vexo_multimodal::media_toolkit {

// ---------------------------------------------------------------- processor --

namespace {

namespace gst = vexo::gst;
namespace ex = vexo_multimodal::exceptions;
using vexo::List;
using vexo::Map;
using vexo::Value;

// Task name carried by every error built here: no_clip, pipeline failures and the timeout.
constexpr const char* kTask = "video clipping";
// How long a refused state change waits for the ERROR that explains it.
constexpr GstClockTime kErrorGrace = GST_SECOND;

// Debug info for pipeline failures; `stage` tells which step failed (pause, seek, play, pipeline,
// shutdown or process).
Map failure_context(std::string_view stage) {
  return Map{{"operation", "media_toolkit.process"},
             {"stage", std::string(stage)},
             {"modality", "video"},
             {"backend", std::string(_GST_BACKEND)},
             {"source_kind", "attachment"}};
}

// The one error for a window that yields no usable clip: no output path, a missing or empty file,
// no frames reaching the encoder, or a non-video MIME type.
ex::MediaResultOperationError no_clip() { return ex::MediaResultOperationError({.task = kTask}); }

// Three fixed decimals, e.g. 1.5 becomes "1.500"; used in clip names and in the seek failure
// reason.
std::string three_decimals(double seconds) { return vexo::pytext::percent_format("%.3f", List{seconds}); }

// Windows as a List of [start, end] Lists, the shape the config records accept from a mapping:
// {{0,10},{20,25}} becomes [[0,10],[20,25]].
Value windows_value(const ClipWindows& windows) {
  List out;
  out.reserve(windows.size());
  for (const auto& [start, end] : windows) out.push_back(List{start, end});
  return out;
}

// The file name without its last extension; a directory part stays, and a
// name that is only a leading dot keeps it ("dir/.mp4" stays whole).
std::string without_extension(const std::string& name) {
  // Traces: "dir/clip.mp4" has slash 3, base 4, dot 8, giving "dir/clip"; "x.tar.gz" gives
  // "x.tar".
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  // A dot only inside the directory part, as in "a.b/c" (dot 1 < base 4), leaves the name whole.
  if (dot == std::string::npos || dot < base) return name;
  // For "dir/.mp4" the first non-dot is 5 and the dot is 4, so the name stays whole; a base made
  // only of dots gives npos and also stays whole.
  const std::size_t first = name.find_first_not_of('.', base);
  if (first == std::string::npos || dot < first) return name;
  return name.substr(0, dot);
}

// Built once on first use; both keyword options are optional, and `init_spec` and `from_kwargs`
// share this one table.
const vexo::OptionsTable<GstVideoClipProcessor::Options>& table() {
  static const auto t = vexo::OptionsTable<GstVideoClipProcessor::Options>("GstVideoClipProcessor")
                            .optional("windows", &GstVideoClipProcessor::Options::windows)
                            .optional("config", &GstVideoClipProcessor::Options::config);
  return t;
}

// The constructor's `config` before the GStreamer base sees it: a record of
// ours as it is, a mapping validated into one, null for the defaults.
Value checked_config(const Value& config) {
  // Null lets the base use its defaults; a GstVideoClipConfig record passes through unchanged.
  if (config.is_null() || vexo::records::record_cast<GstVideoClipConfig>(config)) return config;
  // A mapping is validated by `create`, so its validation errors reach the caller as they are.
  if (config.is_map()) return vexo::records::to_value(GstVideoClipConfig::create(config.as_map()));
  // Any other kind of value, such as a number or a list, is rejected naming "config".
  throw ex::ComponentConfigError({.component = _VIDEO_CLIP_COMPONENT_NAME,
                                  .parameter = "config",
                                  .next_step = "Pass a GstVideoClipConfig, a dict, or None."});
}

// Holds back the buffers of one decoder pad until the seek's flush has passed
// it: nothing from before the window reaches the encoder or the muxer, and
// the demuxer waits instead of decoding the file up to the seek.
struct SeekGate {
  // Flips once, from false to true, when FLUSH_STOP passes; both probes of one pad share it
  // through their own copies of the shared_ptr.
  std::atomic<bool> flushed{false};
};

// Before the flush, returning OK keeps this blocking probe and the pad held on the buffer; after
// it, REMOVE drops the probe so buffers flow freely from then on.
GstPadProbeReturn gate_buffers(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& gate = **static_cast<std::shared_ptr<SeekGate>*>(data);
  return gate.flushed.load() ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
}

// Every event other than FLUSH_STOP passes untouched; the first FLUSH_STOP opens the gate and
// removes this probe.
GstPadProbeReturn open_gate_on_flush(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP) return GST_PAD_PROBE_PASS;
  (*static_cast<std::shared_ptr<SeekGate>*>(data))->flushed.store(true);
  return GST_PAD_PROBE_REMOVE;
}

// Destroy notify of both probes: each owns a heap copy of the shared_ptr, so the gate lives until
// both probes are gone.
void drop_gate(gpointer data) { delete static_cast<std::shared_ptr<SeekGate>*>(data); }

// The flush probe is added first, so the gate can open for the first buffer that follows the
// flush.
void install_seek_gate(GstPad* pad) {
  auto gate = std::make_shared<SeekGate>();
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &open_gate_on_flush,
                    new std::shared_ptr<SeekGate>(gate), &drop_gate);
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    &gate_buffers, new std::shared_ptr<SeekGate>(gate), &drop_gate);
}

using FrameCount = std::shared_ptr<std::atomic<std::int64_t>>;

// Relaxed increments suffice: the count is read only once, after the bus loop has ended.
GstPadProbeReturn count_frame(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<FrameCount*>(data))->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

void drop_count(gpointer data) { delete static_cast<FrameCount*>(data); }

// The pad to send the seek to: the decoder's first video pad, else its first.
gst::Pad seek_target(GstElement* decodebin) {
  // A pad whose caps are not yet set counts as non-video here.
  std::vector<gst::Pad> pads = gst::src_pads(decodebin);
  for (gst::Pad& pad : pads) {
    gst::Caps caps = gst::current_caps(pad.get());
    if (caps && gst::to_string(caps.get()).starts_with("video/")) return std::move(pad);
  }
  // No video pad means the first pad; no pads at all gives a null pad, and the caller then seeks
  // the whole pipeline.
  return pads.empty() ? gst::Pad() : std::move(pads.front());
}

// A GStreamer error as a cause: its domain and code, never its text.
std::exception_ptr gst_error_cause(const GError* error) {
  // Only the error domain and numeric code enter the cause, not the GError message; a null error
  // gives the bare text.
  std::string described = "GStreamer error";
  if (error) {
    described += " " + std::string(g_quark_to_string(error->domain)) + " code " + std::to_string(error->code);
  }
  return std::make_exception_ptr(vexo_core::RuntimeError(described));
}

// E.g. 2.5 s becomes 2,500,000,000 ns.
gint64 position_of(double seconds) {
  // Windows are below 2^63 ns (the window rule); truncated toward zero.
  return static_cast<gint64>(seconds * static_cast<double>(GST_SECOND));
}

// The warning names only the exception type, not its message.
void log_handler_failure(const std::shared_ptr<vexo_core::Logger>& logger, const std::string& signal, std::exception_ptr e) {
  logger->warning("GStreamer handler of '" + signal + "' failed (" + vexo_core::exception_type_name(e) + ").");
}

}  // namespace

// Pipeline failure with the shared context; `stage` names the step that failed.
ex::MediaOperationFailedError _clip_pipeline_failure(std::string reason, std::string_view stage) {
  return ex::MediaOperationFailedError(
      {.task = kTask, .reason = std::move(reason), .debug_info = failure_context(stage)});
}

// Wraps errors that are not vexo errors; the context gets `error_type` plus the failure context
// with stage "process".
ex::MediaOperationFailedError _unexpected_error(const std::exception& error) {
  Map context{{"error_type", vexo_core::exception_type_name(error)}};
  for (const auto& [key, value] : failure_context("process")) context.set(key, value);
  return ex::MediaOperationFailedError(
      {.task = kTask, .reason = "video processing could not complete", .debug_info = std::move(context)});
}

// ---- construction

GstVideoClipProcessor::GstVideoClipProcessor(Options options, Passkey)
    : MediaToolkit("GstVideoClipProcessor", VideoClipProcessor::SUPPORTED_MIMETYPES()),
      BaseGstreamerProcessor({.config = checked_config(options.config)}),
      pending_windows_(std::move(options.windows)) {}

// The constructor only stores the windows; once the object and its config exist, they are folded
// into a rebuilt config as `default_windows`, overriding any the config brought, and the pending
// value is cleared.
std::shared_ptr<GstVideoClipProcessor> GstVideoClipProcessor::make(Value windows, Value config) {
  auto p = make_gst_processor<GstVideoClipProcessor>(Options{std::move(windows), std::move(config)}, Passkey{});
  if (!p->pending_windows_.is_null()) {
    p->_replace_config(p->with_default_windows(p->pending_windows_));
    p->pending_windows_ = Value();
  }
  return p;
}

// The keyword spec of the options table: `windows` and `config`, both optional.
const vexo::KwargsSpec& GstVideoClipProcessor::init_spec() { return table().spec(); }

// Keyword construction goes through `make`, so windows given here are applied the same way.
std::shared_ptr<GstVideoClipProcessor> GstVideoClipProcessor::from_kwargs(const vexo::Kwargs& kwargs) {
  Options options = table().from_kwargs(kwargs);
  return make(std::move(options.windows), std::move(options.config));
}

ConfigModel GstVideoClipProcessor::config_model() const { return config_model_of<GstVideoClipConfig>(); }

// Schema of the per-call record that `_resolve_windows` validates against.
const vexo::records::Schema<GstVideoClipProcessConfig>& GstVideoClipProcessor::process_config_model() {
  return GstVideoClipProcessConfig::schema();
}

std::shared_ptr<const GstVideoClipConfig> GstVideoClipProcessor::clip_config_ptr() const {
  auto config = std::dynamic_pointer_cast<const GstVideoClipConfig>(config_ptr());
  // The held config can only be of another type if it was replaced by something else; that is a
  // TypeError.
  if (!config) throw vexo_core::TypeError("GstVideoClipProcessor holds no GstVideoClipConfig");
  return config;
}

const GstVideoClipConfig& GstVideoClipProcessor::clip_config() const { return *clip_config_ptr(); }

// Copies the current fields, replaces `default_windows` and validates again with `create`, so
// invalid windows throw here before any `_replace_config` runs and the old config stays in place.
std::shared_ptr<GstVideoClipConfig> GstVideoClipProcessor::with_default_windows(const Value& windows) const {
  Map fields = clip_config_ptr()->model_dump();
  fields.set("default_windows", windows);
  return std::make_shared<GstVideoClipConfig>(GstVideoClipConfig::create(fields));
}

// ---- windows

void GstVideoClipProcessor::set_windows(std::vector<Window> windows) {
  // The vector overload forwards to the optional one with a value.
  set_windows(std::optional<ClipWindows>(std::move(windows)));
}

void GstVideoClipProcessor::set_windows(std::optional<ClipWindows> windows) {
  // nullopt clears `default_windows` to null, so later calls that bring no windows fail with a
  // config error naming "windows".
  _replace_config(with_default_windows(windows ? windows_value(*windows) : Value()));
}

// Precedence: the windows of a per-call record, else the config's default windows, else an error.
// A mapping is validated with `create` and its errors propagate unchanged.
ClipWindows GstVideoClipProcessor::_resolve_windows(const Value& process_config) const {
  std::shared_ptr<GstVideoClipProcessConfig> record;
  std::exception_ptr wrong_kind;
  if (process_config.is_map()) {
    record = std::make_shared<GstVideoClipProcessConfig>(GstVideoClipProcessConfig::create(process_config.as_map()));
  } else {
    try {
      // Any other value is coerced; only a TypeError from the coercion is turned into a config
      // error.
      record = _coerce_process_config<GstVideoClipProcessConfig>(process_config);
    } catch (const vexo_core::TypeError&) {
      wrong_kind = std::current_exception();
    }
  }
  // Thrown outside the catch block, carrying the original TypeError as its cause.
  if (wrong_kind) {
    ex::MediaOperationConfigError error({.component = _VIDEO_CLIP_COMPONENT_NAME,
                                         .parameter = "process_config",
                                         .next_step = "Pass a GstVideoClipProcessConfig, a dict, or None."});
    error.set_cause(wrong_kind);
    throw error;
  }
  // Once a record exists its windows win, even an empty list, which then makes no clips.
  if (record) return record->windows;
  const auto config = clip_config_ptr();
  if (config->default_windows) return *config->default_windows;
  throw ex::MediaOperationConfigError(
      {.component = _VIDEO_CLIP_COMPONENT_NAME,
       .parameter = "windows",
       .next_step = "Pass process_config.windows or set config.default_windows before processing."});
}

// ---- processing

asio::awaitable<ClipResult> GstVideoClipProcessor::clip(MediaValue input, Value process_config) {
  // Before anything suspends: a set_windows made meanwhile counts for later calls.
  const ClipWindows windows = _resolve_windows(process_config);
  // Items are processed one after another, each awaited in turn; a null item throws and aborts the
  // whole list.
  if (auto* list = std::get_if<std::vector<AttachmentPtr>>(&input)) {
    std::vector<std::vector<AttachmentPtr>> per_item;
    per_item.reserve(list->size());
    for (AttachmentPtr& item : *list) {
      if (!item) throw ex::MediaInputInvalidError({.valid_input = "Provide an Attachment or a list of Attachment objects."});
      if (_should_skip_processing(*item)) {
        per_item.push_back({item});
        continue;
      }
      auto step = _process_single(item, windows);
      per_item.push_back(co_await std::move(step));
    }
    // Shape of the result: any window count other than one gives one list of clips per item;
    // exactly one window gives a flat list, one clip per item.
    if (windows.size() != 1) co_return ClipResult(std::move(per_item));
    std::vector<AttachmentPtr> clips;
    clips.reserve(per_item.size());
    // Each inner list holds exactly one element here, since one window yields one clip.
    for (auto& one : per_item) clips.push_back(std::move(one.front()));
    co_return ClipResult(std::move(clips));
  }
  // A lone attachment gives the bare clip for one window, or else a list, which is empty when
  // there are no windows.
  AttachmentPtr one = std::get<AttachmentPtr>(std::move(input));
  if (!one) throw ex::MediaInputInvalidError({.valid_input = "Provide an Attachment or a list of Attachment objects."});
  if (_should_skip_processing(*one)) co_return ClipResult(one);
  auto step = _process_single(one, windows);
  std::vector<AttachmentPtr> clips = co_await std::move(step);
  if (clips.size() == 1) co_return ClipResult(std::move(clips.front()));
  co_return ClipResult(std::move(clips));
}

asio::awaitable<MediaValue> GstVideoClipProcessor::_process(MediaValue input, vexo::Kwargs kwargs) {
  // Null when the call brings no `process_config`.
  const Value process_config = kwargs.get("process_config", Value());
  auto run = clip(std::move(input), process_config);
  ClipResult result = co_await std::move(run);
  // Flattening keeps the order item by item, then window by window: two items with two windows
  // give item1w1, item1w2, item2w1, item2w2.
  if (auto* one = std::get_if<AttachmentPtr>(&result)) co_return MediaValue(std::move(*one));
  if (auto* list = std::get_if<std::vector<AttachmentPtr>>(&result)) co_return MediaValue(std::move(*list));
  std::vector<AttachmentPtr> flat;
  for (auto& clips : std::get<std::vector<std::vector<AttachmentPtr>>>(result)) {
    for (auto& c : clips) flat.push_back(std::move(c));
  }
  co_return MediaValue(std::move(flat));
}

bool GstVideoClipProcessor::_should_skip_processing(const Attachment& attachment) const {
  // An empty MIME type is invalid input; any type outside "video/" is unsupported and reports the
  // family's patterns.
  if (attachment.mime_type.empty()) {
    throw ex::MediaInputInvalidError({.valid_input = "Provide a video attachment with an established MIME type."});
  }
  if (!attachment.mime_type.starts_with("video/")) {
    throw ex::MediaInputUnsupportedError(
        {.mime_type = attachment.mime_type, .supported_mime_types = VideoClipProcessor::SUPPORTED_MIMETYPES()});
  }
  return false;
}

// The one-attachment overload uses the defaults and throws ValueError unless exactly one clip
// results.
asio::awaitable<AttachmentPtr> GstVideoClipProcessor::_process_single(AttachmentPtr attachment) {
  auto step = _process_single(std::move(attachment), vexo::Arg<ClipWindows>());
  std::vector<AttachmentPtr> clips = co_await std::move(step);
  if (clips.size() != 1) {
    throw vexo_core::ValueError("GstVideoClipProcessor made " + std::to_string(clips.size()) +
                                " clips of one attachment; use process() or clip() for several windows");
  }
  co_return clips.front();
}

asio::awaitable<std::vector<AttachmentPtr>> GstVideoClipProcessor::_process_single(AttachmentPtr attachment,
                                                                                  vexo::Arg<ClipWindows> windows) {
  // Handed-in windows pass the per-call rule again; none mean the defaults now.
  const ClipWindows resolved =
      windows.has_value() ? _resolve_windows(Value(Map{{"windows", windows_value(*windows)}})) : _resolve_windows(Value());
  // Checked after the windows are resolved, so a missing-windows error is raised before an
  // empty-input error.
  if (!attachment || attachment->data.empty()) {
    throw ex::MediaInputInvalidError({.valid_input = "Provide nonempty media bytes."});
  }
  // One input file for every window of this attachment.
  auto convert = [](const std::exception& e) { return _unexpected_error(e); };
  auto write = _write_input_tempfile(*attachment);
  // Errors from writing the tempfile that are not vexo errors become MediaOperationFailedError.
  const InputTempfile input = co_await utils::wrap_non_vexo_errors(convert, std::move(write));
  std::vector<AttachmentPtr> clips;
  clips.reserve(resolved.size());
  std::exception_ptr failure;
  try {
    // The first failing window stops the rest, and clips already made are dropped with it.
    for (const auto& [start, end] : resolved) {
      auto step = _process_window(attachment, input, start, end);
      clips.push_back(co_await std::move(step));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The input file is removed on success and on failure; the failure is rethrown only afterwards.
  _cleanup({input.path});
  if (failure) std::rethrow_exception(failure);
  co_return clips;
}

asio::awaitable<AttachmentPtr> GstVideoClipProcessor::_process_window(AttachmentPtr attachment,
                                                                      const InputTempfile& input, double start,
                                                                      double end) {
  auto convert = [](const std::exception& e) { return _unexpected_error(e); };
  auto body = clip_window(std::move(attachment), input, start, end);
  co_return co_await utils::wrap_non_vexo_errors(convert, std::move(body));
}

asio::awaitable<AttachmentPtr> GstVideoClipProcessor::clip_window(AttachmentPtr attachment,
                                                                  const InputTempfile& input, double start,
                                                                  double end) {
  // Planned output sits beside the input file under a fresh identifier; the muxer may choose
  // another path.
  const std::string planned = input.directory + "/gst_out_" + _new_identifier() + ".mp4";
  std::vector<std::string> paths{planned};
  AttachmentPtr clip;
  std::exception_ptr failure;
  try {
    auto run = _execute_pipeline(input.path, planned, start, end);
    const std::string actual = co_await std::move(run);
    if (actual.empty()) throw no_clip();
    // The actual path is added when it differs, so both files are cleaned up.
    if (std::find(paths.begin(), paths.end(), actual) == paths.end()) paths.push_back(actual);

    vexo::Bytes content;
    std::exception_ptr missing;
    try {
      auto reading = _read_output_file(actual);
      content = co_await std::move(reading);
    } catch (const vexo_core::FileNotFoundError&) {
      missing = std::current_exception();
    }
    if (missing) {
      auto error = no_clip();
      error.set_cause(missing);
      throw error;
    }
    if (content.data.empty()) throw no_clip();

    // E.g. start 1.5, end 4, filename "talk.mov" and an output ".mp4" give
    // "clip_1.500_4.000_talk.mp4"; an empty filename uses "video".
    const std::string stem = attachment->filename.empty() ? "video" : without_extension(attachment->filename);
    const std::string name = "clip_" + three_decimals(start) + "_" + three_decimals(end) + "_" + stem +
                             std::filesystem::path(actual).extension().string();
    // The source metadata is copied and gets the window bounds and the source filename added.
    Map metadata = attachment->metadata;
    metadata.set("start_time", start);
    metadata.set("end_time", end);
    metadata.set("source_filename", attachment->filename);
    clip = Attachment::from_bytes(std::move(content), name, std::move(metadata));
    if (!clip || !clip->mime_type.starts_with("video/")) throw no_clip();
  } catch (...) {
    failure = std::current_exception();
  }
  // Output files are removed after reading whether or not the clip was made; the clip keeps its
  // bytes.
  _cleanup(paths);
  if (failure) std::rethrow_exception(failure);
  co_return clip;
}

// ---- the pipeline

asio::awaitable<std::string> GstVideoClipProcessor::_execute_pipeline(std::string input_path,
                                                                      std::string output_path, double start,
                                                                      double end) {
  // The worker writes its result through this shared string, which lives as long as either the
  // worker or this coroutine.
  auto written = std::make_shared<std::string>();
  std::function<void()> work = [this, written, input_path, output_path, start, end] {
    *written = _run_pipeline_sync(input_path, output_path, start, end);
  };
  co_await run_pipeline_in_worker(std::move(work));
  co_return *written;
}

std::string GstVideoClipProcessor::_run_pipeline_sync(const std::string& input_path,
                                                      const std::string& output_path, double start, double end) {
  const auto config = clip_config_ptr();
  // Video is always re-encoded with the source frame rate kept and the window as the seek; audio
  // passes through or is re-encoded per the config.
  FileTranscodeOptions options{.name = "video_clip",
                               .preserve_fps = true,
                               .seek = std::pair{start, end},
                               .video_mode = "encode",
                               .audio_mode = config->audio_passthrough ? "passthrough" : "reencode"};
  // The config's timeout overrides the pipeline default; null leaves the default.
  const TimeoutOverride timeout(config->timeout ? Value(*config->timeout) : Value());
  // Only the output path is kept; the audio-linked flag is dropped.
  return _run_file_transcode(input_path, output_path, std::move(options), timeout).first;
}

GstElement* GstVideoClipProcessor::_create_clip_element(std::string_view factory_name,
                                                        std::string_view instance_name) {
  gst::Element element = gst::make(factory_name, instance_name);
  // A missing factory is reported as an unavailable backend naming it; on success the floating
  // element goes to the caller, which adopts it.
  if (!element) throw ex::MediaBackendUnavailableError({.backend = "GStreamer " + std::string(factory_name) + " element"});
  return element.release();
}

std::pair<std::string, bool> GstVideoClipProcessor::_run_file_transcode(const std::string& input_path,
                                                                        std::string output_path,
                                                                        std::optional<FileTranscodeOptions> options,
                                                                        const TimeoutOverride& timeout_override) {
  const auto opts = std::make_shared<const FileTranscodeOptions>(options.value_or(FileTranscodeOptions{}));
  // Only the "encode" video mode is built here; every other mode goes to the base implementation.
  if (opts->video_mode != "encode") {
    return BaseGstreamerProcessor::_run_file_transcode(input_path, std::move(output_path), std::move(options),
                                                       timeout_override);
  }
  gst::Element pipeline = gst::pipeline(opts->name);
  if (!pipeline) throw ex::MediaBackendUnavailableError({.backend = "GStreamer pipeline"});

  auto log_failure = [logger = logger](const std::string& signal, std::exception_ptr e) {
    log_handler_failure(logger, signal, e);
  };
  // Stays true until the run succeeds, so a shutdown failure cannot mask the error that ended it.
  bool processing_failed = true;
  std::exception_ptr failure;
  std::pair<std::string, bool> result;
  try {
    GstElement* bin = pipeline.get();
    gst::Element src = gst::Element::adopt_sink(_create_clip_element("filesrc", "src"));
    gst::set(src.get(), "location", input_path);
    gst::Element dbin = gst::Element::adopt_sink(_create_clip_element("decodebin", "dbin"));
    gst::Element sink = gst::Element::adopt_sink(_create_clip_element("filesink", "sink"));
    // A sink that waits for preroll would hold the muxer's header back from
    // the seek; the clip file must get its index at the end of stream.
    gst::set(sink.get(), "async", false);

    // The muxer decides the real output path; the sink's location is set only after it.
    auto [made, actual] = _make_muxer_and_output_path(output_path);
    gst::Element mux = gst::Element::adopt_sink(made);
    if (!mux) {
      // The error names the encoder info's muxer, or "mp4mux" without encoder info.
      const std::string name = video_encoder_info() ? video_encoder_info()->muxer : "mp4mux";
      throw ex::MediaBackendUnavailableError({.backend = "GStreamer " + name + " element"});
    }
    output_path = std::move(actual);
    gst::set(sink.get(), "location", output_path);
    gst::add(bin, mux.get());
    // The video branch is built first; its head is what decodebin's video pad is routed to.
    GstElement* video_head = _build_video_branch(bin, mux.get(), opts->preserve_fps, opts->target_fps);
    for (GstElement* e : {src.get(), dbin.get(), sink.get()}) gst::add(bin, e);
    gst::link(src.get(), dbin.get());
    gst::link(mux.get(), sink.get());

    GstElement* mux_raw = mux.get();
    if (opts->audio_mode == "passthrough") _keep_audio_encoded(dbin.get(), mux_raw, opts);
    _configure_video_decoders(dbin.get());
    _require_tracks(dbin.get(), true, false);
    if (opts->seek) {
      // Connected before the routing, so every pad is gated before it links.
      gst::connect(dbin.get(), "pad-added",
                   std::function<void(GstElement*, GstPad*)>([](GstElement*, GstPad* pad) { install_seek_gate(pad); }),
                   gst::ConnectOptions<void>{.on_error = log_failure});
    }
    // Frames that reach the encoder: a window past the end reaches none.
    const FrameCount frames = std::make_shared<std::atomic<std::int64_t>>(0);
    {
      // Without an element named "v_enc" no probe is added and the count stays zero, so the run
      // ends in no_clip.
      gst::Element encoder = gst::Element::adopt(gst_bin_get_by_name(GST_BIN(bin), "v_enc"));
      gst::Pad encoder_sink = encoder ? gst::static_pad(encoder.get(), "sink") : gst::Pad();
      if (encoder_sink) {
        gst_pad_add_probe(encoder_sink.get(), GST_PAD_PROBE_TYPE_BUFFER, &count_frame, new FrameCount(frames),
                          &drop_count);
      }
    }
    // Set by the routing when an audio pad reaches the muxer; returned as the second value.
    auto audio_linked = std::make_shared<std::atomic<bool>>(false);
    GstElement* sink_raw = sink.get();
    // The raw pointers stay valid as long as the pipeline owns the elements.
    _connect_decodebin_pads(dbin.get(), [this, opts, audio_linked, bin, mux_raw, video_head, sink_raw](GstPad* pad) {
      RouteTargets targets{.pipeline = bin,
                           .mux = mux_raw,
                           .v_head = video_head,
                           .file_sink = sink_raw,
                           .options = opts.get(),
                           .audio_linked = audio_linked.get()};
      _route_transcode_pad(pad, targets);
    });

    _run_bus_loop(bin, opts->seek, timeout_override);
    // A clean end of stream with no frames, e.g. a window past the end of the video, is still no
    // clip.
    if (frames->load() == 0) throw no_clip();
    processing_failed = false;
    result = {output_path, audio_linked->load()};
  } catch (...) {
    failure = std::current_exception();
  }
  // The pipeline is stopped on both paths before the outcome is returned or rethrown.
  _stop_clip_pipeline(pipeline.get(), processing_failed);
  if (failure) std::rethrow_exception(failure);
  return result;
}

void GstVideoClipProcessor::_run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek,
                                          const TimeoutOverride& timeout_override) {
  // The resolved limit serves both the preroll and the wait for the end.
  const std::int64_t timeout = _resolve_pipeline_timeout(timeout_override);
  gst::Element decodebin = gst::Element::adopt(gst_bin_get_by_name(GST_BIN(pipeline), "dbin"));
  // A refused state change or seek: the ERROR behind it explains it best.
  // The refusal may come a moment before the message reaches the bus.
  auto refused = [&](const std::string& reason, std::string_view stage) {
    // Waits up to kErrorGrace for an ERROR; one that arrives is raised from it, and otherwise the
    // generic failure is thrown, so this never returns.
    gst::Message pending = gst::timed_pop(pipeline, kErrorGrace, GST_MESSAGE_ERROR);
    _raise_clip_pipeline_error(pending.get());
    throw _clip_pipeline_failure(reason, stage);
  };

  auto timed_out = [] {
    return ex::MediaOperationTimeoutError({.task = kTask,
                                           .reason = "the clipping pipeline exceeded its time limit",
                                           .next_step = "Use a shorter clip window or increase the processing timeout."});
  };

  bool processing_failed = true;
  std::exception_ptr failure;
  try {
    // Lives for the whole loop, across the preroll, the seek and the wait.
    PipelineCancelWatch watch(pipeline);
    // The preroll and the run share the time limit.
    const PipelineDeadline limit(PipelineDeadline::from_now(timeout));
    if (seek) {
      const auto [start, end] = *seek;
      GstMessage* raw_error = nullptr;
      // Failure with an ERROR is raised from that message; failure without one waits for it; ASYNC
      // means the preroll was still running at the limit.
      const int ret = _preroll(pipeline, timeout, &raw_error);
      const gst::Message preroll_error = gst::Message::adopt(raw_error);
      if (ret == GST_STATE_CHANGE_FAILURE) {
        if (!preroll_error) refused("the clipping pipeline could not pause before seeking", "pause");
        _raise_clip_pipeline_error(preroll_error.get());
        throw _clip_pipeline_failure("the clipping pipeline could not pause before seeking", "pause");
      }
      if (ret == GST_STATE_CHANGE_ASYNC) throw timed_out();
      // Seek upstream of the muxer: a flushing seek through mp4mux loses the
      // index of the file it writes.
      GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_TIME,
                                           static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                           GST_SEEK_TYPE_SET, position_of(start), GST_SEEK_TYPE_SET,
                                           position_of(end));
      // The seek goes to decodebin's video pad; with no decoder or no pad it goes to the pipeline
      // itself.
      gst::Pad target = decodebin ? seek_target(decodebin.get()) : gst::Pad();
      // Both calls take ownership of the event, so it is not freed here.
      const bool seeked = target ? gst_pad_send_event(target.get(), event) : gst_element_send_event(pipeline, event);
      if (!seeked) {
        refused("seeking to the " + three_decimals(start) + "s-" + three_decimals(end) + "s clip window failed",
                "seek");
      }
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      refused("the clipping pipeline could not start playing", "play");
    }
    // One wait for the end (a cancellation wakes it too).
    const gst::Message message = gst::Message::adopt(_wait_for_bus_message(pipeline, timeout));
    if (!message) throw timed_out();
    // A message other than ERROR, such as the end of stream, returns without throwing.
    _raise_clip_pipeline_error(message.get());
    processing_failed = false;
  } catch (...) {
    failure = std::current_exception();
  }
  _stop_clip_pipeline(pipeline, processing_failed);
  if (failure) std::rethrow_exception(failure);
}

void GstVideoClipProcessor::_stop_clip_pipeline(GstElement* pipeline, bool preserve_error) const {
  // A null pipeline counts as a failed shutdown.
  const bool failed = !pipeline || gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE;
  // Thrown only when no earlier error is being kept; otherwise that earlier error is what the
  // caller sees.
  if (failed && !preserve_error) throw _clip_pipeline_failure("the clipping pipeline could not shut down", "shutdown");
}

void GstVideoClipProcessor::_raise_clip_pipeline_error(GstMessage* message) const {
  // Anything other than an ERROR is ignored; a missing video track is checked first.
  if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
  _raise_if_track_missing(message, "video");
  gst::ParsedError parsed = gst::parse_error(message);
  const std::exception_ptr cause = gst_error_cause(parsed.error.get());
  // A stream type that cannot be found becomes a profiling error; every other ERROR is a pipeline
  // failure, each with the domain-and-code cause.
  if (parsed.error && g_error_matches(parsed.error.get(), GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND)) {
    ex::MediaProfilingError error;
    error.set_cause(cause);
    throw error;
  }
  auto error = _clip_pipeline_failure("the clipping pipeline reported an error", "pipeline");
  error.set_cause(cause);
  throw error;
}

// ---- registration

namespace gst_video_clip {

// Base classes are registered first, then this backend under the GStreamer key as the family's
// default.
void register_classes(MediaToolkitRegistry& registry) {
  register_gst_base_classes(registry);
  auto cls = describe<GstVideoClipProcessor, BaseGstreamerProcessor, VideoClipProcessor>("GstVideoClipProcessor", MODULE);
  cls.BACKEND = std::string(_GST_BACKEND);
  cls.IS_DEFAULT = true;
  registry.define(std::move(cls));
}

}  // namespace gst_video_clip

}  // namespace vexo_multimodal::media_toolkit
