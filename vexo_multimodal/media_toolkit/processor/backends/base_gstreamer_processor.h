// The shared base of every GStreamer-backed media processor: availability and
// plug-in path checks, one-time GStreamer initialisation, configuration
// coercion, encoder and muxer selection, the temporary input file, the
// file-to-file transcode recipe (file source, decodebin, video/audio branches
// wired as pads appear, muxer, file sink), the bus loop with an optional
// accurate seek and a time limit, and the mapping of GStreamer failures onto
// the library's errors.
//
//   class MyProcessor : public BaseGstreamerProcessor {
//    public:
//     explicit MyProcessor(vexo::Value config = {})
//         : MediaToolkit("MyProcessor", SUPPORTED_MIMETYPES()),
//           BaseGstreamerProcessor({.config = std::move(config)}) {}
//     ...  // _process_single
//   };
//   auto p = make_gst_processor<MyProcessor>(vexo::Map{{"timeout", 60}});
//   auto [out, audio_linked] = p->_run_file_transcode(in, "/tmp/out.mp4", opts);
//
// Construction is two-phase: make_gst_processor constructs the object, then
// runs the configuration coercion and the (virtual) encoder selection, so a
// subclass's config_model() and _select_audio_encoder() take effect.
//
// Errors: MediaBackendUnavailableError (no GStreamer, missing elements or
// encoders), ComponentConfigError (bad config, pinned encoder without a known
// format), MediaInputInvalidError (input that does not decode, stage
// "decode"), MediaOperationFailedError (a pipeline or element failure),
// MediaOperationTimeoutError (the time limit), MediaTrackMissingError (the
// input lacks the video or audio track a branch waits for). Every run ends with the
// pipeline in NULL. Pipeline methods block: run them through
// run_pipeline_in_worker, which keeps the caller's event loop free and turns
// cancellation into a prompt stop of the pipeline.
//
// GStreamer itself stays out of this header: its objects appear as opaque
// pointers.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/records/records.h"
#include "support/tempfiles/tempfiles.h"
#include "support/value/arg.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/backends/file_transcode_options.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstCaps GstCaps;
typedef struct _GstMessage GstMessage;
typedef struct _GError GError;

namespace vexo_multimodal::media_toolkit {

// --------------------------------------------------------------- records --

// How a processor's settings record is built from a Value (see config_model).
struct ConfigModel {
  std::string name;
  std::function<std::shared_ptr<GstBaseConfig>(const vexo::Value&)> validate;  // from a mapping
  std::function<std::shared_ptr<GstBaseConfig>(const vexo::Value&)> cast;      // a held record
};
template <class T>
ConfigModel config_model_of() {
  return {T::schema().info().name,
          [](const vexo::Value& v) { return std::make_shared<T>(T::model_validate(v)); },
          [](const vexo::Value& v) { return vexo::records::record_cast<T>(v); }};
}

// ------------------------------------------------------------- processor --

class BaseGstreamerProcessor : public virtual MediaToolkit {
 public:
  struct Options {
    vexo::Value config{};  // a mapping, a settings record handle, or null
    bool enable_video = true;
    bool enable_audio = true;
  };

  static const FormatMap _VIDEO_FORMAT_MAP;
  static const FormatMap _AUDIO_FORMAT_MAP;
  // {"video/*", "audio/*"}
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

  virtual ~BaseGstreamerProcessor();
  BaseGstreamerProcessor(const BaseGstreamerProcessor&) = delete;
  BaseGstreamerProcessor& operator=(const BaseGstreamerProcessor&) = delete;

  const GstBaseConfig& config() const { return *config_; }
  const std::shared_ptr<GstBaseConfig>& config_ptr() const { return config_; }
  const std::optional<EncoderFormatInfo>& video_encoder_info() const { return video_encoder_info_; }
  const std::optional<EncoderFormatInfo>& audio_encoder_info() const { return audio_encoder_info_; }

  // The settings record type of this processor (GstBaseConfig here).
  virtual ConfigModel config_model() const;
  // A mapping validated into config_model(), a record of that type kept as the
  // same object, null the defaults; anything else is a TypeError.
  std::shared_ptr<GstBaseConfig> _coerce_config(const vexo::Value& config) const;

  // ---- encoder selection
  virtual EncoderFormatInfo _select_video_encoder();
  virtual EncoderFormatInfo _select_audio_encoder();
  EncoderFormatInfo _select_encoder(const FormatMap& format_map,
                                    const std::optional<std::string>& pinned,
                                    std::string_view label, bool check_muxer = false);
  virtual bool _is_element_available(std::string_view name) const;
  virtual bool _is_encoder_runtime_usable(std::string_view encoder_name) const;
  std::string _select_best_element(const std::vector<std::string>& candidates) const;
  // The muxer (a new reference, null when it cannot be made) and the path.
  virtual std::pair<GstElement*, std::string> _make_muxer_and_output_path(std::string output_path);

