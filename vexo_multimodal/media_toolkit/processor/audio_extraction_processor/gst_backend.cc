/*
 * Implements the GStreamer backend of audio extraction. Each attachment is written to a temporary
 * file, checked for an audio track, transcoded with video dropped and audio sent through the
 * selected encoder, read back, checked for length, and wrapped as a new attachment. _process
 * resolves the per-call sample rate and channels once, then hands each item to _process_single
 * through _process_items. The blocking GStreamer work (discoverer check, fallback probe pipeline,
 * transcode) runs in a worker through run_pipeline_in_worker, under one deadline shared by the
 * track check and the extraction. Failures become multimodal errors whose diagnostics name a
 * stage, and the temporary files are removed whether or not the call succeeded.
 */
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/gst/gst.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
namespace gst = vexo::gst;
using vexo::Kwargs;
using vexo::Map;
using vexo::Value;
using ProcessConfigPtr = std::shared_ptr<const GstAudioExtractionProcessConfig>;
// A plain GObject (not a GstObject) and its reference.
template <class T>
using GObjectRef = std::unique_ptr<T, void (*)(gpointer)>;

// Every error raised here names its task by the family's OPERATION_NAME.
constexpr const char* kTask = AudioExtractionProcessor::OPERATION_NAME;

// Wraps a text in single quotes for messages: for example, mp3 becomes 'mp3'. It is built
// character by character in a reserved buffer.
std::string in_quotes(std::string_view s) {
  // Not "'" + std::string(s): g++ 12 at -O2 reports that as an overlapping
  // copy (-Wrestrict), which it is not.
  std::string quoted;
  quoted.reserve(s.size() + 2);
  quoted += '\'';
  quoted += s;
  quoted += '\'';
  return quoted;
}

// Takes the context by value, so the caller's context keeps its own stage and each error gets a
// copy marked with the stage it was raised at.
Kwargs with_stage(Kwargs context, const char* stage) {
  context.set("stage", stage);
  return context;
}

// Renders a failure as error_type: original_message taken from its safe diagnostics, e.g.
// ValueError: bad rate. A missing key leaves its side of the colon empty.
std::string diagnostics_text(const std::exception_ptr& error) {
  const Map d = ex::safe_exception_diagnostics(error);
  return d.get("error_type", Value("")).as_string() + ": " + d.get("original_message", Value("")).as_string();
}

// Warnings show only the file name of a temporary path; for example, a/b/in.mp4 gives in.mp4.
std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Raised when no audio encoder was selected (the compatible choices listed).
ex::MediaBackendUnavailableError no_encoder_error() {
  // Lists every row of the audio format map, comma-separated. A row whose muxer is its encoder
  // shows as enc (.x), any other row as enc + mux (.x).
  std::string choices;
  for (const FormatRow& r : BaseGstreamerProcessor::_AUDIO_FORMAT_MAP) {
    choices += (choices.empty() ? "" : ", ") + (r.muxer == r.encoder ? r.encoder : r.encoder + " + " + r.muxer) +
               " (." + r.extension + ")";
  }
  return ex::MediaBackendUnavailableError(
      {.backend = std::string(_GST_BACKEND),
       .next_step = "Install one of the supported audio encoder/muxer combinations, then create the processor "
                    "again. Compatible choices: " + choices + ".",
       .debug_info = Map{{"operation", "media_toolkit.process"},
                         {"stage", "configure"},
                         {"modality", "audio"},
                         {"source_kind", "attachment"},
                         {"backend", std::string(_GST_BACKEND)}}});
}

// The time limit of one call, as the bus loop resolves the configured
// timeout (which also reports an unusable one).
std::int64_t call_limit(const GstAudioExtractionConfig& config) {
  // A missing, zero or negative timeout falls back to DEFAULT_TIMEOUT_SECONDS. For example, 0
  // gives the default and 45 gives 45.
  return config.timeout && *config.timeout > 0 ? *config.timeout : DEFAULT_TIMEOUT_SECONDS;
}

