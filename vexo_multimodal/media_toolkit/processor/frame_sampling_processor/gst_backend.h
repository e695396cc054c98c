// The GStreamer frame sampler: re-encodes a video attachment at a whole
// number of frames per second (filesrc ! decodebin ! videoconvert ! videorate
// ! capsfilter ! encoder ! muxer ! filesink, the audio passed through or
// re-encoded) and returns the new video as an attachment named
// "<fps>fps_<stem><ext>" with metadata "fps" and "status" "downsampled".
//
//   auto sampler = GstFrameSamplingProcessor::create(1);   // one frame a second
//   MediaValue out = co_await sampler->process(video);
//   MediaValue twice = co_await sampler->process(
//       video, {{"process_config", vexo::Map{{"target_fps", 2}}}});
//
// The frame rate of a call: the per-call record's `target_fps` when one is
// given (a mapping or a GstFrameSamplingProcessConfig handle), otherwise the
// processor's `default_target_fps`, which the superseded constructor argument
// `target_fps` overrides. Rates are whole numbers from 1 to 1000. Videos under
// `min_size_mb` megabytes come back as the same object.
//
// Errors: ComponentConfigError (a bad `config` mapping or `target_fps`,
// component the class name), MediaOperationConfigError (a bad
// `process_config`, component "Frame sampling"), MediaInputInvalidError (an
// attachment without a MIME type), MediaOperationTimeoutError (the time
// limit), MediaResultOperationError (no output, or an empty one), the typed
// errors of the GStreamer base, and for any other failure of one video
// MediaOperationFailedError "The frame sampling operation failed: the video
// could not be processed. ..." whose debug_info names only the caught class
// (`error_type`). Temporary files are gone on every path.
//
// The records and the parameter table build without GStreamer; there the
// class is registered as a backend whose construction reports GStreamer
// unavailable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/records/records.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/base.h"

namespace vexo_multimodal::media_toolkit {

namespace frame_sampling {
inline constexpr const char* _TASK_NAME = "frame sampling";
inline constexpr const char* _FALLBACK_REASON = "the video could not be processed";
// The largest accepted frame rate: a higher one only duplicates frames.
inline constexpr std::int64_t MAX_TARGET_FPS = 1000;
// debug_info of the constructor's configuration errors.
const vexo::Map& _BUILD_DEBUG_INFO();
// The base of the debug_info of per-call errors (each use adds a stage).
const vexo::Map& _PROCESS_DEBUG_INFO();
// The error that replaces a foreign failure of one video.
exceptions::MediaOperationFailedError _unexpected_error(const std::exception& error);
}  // namespace frame_sampling

// Constructor settings; unknown fields are rejected.
struct GstFrameSamplingConfig : vexo::records::Record<GstFrameSamplingConfig, GstBaseConfig> {
  std::int64_t min_size_mb = 0;         // below this many MiB: returned unchanged
  std::int64_t default_target_fps = 1;  // 1..1000
  static const vexo::records::Schema<GstFrameSamplingConfig>& schema();
};

// Per-call settings (immutable); unknown fields are rejected.
struct GstFrameSamplingProcessConfig
    : vexo::records::Record<GstFrameSamplingProcessConfig, ProcessorProcessConfig> {
  std::int64_t target_fps = 1;  // 1..1000
  static const vexo::records::Schema<GstFrameSamplingProcessConfig>& schema();
};

class GstFrameSamplingProcessor : public BaseGstreamerProcessor, public FrameSamplingProcessor {
 public:
  // Constructor arguments: `target_fps` (superseded; null means not given),
  // then `config` (a mapping, a GstFrameSamplingConfig handle or null).
  struct InitOptions {
    vexo::Value target_fps{};
    vexo::Value config{};
  };
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<GstFrameSamplingProcessor> from_kwargs(const vexo::Kwargs& kwargs);
  // Constructs a processor, as `GstFrameSamplingProcessor(target_fps, config)`.
  static std::shared_ptr<GstFrameSamplingProcessor> create(vexo::Value target_fps = {},
                                                          vexo::Value config = {});

  // Use create(): construction completes in steps (see make_gst_processor).
  explicit GstFrameSamplingProcessor(InitOptions options);

  const GstFrameSamplingConfig& config() const;
  ConfigModel config_model() const override;
  // The per-call record `process` accepts.
  using process_config_model = GstFrameSamplingProcessConfig;

  // `values` validated into the settings record (ComponentConfigError).
  std::shared_ptr<GstFrameSamplingConfig> _validate_config(const vexo::Value& values) const;
  // The superseded argument held to the per-call rule (ComponentConfigError).
  std::int64_t _validate_target_fps(const vexo::Value& target_fps) const;
  // The frame rate of one call (MediaOperationConfigError).
  std::int64_t _resolve_target_fps(const vexo::Value& process_config) const;

  // Each attachment (one, or a list item by item, strictly in turn).
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // True (and logged) for a video under min_size_mb; MediaInputInvalidError
  // for an attachment without a MIME type.
  bool _should_skip_processing(const vexo_inference::Attachment& attachment) const override;
  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment) override;
  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment, std::int64_t target_fps);
  // <call directory>/gst_out_<id>.<the selected encoder's extension, or mp4>
  std::string _planned_output_path(const InputTempfile& input) const;
  // Runs the transcode in a worker; the path actually written.
  asio::awaitable<std::string> _execute_pipeline(std::string input_path, std::string output_path,
                                                 std::int64_t target_fps);
  std::string _run_pipeline_sync(const std::string& input_path, const std::string& output_path,
                                 std::int64_t target_fps);
  // One wait for ERROR or EOS; a time-out is MediaOperationTimeoutError, a bus
  // error a vexo_core::RuntimeError. With a seek window: the base's loop.
  void _run_bus_loop(GstElement* pipeline, std::optional<std::pair<double, double>> seek = std::nullopt,
                     const TimeoutOverride& timeout_override = _UNSET_TIMEOUT) override;
};

namespace frame_sampling_processor {
// Defines GstFrameSamplingProcessor in `registry` as the family's default
// "gstreamer" backend (a stand-in reporting GStreamer unavailable in builds
// without it).
void register_gst_backend(MediaToolkitRegistry& registry);
}  // namespace frame_sampling_processor

inline constexpr const char* GST_FRAME_SAMPLING_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.frame_sampling_processor.gst_backend";

}  // namespace vexo_multimodal::media_toolkit