  // ---- per-call processing
  // Each attachment (one, or a list item by item): itself when skipped, else
  // _process_single's result. "process_config" is accepted and not used here.
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // Each attachment of `input` (one, or a list strictly in order): itself
  // when _should_skip_processing says so, else what `single` makes of it.
  using SingleStep = std::function<asio::awaitable<std::shared_ptr<vexo_inference::Attachment>>(
      std::shared_ptr<vexo_inference::Attachment>)>;
  asio::awaitable<MediaValue> _process_items(MediaValue input, SingleStep single);
  // The value of the one keyword a processor's `_process` takes,
  // "process_config" (null when absent); any other keyword is a TypeError.
  vexo::Value _process_config_keyword(const vexo::Kwargs& kwargs) const;
  // Null: null; a T (or derived) record: the same object; another per-call
  // record or any other value: TypeError; a mapping: validated into T.
  template <class T>
  static std::shared_ptr<T> _coerce_process_config(const vexo::Value& process_config);
  virtual bool _should_skip_processing(const vexo_inference::Attachment& attachment) const;
  virtual asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment) = 0;

  // ---- temporary files
  struct InputTempfile {
    std::string path;        // <private dir>/gst_in_<id><ext>
    std::string identifier;  // 8 lowercase hex digits
    std::string directory;   // the private 0700 directory of this call
    // Removes the directory and whatever is left in it when the last copy goes.
    std::shared_ptr<vexo::tempfiles::TempDir> owner;
  };
  // A fresh identifier of a temporary file: 8 lowercase hex digits.
  static std::string _new_identifier();
  // Writes the attachment's bytes (off the event loop); a failed or cancelled
  // write leaves nothing behind.
  asio::awaitable<InputTempfile> _write_input_tempfile(const vexo_inference::Attachment& attachment);
  // The output path of the same call: <dir>/gst_out_<id><extension>.
  static std::string output_path_for(const InputTempfile& input, std::string_view extension);
  // Reads a whole output file in one go, off the event loop; a missing file is
  // vexo_core::FileNotFoundError, any other failure vexo_core::OSError.
  static asio::awaitable<vexo::Bytes> _read_output_file(std::string path);
  // Removes each existing file (and a directory once empty); logs failures.
  void _cleanup(const std::vector<std::string>& file_paths) const;

  // ---- the run loop and its errors (blocking)
  std::int64_t _resolve_pipeline_timeout(const TimeoutOverride& timeout_override = _UNSET_TIMEOUT) const;
  virtual void _stop_pipeline(GstElement* pipeline) const;
  // One blocking wait, up to `timeout_seconds` (clamped to what the clock
  // holds) and never past the PipelineDeadline of the thread, for the first
  // ERROR or EOS message of the pipeline's bus; the message (a new reference)
  // or null at the deadline. Inside run_pipeline_in_worker a cancellation
  // wakes the wait: the pipeline is set to NULL and the cancellation thrown.
  // For bus loops of processors.
  GstMessage* _wait_for_bus_message(GstElement* pipeline, std::int64_t timeout_seconds) const;
  // Sets the pipeline to PAUSED and waits for its preroll the same way:
  // GST_STATE_CHANGE_SUCCESS once prerolled, GST_STATE_CHANGE_FAILURE when it
  // was refused (`*error` then holds the ERROR message behind it, a new
  // reference, when there is one), GST_STATE_CHANGE_ASYNC when the time ran
  // out first.
  int _preroll(GstElement* pipeline, std::int64_t timeout_seconds, GstMessage** error) const;
  virtual void _run_bus_loop(GstElement* pipeline,
                             std::optional<std::pair<double, double>> seek = std::nullopt,
                             const TimeoutOverride& timeout_override = _UNSET_TIMEOUT);
  [[noreturn]] virtual void _raise_pipeline_error(GstMessage* message, const GError* error,
                                                  const std::optional<std::string>& debug,
                                                  std::string_view modality) const;