// The discoverer's 10 s, or less when the call has less time left (the
// discoverer takes 1 s at the least).
GstClockTime discoverer_timeout() {
  GstClockTime timeout = 10 * GST_SECOND;
  if (const auto left = PipelineDeadline::time_left()) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
    // With 3.5 s left the discoverer gets 3.5 s, with 0.2 s left it still gets 1 s, and with 60 s
    // left it stays at 10 s. With no deadline in force it keeps 10 s.
    timeout = std::clamp<GstClockTime>(static_cast<GstClockTime>(ns), GST_SECOND, timeout);
  }
  return timeout;
}

// What the discoverer made of a file: its info (null when it gave none), its
// error, and the discoverer's own failure to start (a text) if any.
struct Discovery {
  // Starts empty and is released with g_object_unref when the Discovery goes away.
  GObjectRef<GstDiscovererInfo> info{nullptr, &g_object_unref};
  gst::Error error;
};

// Runs the discoverer on `file_path` (`setup` sees it before it starts);
// throws when it cannot run at all.
Discovery discover_file(const std::string& file_path, const std::function<void(GstDiscoverer*)>& setup) {
  GError* raw_error = nullptr;
  GObjectRef<GstDiscoverer> discoverer(gst_discoverer_new(discoverer_timeout(), &raw_error), &g_object_unref);
  gst::Error error = gst::Error::adopt(raw_error);
  if (!discoverer) {
    // The discoverer could not even be created, so the message falls back to unknown error when
    // GLib gave no GError.
    throw vexo_core::RuntimeError(std::string("no discoverer: ") + (error ? error->message : "unknown error"));
  }
  if (setup) setup(discoverer.get());
  std::error_code ec;
  // If the path cannot be canonicalized, the path as given is used instead, and
  // gst_filename_to_uri decides whether it can become a URI.
  const std::filesystem::path absolute = std::filesystem::weakly_canonical(file_path, ec);
  // raw_error is set back to null before each GLib call, because GLib expects an unset GError on
  // entry.
  raw_error = nullptr;
  gst::Text uri = gst::Text::adopt(gst_filename_to_uri(ec ? file_path.c_str() : absolute.c_str(), &raw_error));
  error = gst::Error::adopt(raw_error);
  if (!uri) throw vexo_core::ValueError(std::string("no URI: ") + (error ? error->message : "unknown error"));
  raw_error = nullptr;
  Discovery out;
  // A failed discovery does not throw here; its info, which may be null, and its error go back for
  // the caller to judge.
  out.info.reset(gst_discoverer_discover_uri(discoverer.get(), uri.get(), &raw_error));
  out.error = gst::Error::adopt(raw_error);
  return out;
}

// Whether an output of `output_seconds` falls far short of the
// `source_seconds` of audio it was made from: by more than a tenth, and
// half a second at the least (encoder delay and padding stay well within).
bool far_short(double output_seconds, double source_seconds) {
  // Example: 20 s of source allows up to 2 s short, so 17.9 s fails and 18.5 s passes. 3 s of
  // source allows 0.5 s, so 2.4 s fails and 2.6 s passes.
  return output_seconds + std::max(0.5, source_seconds / 10) < source_seconds;
}

ex::MediaOperationFailedError operation_failed(std::string reason, std::string next_step,
                                               const std::exception_ptr& cause, const Kwargs& context) {
  ex::MediaOperationFailedError error({.task = kTask,
                                       .reason = std::move(reason),
                                       .next_step = std::move(next_step),
                                       .debug_info = ex::exception_debug_info(cause, context)});
  // The original exception stays attached as the cause, next to its diagnostics in debug_info.
  error.set_cause(cause);
  return error;
}

}  // namespace

// ---------------------------------------------------------- construction --

GstAudioExtractionProcessor::GstAudioExtractionProcessor(InitOptions options)
    : MediaToolkit("GstAudioExtractionProcessor", AudioExtractionProcessor::SUPPORTED_MIMETYPES()),
      BaseGstreamerProcessor({.config = std::move(options.config), .enable_video = false, .enable_audio = true}) {}

