// The GStreamer audio extractor: turns the audio track of a video attachment
// into a self-contained audio file (MP3, WAV, M4A or Ogg) returned as a new
// attachment named "audio_<stem>.<ext>" with metadata "source_video",
// "audio_encoder" and "status" "audio_extracted". Audio attachments pass
// through unchanged (with a warning).
//
//   auto extractor = GstAudioExtractionProcessor::create(vexo::Map{{"output_format", "wav"}});
//   MediaValue wav = co_await extractor->process(
//       video, {{"process_config", vexo::Map{{"sample_rate", 16000}, {"channels", 1}}}});
//
// The output format and encoder are chosen once, at construction (the first
// usable of lamemp3enc, wavenc, the AAC encoders, opusenc/avenc_opus, narrowed
// by `output_format` and a pinned `audio_encoder`). The sample rate and
// channel count of a call come from its `process_config` as a whole, else
// from the constructor's record as it is when the call starts; 0 or null
// keeps the source's (the channels as many as the encoder takes: stereo for
// MP3 and M4A from a 5.1 source). MP3 output carries a Xing/Info header
// where xingmux is installed. Per video: the bytes go to a private temporary file,
// the file is checked for an audio track (the discoverer, else a decoding
// probe), the extraction pipeline runs in a worker, the output is read once.
//
// Errors: ComponentConfigError (bad config, unsupported output format or
// encoder pin), MediaBackendUnavailableError (no GStreamer, no usable
// encoder), MediaOperationConfigError (a bad `process_config`, even for an
// empty list), the input errors of the family base, MediaTrackMissingError
// (no audio track, stage "probe"), MediaInputInvalidError (media that does
// not decode), MediaOperationFailedError naming the encoder,
// MediaResultOperationError (an empty result, or one whose duration falls far
// short of the audio it was made from), MediaOperationTimeoutError.
// Temporary files are gone on every path, cancellation included.
//
// The records, `_normalize_output_format`, SUPPORTED_AUDIO_OUTPUT_FORMATS()
// and the parameter table build without GStreamer; there the class is
// registered as a backend whose construction reports GStreamer unavailable.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/records/records.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"

namespace vexo_multimodal::media_toolkit {

namespace audio_extraction {
// The largest accepted sample rate and channel count: larger values would
// only fill the disk and memory.
inline constexpr std::int64_t MAX_SAMPLE_RATE = 768000;
inline constexpr std::int64_t MAX_CHANNELS = 64;
}  // namespace audio_extraction

// Constructor settings; unknown fields are ignored.
struct GstAudioExtractionConfig : vexo::records::Record<GstAudioExtractionConfig, GstBaseConfig> {
  std::optional<std::int64_t> sample_rate{};    // Hz; null or 0 keeps the source rate
  std::optional<std::int64_t> channels{};       // null or 0 keeps the source count, down to the encoder's most
  std::optional<std::string> output_format{};   // "mp3", "wav", "m4a", "ogg" (any case, leading dots)
  static const vexo::records::Schema<GstAudioExtractionConfig>& schema();
};

// Per-call settings (immutable); unknown fields are ignored.
struct GstAudioExtractionProcessConfig
    : vexo::records::Record<GstAudioExtractionProcessConfig, ProcessorProcessConfig> {
  std::optional<std::int64_t> sample_rate{};
  std::optional<std::int64_t> channels{};
  static const vexo::records::Schema<GstAudioExtractionProcessConfig>& schema();
};

class GstAudioExtractionProcessor : public AudioExtractionProcessor, public BaseGstreamerProcessor {
 public:
  // Constructor argument: `config` (a mapping, a GstAudioExtractionConfig
  // handle or null).
  struct InitOptions {
    vexo::Value config{};
  };
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<GstAudioExtractionProcessor> from_kwargs(const vexo::Kwargs& kwargs);
  // Constructs a processor, as `GstAudioExtractionProcessor(config)`.
  static std::shared_ptr<GstAudioExtractionProcessor> create(vexo::Value config = {});

  // Use create(): construction completes in steps (see make_gst_processor).
  explicit GstAudioExtractionProcessor(InitOptions options);