  // ---- the transcode recipe (blocking)
  // (final output path, whether an "extract" audio branch was linked)
  virtual std::pair<std::string, bool> _run_file_transcode(
      const std::string& input_path, std::string output_path,
      std::optional<FileTranscodeOptions> options = std::nullopt,
      const TimeoutOverride& timeout_override = _UNSET_TIMEOUT);
  struct TranscodeResult {
    std::string output_path;            // the final output path
    bool audio_linked = false;          // an "extract" audio branch was linked
    // The time span of the audio that branch took, or the longer stream its
    // demuxer announced in its segment (a stream ended early).
    double extracted_audio_seconds = 0;
  };
  // The recipe itself, as _run_file_transcode runs it, with what the
  // "extract" audio branch took.
  virtual TranscodeResult _transcode_file(const std::string& input_path, std::string output_path,
                                          std::optional<FileTranscodeOptions> options = std::nullopt,
                                          const TimeoutOverride& timeout_override = _UNSET_TIMEOUT);
  virtual bool _should_autoplug_continue(GstCaps* caps, std::string_view audio_mode) const;
  // Audio mode "passthrough": `decodebin` exposes audio still encoded where
  // `mux` takes it as it is, and decodes it otherwise (Vorbis into mp4mux).
  void _keep_audio_encoded(GstElement* decodebin, GstElement* mux,
                           std::shared_ptr<const FileTranscodeOptions> options);
  // Calls handler(pad) once per decodebin pad, as soon as it has caps, or
  // at its end-of-stream when it never had any (its decoder put out nothing:
  // the pad has no current caps then, gst::possible_caps tells its kind).
  virtual void _connect_decodebin_pads(GstElement* decodebin, std::function<void(GstPad*)> handler);
  // Ends the run of a decodebin pad handed over at its end without caps,
  // whose stream a branch of the run waits for: no part of that track was
  // readable, and the run ends as the track missing (see _missing_track_of).
  static void _end_undecoded_stream(GstPad* pad);
  // Ends the run as a missing video (`video`) or audio (`audio`) track as
  // soon as `decodebin` has shown all its streams ("no-more-pads") and none
  // is of that kind: the branch built for it would wait until the time
  // limit. Connect it before the pipeline starts.
  void _require_tracks(GstElement* decodebin, bool video, bool audio) const;
  // The track ("video" or "audio") a run ended without, when `message` is the
  // ERROR that _require_tracks or _end_undecoded_stream posted; none otherwise.
  static std::optional<std::string> _missing_track_of(GstMessage* message);
  // Raises MediaTrackMissingError when `message` is such an ERROR; returns
  // otherwise.
  void _raise_if_track_missing(GstMessage* message, std::string_view modality) const;
  // Threads the video decoders `decodebin` plugs by the "decoder_threads"
  // setting (backends/decoder_threads.h); every decodebin that decodes video
  // is handed here before its pipeline starts.
  void _configure_video_decoders(GstElement* decodebin) const;

  // The time span of the decoded audio an "extract" branch takes.
  struct AudioSpan;
  struct RouteTargets {
    GstElement* pipeline = nullptr;
    GstElement* mux = nullptr;
    GstElement* v_head = nullptr;
    GstElement* file_sink = nullptr;
    const FileTranscodeOptions* options = nullptr;
    std::atomic<bool>* audio_linked = nullptr;
    std::shared_ptr<AudioSpan> audio_span{};  // measured when set
  };
  virtual void _route_transcode_pad(GstPad* pad, const RouteTargets& targets);
  virtual void _link_pad_to_fakesink(GstPad* pad, GstElement* pipeline);
  virtual GstElement* _build_video_branch(GstElement* pipeline, GstElement* mux,
                                          bool preserve_fps = false,
                                          std::optional<std::int64_t> target_fps = std::nullopt);
  virtual void _handle_new_stream(GstPad* pad, GstElement* v_head, GstElement* mux,
                                  GstElement* pipeline);
  virtual void _link_pad_by_caps(GstPad* pad, GstCaps* caps, GstElement* v_head, GstElement* mux,
                                 GstElement* pipeline);
  virtual bool _on_autoplug_continue(GstElement* element, GstPad* pad, GstCaps* caps) const;

  // ---- audio branches (run on streaming threads; failures are only logged)
  // New, unparented extract-branch elements (new references), or empty.
  virtual std::vector<GstElement*> _build_audio_reencode_elements(
      std::optional<std::int64_t> sample_rate = std::nullopt,
      std::optional<std::int64_t> channels = std::nullopt);
  virtual bool _link_audio_element_chain(GstPad* pad, const std::vector<GstElement*>& elements,
                                         GstElement* downstream, GstElement* pipeline);
  virtual void _link_audio_extract_branch(GstPad* pad, GstElement* downstream, GstElement* pipeline,
                                          std::atomic<bool>& audio_linked,
                                          std::optional<std::int64_t> sample_rate = std::nullopt,
                                          std::optional<std::int64_t> channels = std::nullopt);
  virtual void _link_audio_pad(GstPad* pad, const std::string& caps_str, GstElement* mux,
                               GstElement* pipeline, bool force_reencode = false);

