// The GStreamer backend of the video clip family: one frame-accurate clip per
// time window, video re-encoded at the source frame rate with the encoder
// chosen at construction, audio copied (or re-encoded when
// `audio_passthrough` is false). Also its two settings records and the window
// rule they share.
//
//   auto clipper = GstVideoClipProcessor::make();                       // no default windows
//   auto call = GstVideoClipProcessConfig::create({{"windows", vexo::List{vexo::List{5, 12}}}});
//   MediaValue clip = co_await clipper->process(video, {{"process_config", vexo::records::to_value(call)}});
//   // clip: clip_5.000_12.000_<stem>.mp4, metadata + start_time, end_time, source_filename
//
// A window is (start, end) in seconds: finite, not below 0, below
// _MAX_WINDOW_SECONDS (so start x 10^9 fits a signed 64-bit position), and
// end > start; a list of windows is never empty. `create` is the direct
// construction of a record: a validation failure becomes ComponentConfigError
// (GstVideoClipConfig) or MediaOperationConfigError (GstVideoClipProcessConfig),
// component "Video clipping", with the ValidationError as cause.
// `model_validate` still raises the plain ValidationError. Both records reject
// unknown fields; the per-call record is immutable.
//
// Shapes: one attachment and one window give the clip; one attachment and
// several windows a list in window order; a list of attachments a list in
// input order, of lists when there are several windows (`clip`; `process`,
// whose result holds one level of list only, gives those lists one after the
// other). Windows are resolved once per call, before anything suspends.
//
// Errors (every message free of GStreamer text; every temporary file gone):
// MediaOperationConfigError (no or bad windows, bad process_config),
// MediaInputInvalidError (no MIME type, empty bytes), MediaInputUnsupportedError
// (not a video), MediaTrackMissingError ("video"), MediaProfilingError
// (unidentifiable bytes), MediaOperationTimeoutError (the time limit),
// MediaResultOperationError (no clip, or a window that reaches no frame),
// MediaBackendUnavailableError (no GStreamer or a missing element),
// MediaOperationFailedError (pipeline failures, and any foreign error).
#pragma once

#include <asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/value/arg.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/exceptions/processing.h"

#include "support/records/records.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"

namespace vexo_multimodal::media_toolkit {

inline constexpr const char* _VIDEO_CLIP_COMPONENT_NAME = "Video clipping";
// The double nearest (2^63 - 1) / 10^9; the bound itself is rejected.
inline constexpr double _MAX_WINDOW_SECONDS = 9223372036.854776;

using ClipWindows = std::vector<VideoClipProcessor::Window>;

// Throws vexo_core::ValueError with the rule's message for the first failure.
void validate_clip_windows(const ClipWindows& windows);

struct GstVideoClipProcessConfig
    : vexo::records::Record<GstVideoClipProcessConfig, ProcessorProcessConfig> {
  ClipWindows windows{};
  static const vexo::records::Schema<GstVideoClipProcessConfig>& schema();
  // Direct construction from fields; MediaOperationConfigError on failure.
  static GstVideoClipProcessConfig create(const vexo::Kwargs& fields);
};

struct GstVideoClipConfig : vexo::records::Record<GstVideoClipConfig, GstBaseConfig> {
  std::optional<ClipWindows> default_windows{};
  static const vexo::records::Schema<GstVideoClipConfig>& schema();
  // Direct construction from fields; ComponentConfigError on failure.
  static GstVideoClipConfig create(const vexo::Kwargs& fields);
};

// The clips of one call (see the shapes above).
using ClipResult = std::variant<AttachmentPtr, std::vector<AttachmentPtr>,
                                std::vector<std::vector<AttachmentPtr>>>;

// The "timeout_override" of the clip run when none is given: the configured
// timeout applies.
inline const TimeoutOverride _TIMEOUT_UNSET{};

class GstVideoClipProcessor : public BaseGstreamerProcessor, public VideoClipProcessor {
 public:
  struct Options {
    // Default windows (a list of (start, end) pairs, or null); the older way
    // of giving config.default_windows, and it wins over it.
    vexo::Value windows{};
    // A GstVideoClipConfig record, a mapping of its fields, or null.
    vexo::Value config{};
  };

  class Passkey {
    friend class GstVideoClipProcessor;
    Passkey() = default;
  };
  // Construction completes in phases (the base's, then the windows): build
  // with make() or from_kwargs(). `config` is checked first, so a wrong kind
  // is reported even without GStreamer; then the GStreamer base's checks, then
  // the windows.
  GstVideoClipProcessor(Options options, Passkey);
  static std::shared_ptr<GstVideoClipProcessor> make(vexo::Value windows = {}, vexo::Value config = {});
  // (windows=None, config=None)
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<GstVideoClipProcessor> from_kwargs(const vexo::Kwargs& kwargs);

  // GstVideoClipConfig.
  ConfigModel config_model() const override;
  // The per-call record type, GstVideoClipProcessConfig.
  static const vexo::records::Schema<GstVideoClipProcessConfig>& process_config_model();
  // The settings in force.
  const GstVideoClipConfig& clip_config() const;