std::shared_ptr<GstAudioExtractionProcessor> GstAudioExtractionProcessor::create(Value config) {
  return make_gst_processor<GstAudioExtractionProcessor>(InitOptions{std::move(config)});
}

const GstAudioExtractionConfig& GstAudioExtractionProcessor::config() const {
  // Returns the stored config viewed as this backend's config type, the type whose model
  // config_model reports.
  return static_cast<const GstAudioExtractionConfig&>(BaseGstreamerProcessor::config());
}

ConfigModel GstAudioExtractionProcessor::config_model() const {
  return config_model_of<GstAudioExtractionConfig>();
}

EncoderFormatInfo GstAudioExtractionProcessor::_select_audio_encoder() {
  FormatMap candidates;
  const std::optional<std::string>& format = config().output_format;
  // An empty or absent output_format leaves every row of the audio format map as a candidate.
  // Otherwise only rows whose extension equals the normalized format remain.
  const std::optional<std::string> wanted =
      format && !format->empty() ? std::optional(_normalize_output_format(*format)) : std::nullopt;
  for (const FormatRow& row : _AUDIO_FORMAT_MAP)
    if (!wanted || row.extension == *wanted) candidates.push_back(row);
  // The filtered rows and any configured audio_encoder go to _select_encoder for the audio
  // modality.
  return _select_encoder(candidates, config().audio_encoder, "audio", true);
}

ProcessConfigPtr GstAudioExtractionProcessor::_resolve_process_config(const Value& process_config) const {
  // A per-call config that coerces is used whole. Otherwise sample_rate and channels come from the
  // processor's own config.
  if (auto given = _coerce_process_config<GstAudioExtractionProcessConfig>(process_config)) return given;
  auto current = std::make_shared<GstAudioExtractionProcessConfig>();
  current->sample_rate = config().sample_rate;
  current->channels = config().channels;
  return current;
}

// ---------------------------------------------------------------- process --

asio::awaitable<MediaValue> GstAudioExtractionProcessor::_process(MediaValue input, Kwargs kwargs) {
  const Value process_config = _process_config_keyword(kwargs);
  ProcessConfigPtr resolved;
  std::exception_ptr failure;
  // Resolution happens once, before any item is touched, so a bad process_config refuses the whole
  // call.
  try {
    resolved = _resolve_process_config(process_config);
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  } catch (const vexo_core::ValueError&) {  // validation failures included
    failure = std::current_exception();
  }
  // Only type and value failures become MediaOperationConfigError in the validate stage; any other
  // exception passes unchanged.
  if (failure) {
    const Kwargs context{{"operation", "media_toolkit.process"}, {"stage", "validate"}, {"modality", "audio"},
                         {"source_kind", "attachment"},          {"backend", std::string(_GST_BACKEND)}};
    ex::MediaOperationConfigError error({.component = "GStreamer audio extraction",
                                         .parameter = "process_config",
                                         .next_step = "Provide a valid sample_rate and channels value, then retry.",
                                         .debug_info = ex::exception_debug_info(failure, context)});
    error.set_cause(failure);
    throw error;
  }
  // Every item shares the same resolved settings, and the lambda holds its own reference to them
  // while _process_items uses it.
  SingleStep single = [this, resolved](AttachmentPtr item) { return _process_single(std::move(item), resolved); };
  co_return co_await _process_items(std::move(input), std::move(single));
}

bool GstAudioExtractionProcessor::_should_skip_processing(const vexo_inference::Attachment& attachment) const {
  if (is_supported(attachment)) return false;
  std::string accepted;
  for (const std::string& p : supported_mimetypes) accepted += (accepted.empty() ? "" : ", ") + in_quotes(p);
  logger->warning("Skipping audio extraction for attachment MIME type " + in_quotes(attachment.mime_type) + "; " +
                  class_name() + " accepts [" + accepted + "].");
  return true;
}

asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> GstAudioExtractionProcessor::_process_single(
    std::shared_ptr<vexo_inference::Attachment> attachment) {
  // This form has no per-call settings, so it resolves from an empty Value and runs the
  // two-argument form.
  co_return co_await _process_single(std::move(attachment), _resolve_process_config(Value()));
}

asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> GstAudioExtractionProcessor::_process_single(
    std::shared_ptr<vexo_inference::Attachment> attachment, ProcessConfigPtr process_config) {
  // Checked before any temporary file exists, so a missing encoder leaves nothing to clean up.
  if (!audio_encoder_info()) throw no_encoder_error();
  const EncoderFormatInfo encoder_info = *audio_encoder_info();
  const Kwargs encoder_context{{"operation", "media_toolkit.process"},
                               {"modality", "audio"},
                               {"source_kind", "attachment"},
                               {"backend", std::string(_GST_BACKEND)},
                               {"component", "audio encoder " + encoder_info.encoder}};
  const std::string quoted_encoder = in_quotes(encoder_info.encoder);

  InputTempfile input;
  std::exception_ptr failure;
  // A BaseError from writing passes unchanged. The four other listed kinds become
  // MediaOperationFailedError in the process stage, with the cause's type and message in the
  // reason.
  try {
    input = co_await _write_input_tempfile(*attachment);
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo_core::OSError&) {
    failure = std::current_exception();
  } catch (const vexo_core::ValueError&) {
    failure = std::current_exception();
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  } catch (const vexo_core::RuntimeError&) {
    failure = std::current_exception();
  }
  if (failure) {
    throw operation_failed("the temporary input file could not be written (" + diagnostics_text(failure) + ")",
                           "Check temporary storage permissions and free space, then retry.", failure,
                           with_stage(encoder_context, "process"));
  }
  // The output path is derived from the input tempfile and carries the encoder's extension.
  const std::string output_path = output_path_for(input, encoder_info.extension);

  std::shared_ptr<vexo_inference::Attachment> result;
  try {
    // The track check and the extraction share the call's time limit.
    const auto deadline = PipelineDeadline::from_now(call_limit(config()));
    bool has_audio = true;
    const std::string input_path = input.path;
    // The deadline is copied into the lambda and turned into a PipelineDeadline on the worker, so
    // the limit is in force on the thread that runs the check.
    std::function<void()> probe = [this, &has_audio, input_path, deadline] {
      const PipelineDeadline limit(deadline);
      has_audio = _has_audio_track(input_path);
    };
    co_await run_pipeline_in_worker(std::move(probe));
    // The check answers false only when it found no audio; unclear checks answer true and leave
    // the outcome to extraction.
    if (!has_audio) {
      throw ex::MediaTrackMissingError({.track = "audio", .debug_info = with_stage(encoder_context, "probe")});
    }
    // false means the pipeline ran, but the audio track could not be linked to the encoder.
    if (!co_await _execute_pipeline(input.path, output_path, process_config, deadline)) {
      throw ex::MediaOperationFailedError(
          {.task = kTask,
           .reason = "the video audio track could not be connected to output encoder " + quoted_encoder,
           .next_step = "Check that the selected encoder supports the video audio format and its plugins are "
                        "installed, then retry.",
           .debug_info = with_stage(encoder_context, "process")});
    }
    vexo::Bytes audio_bytes;
    std::exception_ptr unreadable;
    try {
      // Only an OSError from reading is wrapped here; other failures go to the outer catch.
      audio_bytes = co_await _read_output_file(output_path);
    } catch (const vexo_core::OSError&) {
      unreadable = std::current_exception();
    }
    if (unreadable) {
      throw operation_failed("the temporary audio output file could not be read",
                             "Check temporary storage permissions and free space, then retry.", unreadable,
                             with_stage(encoder_context, "result"));
    }
    // An empty output counts as a failed result, not as a successful extraction.
    if (audio_bytes.data.empty()) {
      throw ex::MediaResultOperationError(
          {.task = kTask,
           .next_step = "Check that encoder " + quoted_encoder + " can produce audio for the input, then retry.",
           .debug_info = with_stage(encoder_context, "result")});
    }
    const std::size_t size = audio_bytes.data.size();
    // For example, a source whose stem is clip, encoded to mp3, gives audio_clip.mp3.
    const std::string filename = "audio_" + source_file_stem(attachment->filename) + "." + encoder_info.extension;
    result = _build_audio_attachment(std::move(audio_bytes), *attachment, filename, encoder_info.encoder);
    char kb[64];
    // The size is logged in kilobytes with one decimal; for example, 2048 bytes logs 2.0 KB.
    std::snprintf(kb, sizeof kb, "%.1f", static_cast<double>(size) / 1024.0);
    logger->info(std::string("Extracted audio (") + kb + " KB)");
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and failure alike, for both the input and the output path.
  _cleanup({input.path, output_path});
  // This either rethrows or throws a wrapped error, so the co_return is reached only on success.
  if (failure) raise_extraction_failure(failure, encoder_context, quoted_encoder);
  co_return result;
}

void GstAudioExtractionProcessor::raise_extraction_failure(const std::exception_ptr& failure,
                                                           const Kwargs& encoder_context,
                                                           const std::string& quoted_encoder) const {
  // Every wrapped error from here is tagged with the process stage.
  const Kwargs context = with_stage(encoder_context, "process");
  try {
    std::rethrow_exception(failure);
  } catch (vexo_core::BaseError& e) {
    // A BaseError that is not yet multimodal gets the encoder context added and then leaves as
    // itself. One that is already multimodal keeps its own diagnostics.
    if (!dynamic_cast<const ex::MultimodalError*>(&e)) {
      try {
        ex::add_multimodal_debug_context(e, context);
      } catch (const std::exception&) {
        // A failure to add diagnostics only logs a warning, so the original error still leaves.
        logger->warning("Could not attach diagnostics in GstAudioExtractionProcessor._process_single (" +
                        diagnostics_text(std::current_exception()) + ").");
      }
    }
    throw;
  } catch (const vexo_core::OSError&) {
  } catch (const vexo_core::ValueError&) {
  } catch (const vexo_core::TypeError&) {
  } catch (const vexo_core::RuntimeError&) {
    // A RuntimeError is reported as a pipeline that could not be built or started. The three empty
    // clauses above fall through to the general failure below.
    throw operation_failed(
        "the GStreamer pipeline could not be constructed or started with audio encoder " + quoted_encoder,
        "Check the selected GStreamer plugins and audio output settings, then retry.", failure, context);
  }
  // Only OSError, ValueError and TypeError get here; anything else (cancellation
  // included) left above as it was.
  throw operation_failed("the GStreamer pipeline failed while using audio encoder " + quoted_encoder,
                         "Check the GStreamer plugins and audio output settings, then retry.", failure, context);
}

std::shared_ptr<vexo_inference::Attachment> GstAudioExtractionProcessor::_build_audio_attachment(
    vexo::Bytes audio_bytes, const vexo_inference::Attachment& source, std::string filename,
    const std::string& encoder) const {
  std::exception_ptr failure;
  try {
    Map metadata = source.metadata;
    // The source metadata is copied and extended with source_video, audio_encoder and status
    // audio_extracted. An empty source filename gives a null source_video.
    metadata.set("source_video", source.filename.empty() ? Value() : Value(source.filename));
    metadata.set("audio_encoder", encoder);
    metadata.set("status", "audio_extracted");
    // from_bytes builds the new attachment. Type and value failures there become
    // MediaResultOperationError in the result stage, with the cause kept.
    return vexo_inference::Attachment::from_bytes(std::move(audio_bytes), std::move(filename), std::move(metadata));
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo_core::ValueError&) {
    failure = std::current_exception();
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  }
  const Kwargs context{{"operation", "media_toolkit.process"}, {"stage", "result"},
                       {"modality", "audio"},                  {"source_kind", "attachment"},
                       {"backend", std::string(_GST_BACKEND)}, {"component", "audio encoder " + encoder}};
  ex::MediaResultOperationError error(
      {.task = kTask,
       .next_step = "Check that encoder " + in_quotes(encoder) + " produces a supported audio format, then retry.",
       .debug_info = ex::exception_debug_info(failure, context)});
  error.set_cause(failure);
  throw error;
}

// ------------------------------------------------------------- track check --

bool GstAudioExtractionProcessor::_has_audio_track(const std::string& file_path) {
  std::exception_ptr failure;
  try {
    // The discoverer's decodebin would lose a demuxer's error as ours would,
    // and it decodes a first video frame: with the decoders threaded by the
    // library's rule instead of their defaults (nine frame threads on eight
    // cores, each holding a frame before the first comes out).
    Discovery discovery = discover_file(file_path, [this](GstDiscoverer* discoverer) {
      gst::connect(discoverer, "source-setup",
                   std::function<void(GstDiscoverer*, GstElement*)>([this](GstDiscoverer*, GstElement* source) {
                     // The source's parent is the discoverer's decoding bin; when it has none, the
                     // hook does nothing.
                     gst::Element parent =
                         gst::Element::adopt(GST_ELEMENT_CAST(gst_object_get_parent(GST_OBJECT_CAST(source))));
                     if (!parent) return;
                     gst::guard_decodebin_errors_within(parent.get());
                     _configure_video_decoders(parent.get());
                   }));
    });
    const auto& info = discovery.info;
    const gst::Error& error = discovery.error;
    if (info) {
      GList* audio = gst_discoverer_info_get_audio_streams(info.get());
      const bool any = audio != nullptr;
      gst_discoverer_stream_info_list_free(audio);
      // Any audio stream counts, even when the discovery ended in an error.
      if (any) return true;
      // "No audio" counts only from a discovery that fully succeeded.
      if (gst_discoverer_info_get_result(info.get()) == GST_DISCOVERER_OK) return false;
    }
    // Reached when no info came back, or when there was no audio and the result was not OK. The
    // result's name goes into the error, e.g. discovery result TIMEOUT followed by the GLib
    // message.
    const GstDiscovererResult code = info ? gst_discoverer_info_get_result(info.get()) : GST_DISCOVERER_ERROR;
    // The names follow the order of GstDiscovererResult, so the enum value indexes them; values
    // out of range read as unknown.
    static const char* const names[] = {"OK", "URI_INVALID", "ERROR", "TIMEOUT", "BUSY", "MISSING_PLUGINS"};
    const int index = static_cast<int>(code);
    throw vexo_core::RuntimeError(std::string("discovery result ") +
                                  (index >= 0 && index < 6 ? names[index] : "unknown") +
                                  (error && error->message ? std::string(": ") + error->message : ""));
  } catch (const std::exception&) {
    // Any std::exception, including one from discover_file itself, leads to the pipeline probe
    // instead of ending the call.
    failure = std::current_exception();
  }
  logger->warning("GstPbutils.Discoverer.discover_uri failed for input " + in_quotes(base_name(file_path)) + " (" +
                  diagnostics_text(failure) + "). Falling back to pipeline probe Gst.Pipeline 'audio_probe'.");
  return _has_audio_track_via_probe(file_path);
}

bool GstAudioExtractionProcessor::_has_audio_track_via_probe(const std::string& file_path) {
  gst::Element pipeline;
  std::exception_ptr failure;
  try {
    // The probe is filesrc feeding decodebin, and a fakesink is attached to each pad decodebin
    // adds.
    pipeline = gst::pipeline("audio_probe");
    if (!pipeline) throw vexo_core::RuntimeError("GStreamer could not create pipeline 'audio_probe'.");
    gst::Element src = gst::make("filesrc", "probe_src");
    if (!src) throw vexo_core::RuntimeError("Failed to create GStreamer element 'filesrc'.");
    gst::set(src.get(), "location", file_path);
    gst::Element dbin = gst::make("decodebin", "probe_dbin");
    // Without decodebin nothing can be learnt, so the answer is true and extraction decides.
    if (!dbin) return true;
    _configure_video_decoders(dbin.get());
    gst::add(pipeline, src);
    gst::add(pipeline, dbin);
    gst::link(src.get(), dbin.get());
    // Written on streaming threads, read once the pipeline is at NULL.
    auto has_audio = std::make_shared<std::atomic<bool>>(false);
    auto any_stream = std::make_shared<std::atomic<bool>>(false);
    GstElement* bin = pipeline.get();
    // Each decoded pad with caps gets its own fakesink, so its data has somewhere to go. sync is
    // off so the sink does not wait on the clock.
    gst::connect(dbin.get(), "pad-added",
                 std::function<void(GstElement*, GstPad*)>([has_audio, any_stream, bin](GstElement*, GstPad* pad) {
                   gst::Caps caps = gst::current_caps(pad);
                   if (!caps) return;
                   any_stream->store(true);
                   // A pad counts as audio when the text of its caps starts with audio/, e.g.
                   // audio/x-raw.
                   if (gst::to_string(caps.get()).starts_with("audio/")) has_audio->store(true);
                   gst::Element sink = gst::make("fakesink");
                   if (!sink) return;
                   gst::set(sink.get(), "sync", false);
                   gst::add(bin, sink.get());
                   // The sink joins a bin that may already be running, so it is brought to its
                   // parent's state before it is linked.
                   gst_element_sync_state_with_parent(sink.get());
                   gst::Pad sink_pad = gst::static_pad(sink.get(), "sink");
                   if (sink_pad) gst_pad_link(pad, sink_pad.get());
                 }));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst::Message message = gst::Message::adopt(_wait_for_bus_message(pipeline.get(), 30));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // An error message means decoding failed, not that audio is absent, so the answer is true and
    // extraction gets its chance.
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) return true;
    // A wait that ran out of time without a message and without a single
    // stream found nothing out about the audio: extraction decides.
    if (!message && !any_stream->load()) return true;
    // Otherwise the answer is what pad-added saw; for example, only video pads give false.
    return has_audio->load();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The pipeline is stopped on failure too. Cancellation then leaves as it was, and any other
  // error only logs a warning.
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  logger->warning("Gst.Pipeline 'audio_probe' inspection failed for input " + in_quotes(base_name(file_path)) +
                  " (" + diagnostics_text(failure) + "); continuing with extraction.");
  // A failed probe does not block the call; extraction goes ahead as if audio were present.
  return true;
}

// ---------------------------------------------------------------- pipeline --

asio::awaitable<bool> GstAudioExtractionProcessor::_execute_pipeline(
    std::string input_path, std::string output_path, ProcessConfigPtr process_config,
    std::optional<PipelineDeadline::Clock::time_point> deadline) {
  bool linked = false;
  // The lambda refers to the coroutine's own parameters, which stay in its frame until the worker
  // finishes and the co_await resumes.
  std::function<void()> work = [this, &linked, &input_path, &output_path, process_config, deadline] {
    std::optional<PipelineDeadline> limit;
    // With no deadline, no PipelineDeadline is set on the worker.
    if (deadline) limit.emplace(*deadline);
    linked = _run_pipeline_sync(input_path, output_path, *process_config);
  };
  co_await run_pipeline_in_worker(std::move(work));
  co_return linked;
}

bool GstAudioExtractionProcessor::_run_pipeline_sync(const std::string& input_path, const std::string& output_path,
                                                     const GstAudioExtractionProcessConfig& process_config) {
  if (!audio_encoder_info()) throw no_encoder_error();
  const EncoderFormatInfo& encoder = *audio_encoder_info();
  // Video is dropped and audio is extracted with the per-call rate and channels. A row whose muxer
  // equals its encoder gets no separate muxer.
  FileTranscodeOptions options{
      .name = "audio_extractor",
      .video_mode = "drop",
      .audio_mode = "extract",
      .sample_rate = process_config.sample_rate,
      .channels = process_config.channels,
      .muxer_name = encoder.muxer == encoder.encoder ? std::nullopt : std::optional(encoder.muxer)};
  // When the config has no timeout, a null override is passed to the transcode.
  const TimeoutOverride timeout =
      config().timeout ? TimeoutOverride(Value(*config().timeout)) : TimeoutOverride::null();
  const TranscodeResult result = _transcode_file(input_path, output_path, options, timeout);
  // The length check runs only when audio reached the encoder, and it throws when the output falls
  // far short.
  if (result.audio_linked) _check_output_duration(result.output_path, result.extracted_audio_seconds);
  // false goes back to _process_single, which reports that the audio track could not be connected.
  return result.audio_linked;
}

void GstAudioExtractionProcessor::_check_output_duration(const std::string& output_path,
                                                         double source_seconds) const {
  // With no positive source length (zero, negative or NaN) there is nothing to compare against.
  if (!(source_seconds > 0)) return;
  std::optional<double> output_seconds;
  std::exception_ptr failure;
  try {
    Discovery discovery = discover_file(output_path, nullptr);
    const GstDiscovererResult code =
        discovery.info ? gst_discoverer_info_get_result(discovery.info.get()) : GST_DISCOVERER_ERROR;
    if (code == GST_DISCOVERER_OK) {
      const GstClockTime duration = gst_discoverer_info_get_duration(discovery.info.get());
      // A valid duration in nanoseconds becomes seconds, e.g. 2500000000 gives 2.5; an unknown
      // duration counts as 0.
      output_seconds = GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<double>(duration) / GST_SECOND : 0.0;
    } else if (discovery.info && code == GST_DISCOVERER_ERROR) {
      output_seconds = 0.0;  // nothing of it decodes
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!output_seconds) {
    // Nothing learnt (a discoverer that could not run or ran out of time):
    // the output stands as it was written.
    logger->warning("Could not read the duration of the extracted audio " + in_quotes(base_name(output_path)) +
                    (failure ? " (" + diagnostics_text(failure) + ")" : std::string()) + "; keeping it unchecked.");
    return;
  }
  char text[96];
  // Gives text such as 17.900 s of 20.000 s, and the same text goes into the error's
  // result_duration.
  std::snprintf(text, sizeof text, "%.3f s of %.3f s", *output_seconds, source_seconds);
  if (!far_short(*output_seconds, source_seconds)) {
    logger->debug(std::string("Extracted audio lasts ") + text + " of source audio.");
    return;
  }
  // This runs only after _run_pipeline_sync passed its own encoder check, so the encoder info is
  // present.
  const EncoderFormatInfo& encoder = *audio_encoder_info();
  throw ex::MediaResultOperationError(
      {.task = kTask,
       .next_step = "Check that encoder " + in_quotes(encoder.encoder) + " and muxer " + in_quotes(encoder.muxer) +
                    " can write the input's audio, or choose another output format, then retry.",
       .debug_info = Map{{"operation", "media_toolkit.process"},
                         {"stage", "result"},
                         {"modality", "audio"},
                         {"source_kind", "attachment"},
                         {"backend", std::string(_GST_BACKEND)},
                         {"component", "audio encoder " + encoder.encoder},
                         {"result_duration", std::string(text)}}});
}

void GstAudioExtractionProcessor::_link_audio_branch(GstPad* pad, GstElement* downstream, GstElement* pipeline,
                                                     std::atomic<bool>& audio_linked,
                                                     const GstAudioExtractionProcessConfig& process_config) {
  // Forwards the per-call sample rate and channels to the shared extract branch.
  _link_audio_extract_branch(pad, downstream, pipeline, audio_linked, process_config.sample_rate,
                             process_config.channels);
}

// ------------------------------------------------------------ registration --

namespace audio_extraction_processor {

void register_gst_backend(MediaToolkitRegistry& registry) {
  // The GStreamer base classes are defined before the backend that derives from them.
  register_gst_base_classes(registry);
  MediaToolkitClass cls = describe<GstAudioExtractionProcessor, AudioExtractionProcessor, BaseGstreamerProcessor>(
      "GstAudioExtractionProcessor", GST_AUDIO_EXTRACTION_PROCESSOR_MODULE);
  cls.BACKEND = std::string(_GST_BACKEND);
  // Marks this backend, under the _GST_BACKEND key, as the family's default choice.
  cls.IS_DEFAULT = true;
  registry.define(std::move(cls));
}

}  // namespace audio_extraction_processor
}  // namespace vexo_multimodal::media_toolkit