  // The output extensions of the audio encoder table: m4a, mp3, ogg, wav.
  static const std::set<std::string>& SUPPORTED_AUDIO_OUTPUT_FORMATS();
  // " .MP3 " -> "mp3", "..wav" -> "wav"; anything else a vexo_core::ValueError
  // "Unsupported output_format='aac'. Supported values: m4a, mp3, ogg, wav.".
  static std::string _normalize_output_format(std::string_view output_format);

  const GstAudioExtractionConfig& config() const;
  ConfigModel config_model() const override;
  // The per-call record `process` accepts.
  using process_config_model = GstAudioExtractionProcessConfig;
  // The first usable encoder of the requested output format.
  EncoderFormatInfo _select_audio_encoder() override;
  // The settings of one call: its record, else the constructor's values now
  // (TypeError or ValidationError for a bad `process_config`).
  std::shared_ptr<const GstAudioExtractionProcessConfig> _resolve_process_config(
      const vexo::Value& process_config) const;

  // The family's validating `process`.
  asio::awaitable<MediaValue> process(MediaValue input, vexo::Kwargs kwargs = {}) override {
    return AudioExtractionProcessor::process(std::move(input), std::move(kwargs));
  }
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // True (with a warning) for an attachment that is not a video.
  bool _should_skip_processing(const vexo_inference::Attachment& attachment) const override;
  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment) override;
  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment,
      std::shared_ptr<const GstAudioExtractionProcessConfig> process_config);
  std::shared_ptr<vexo_inference::Attachment> _build_audio_attachment(vexo::Bytes audio_bytes,
                                                                      const vexo_inference::Attachment& source,
                                                                      std::string filename,
                                                                      const std::string& encoder) const;

  // Blocking: whether the file has an audio track. The discoverer (10 s
  // bound) decides when it succeeds; otherwise a decoding probe (30 s bound)
  // does; an inspection that fails answers true, so extraction reports it.
  // Neither waits past the thread's PipelineDeadline (_process_single sets the
  // call's time limit).
  bool _has_audio_track(const std::string& file_path);
  bool _has_audio_track_via_probe(const std::string& file_path);

  // Runs the extraction in a worker: whether an audio stream reached the
  // encoder. It ends by `deadline` at the latest, when one is given.
  asio::awaitable<bool> _execute_pipeline(std::string input_path, std::string output_path,
                                          std::shared_ptr<const GstAudioExtractionProcessConfig> process_config,
                                          std::optional<PipelineDeadline::Clock::time_point> deadline = std::nullopt);
  // Blocking: the extraction, then the check of its output. An output whose
  // duration falls far short of the audio the branch took is a
  // MediaResultOperationError.
  bool _run_pipeline_sync(const std::string& input_path, const std::string& output_path,
                          const GstAudioExtractionProcessConfig& process_config);
  // Blocking: MediaResultOperationError when the file at `output_path` lasts
  // far less than `source_seconds` (the discoverer reads its duration).
  void _check_output_duration(const std::string& output_path, double source_seconds) const;
  // The base's extraction branch with this call's rate and channel count.
  void _link_audio_branch(GstPad* pad, GstElement* downstream, GstElement* pipeline,
                          std::atomic<bool>& audio_linked,
                          const GstAudioExtractionProcessConfig& process_config);

 protected:
  std::string backend_name() const override { return std::string(_GST_BACKEND); }

 private:
  // The error that leaves _process_single for `failure` of its guarded steps.
  [[noreturn]] void raise_extraction_failure(const std::exception_ptr& failure, const vexo::Kwargs& encoder_context,
                                             const std::string& quoted_encoder) const;
};

namespace audio_extraction_processor {
// Defines GstAudioExtractionProcessor in `registry` as the family's default
// "gstreamer" backend (a stand-in reporting GStreamer unavailable in builds
// without it).
void register_gst_backend(MediaToolkitRegistry& registry);
}  // namespace audio_extraction_processor

inline constexpr const char* GST_AUDIO_EXTRACTION_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.audio_extraction_processor.gst_backend";

}  // namespace vexo_multimodal::media_toolkit