  // Replaces the default windows (ComponentConfigError for bad windows, which
  // leaves the previous ones); null clears them.
  void set_windows(std::vector<Window> windows) override;
  void set_windows(std::optional<ClipWindows> windows);
  // The windows of one call: the per-call record's (a record, a mapping or
  // null), else the default windows; MediaOperationConfigError otherwise.
  ClipWindows _resolve_windows(const vexo::Value& process_config) const;

  // Every shape of result; `process` gives the same clips as a MediaValue.
  asio::awaitable<ClipResult> clip(MediaValue input, vexo::Value process_config = {});

  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // Admits video types; raises for anything else (never skips).
  bool _should_skip_processing(const Attachment& attachment) const override;
  // The clips of one attachment in window order; unset or null windows mean
  // the default windows. The input file is written once for all windows.
  asio::awaitable<std::vector<AttachmentPtr>> _process_single(AttachmentPtr attachment,
                                                              vexo::Arg<ClipWindows> windows);
  // With the default windows; exactly one window (ValueError otherwise).
  asio::awaitable<AttachmentPtr> _process_single(AttachmentPtr attachment) override;
  // One window of an attachment whose bytes are already in `input`.
  asio::awaitable<AttachmentPtr> _process_window(AttachmentPtr attachment, const InputTempfile& input,
                                                 double start, double end);

  // ---- the pipeline
  // Runs _run_pipeline_sync in a worker; the output path actually written.
  asio::awaitable<std::string> _execute_pipeline(std::string input_path, std::string output_path,
                                                 double start, double end);
  std::string _run_pipeline_sync(const std::string& input_path, const std::string& output_path,
                                 double start, double end);
  // A new element (a reference of the caller's), or MediaBackendUnavailableError.
  GstElement* _create_clip_element(std::string_view factory_name, std::string_view instance_name);
  std::pair<std::string, bool> _run_file_transcode(
      const std::string& input_path, std::string output_path,
      std::optional<FileTranscodeOptions> options = std::nullopt,
      const TimeoutOverride& timeout_override = _TIMEOUT_UNSET) override;
  void _run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek = std::nullopt,
                     const TimeoutOverride& timeout_override = _TIMEOUT_UNSET) override;
  // Sets NULL; a failure raises unless `preserve_error` (a failure is
  // already on its way).
  virtual void _stop_clip_pipeline(GstElement* pipeline, bool preserve_error) const;
  // Returns for no message or a non-ERROR one; raises otherwise.
  void _raise_clip_pipeline_error(GstMessage* message) const;

 private:
  std::shared_ptr<const GstVideoClipConfig> clip_config_ptr() const;
  // A copy of the settings in force with other default windows (validated).
  std::shared_ptr<GstVideoClipConfig> with_default_windows(const vexo::Value& windows) const;
  asio::awaitable<AttachmentPtr> clip_window(AttachmentPtr attachment, const InputTempfile& input,
                                             double start, double end);

  vexo::Value pending_windows_;
};

// A known clipping failure: task "video clipping", `reason`, and diagnostics
// naming `stage`.
exceptions::MediaOperationFailedError _clip_pipeline_failure(std::string reason, std::string_view stage);
// The failure of a foreign error: its class name only; raise it with `error`
// as its cause.
exceptions::MediaOperationFailedError _unexpected_error(const std::exception& error);

namespace gst_video_clip {
inline constexpr const char* MODULE = "vexo_multimodal.media_toolkit.processor.video_clip_processor.gst_backend";
// Defines GstVideoClipProcessor (and the GStreamer base below it).
void register_classes(MediaToolkitRegistry& registry);
}  // namespace gst_video_clip

}  // namespace vexo_multimodal::media_toolkit

namespace vexo::records {

// A window reads from a list of exactly two numbers and dumps as one.
template <>
struct Codec<std::pair<double, double>> {
  static std::optional<std::pair<double, double>> decode(const Value& in, DecodeContext& cx) {
    const List* list = in.if_list();
    if (!list) {
      cx.fail("tuple_type", "Input should be a valid tuple", in);
      return std::nullopt;
    }
    if (list->size() != 2) {
      cx.fail(list->size() < 2 ? "missing" : "too_long",
              list->size() < 2 ? "Field required" : "Tuple should have at most 2 items after validation",
              in);
      return std::nullopt;
    }
    std::optional<double> parts[2];
    for (std::size_t i = 0; i < 2; ++i) {
      LocGuard at(cx, static_cast<std::int64_t>(i));
      parts[i] = Codec<double>::decode((*list)[i], cx);
    }
    if (!parts[0] || !parts[1]) return std::nullopt;
    return std::pair{*parts[0], *parts[1]};
  }
  static Value encode(const std::pair<double, double>& v, const Encoding& how) {
    return List{Codec<double>::encode(v.first, how), Codec<double>::encode(v.second, how)};
  }
  static bool kind_matches(const Value& in) { return in.is_list(); }
  static std::string expected() { return "a valid tuple"; }
};

}  // namespace vexo::records