  // The modality label of the constructor flags ("mixed", "video", "audio").
  std::string modality_label() const;
  // Completes construction (configuration, encoder selection); called by
  // make_gst_processor once the concrete object exists.
  void _complete_construction();

 protected:
  // The most-derived class constructs MediaToolkit (its name names the logger).
  explicit BaseGstreamerProcessor(Options options);
  // Replaces the settings record as a whole after construction (a record of
  // config_model()'s type); the encoders chosen at construction stay.
  void _replace_config(std::shared_ptr<GstBaseConfig> config) { config_ = std::move(config); }

 private:
  Options options_;
  std::shared_ptr<GstBaseConfig> config_;
  std::optional<EncoderFormatInfo> video_encoder_info_;
  std::optional<EncoderFormatInfo> audio_encoder_info_;
};

template <class T>
std::shared_ptr<T> BaseGstreamerProcessor::_coerce_process_config(const vexo::Value& process_config) {
  if (process_config.is_null()) return nullptr;
  if (auto same = vexo::records::record_cast<T>(process_config)) return same;
  const std::string name = T::schema().info().name;
  if (auto other = vexo::records::record_cast<ProcessorProcessConfig>(process_config)) {
    throw vexo_core::TypeError("process_config must be a " + name + ", dict, or None; got " +
                               other->record_name() + " (wrong subclass).");
  }
  if (process_config.is_map()) return std::make_shared<T>(T::model_validate(process_config));
  throw vexo_core::TypeError("process_config must be a " + name + ", dict, or None; got " +
                             process_config.type_name() + ".");
}

// Enters BaseGstreamerProcessor (abstract) in `registry`, for the packages of
// the GStreamer processors to call before defining their own classes.
void register_gst_base_classes(MediaToolkitRegistry& registry);

// Constructs P and completes its construction.
template <class P, class... Args>
std::shared_ptr<P> make_gst_processor(Args&&... args) {
  auto p = std::make_shared<P>(std::forward<Args>(args)...);
  p->_complete_construction();
  return p;
}

// Runs blocking pipeline work on the worker pool and resumes on the caller's
// executor. Cancelling the awaiting coroutine while `work` still waits for a
// pool thread ends the call at once in the cancellation, and `work` never
// runs. Once it runs, a cancellation wakes the bus wait of the pipeline
// running inside `work` (or, when it comes before that pipeline exists, ends
// the run at its first bus wait); the pipeline is set to NULL, `work` returns
// through a cancellation error and this coroutine rethrows it once the worker
// is done. An empty `work` is refused with ValueError.
asio::awaitable<void> run_pipeline_in_worker(std::function<void()> work);

// One time limit for several pipeline steps of a call: while a deadline
// lives on a thread, no bus wait of a pipeline run on that thread
// (_wait_for_bus_message, _preroll) goes past it. Deadlines nest; the earlier
// one holds.
//
//   const auto at = PipelineDeadline::from_now(limit_seconds);
//   ... in each worker step:  PipelineDeadline limit(at); run the pipeline ...
class PipelineDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  // `seconds` from now, at most vexo::duration::LONGEST; now for a negative
  // count.
  static Clock::time_point from_now(std::int64_t seconds);
  explicit PipelineDeadline(Clock::time_point at);
  ~PipelineDeadline();
  PipelineDeadline(const PipelineDeadline&) = delete;
  PipelineDeadline& operator=(const PipelineDeadline&) = delete;
  // The time left before the deadline of this thread (zero once passed);
  // none outside every deadline.
  static std::optional<Clock::duration> time_left();

 private:
  std::optional<Clock::time_point> outer_;
};

// For a bus loop of its own inside run_pipeline_in_worker: while a watch
// lives, cancelling the run posts a wake-up message on `pipeline`'s bus (at
// once when the cancellation came earlier). The bus wait must take
// application messages too and end the run on the wake-up.
class PipelineCancelWatch {
 public:
  explicit PipelineCancelWatch(GstElement* pipeline);
  ~PipelineCancelWatch();
  PipelineCancelWatch(const PipelineCancelWatch&) = delete;
  PipelineCancelWatch& operator=(const PipelineCancelWatch&) = delete;

  // Whether `message` is the wake-up of a cancellation.
  static bool is_wakeup(GstMessage* message);
  // The error a cancelled run ends with (operation_canceled).
  [[noreturn]] static void throw_cancelled();

 private:
  void* control_;
};

}  // namespace vexo_multimodal::media_toolkit
