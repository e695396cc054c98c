/*
 * Turns a video source into caption metadata and caption text. _convert validates the caption
 * options, loads and transforms the video when the source is not already an attachment, probes the
 * container for the duration, calls the _get_captions hook, runs the post-processor chain and then
 * requires some caption text to remain. Post-processors are named callables whose results are
 * either immediate or awaitable; the built-in one converts every time field with
 * utils::convert_mmss_to_seconds and follows the denormalize_time flag. A process-wide probe
 * state, guarded by a mutex and swappable by a test scope, decides whether and how the duration is
 * read. Failures become multimodal errors whose debug info names the operation, stage, modality
 * and source kind.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "support/records/records.h"
#include "support/records/validation_error.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/time_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using vexo_core::VideoCaptionMetadata;

constexpr std::string_view kOperation = "modality_converter.convert";
constexpr std::string_view kPostprocessingComponent = "video caption post-processing";
constexpr std::string_view kValidVideoSource =
    "Provide an accessible video file path, HTTP URL, S3 URI, Google Drive URL, or a "
    "base64-encoded video.";
// Bound passed to redact_text for probe error messages written to the log.
constexpr std::size_t kLoggedErrorLimit = 500;

// The shared debug info of the errors raised here; only the stage and the source kind vary.
vexo::Map video_context(std::string_view stage, std::string_view source_kind) {
  return {{"operation", kOperation},
          {"stage", stage},
          {"modality", "video"},
          {"source_kind", source_kind}};
}

// The probe seam: availability and the parser factory, replaced by tests.
struct ProbeState {
  // Guards both fields, since a test scope may swap them while a conversion reads them.
  std::mutex mutex;
  // Starts from whether the container parser was built in; a test scope can override it.
  bool available = utils::detail::_container_parser_built();
  // Empty by default, which means the built-in container parser is used.
  detail::ContainerParserFactory factory;
};
ProbeState& probe_state() {
  // A function-local static, so the state is created on first use and shared by every caller in
  // the process.
  static ProbeState state;
  return state;
}

// Matches with Postprocessor's ==, the same comparison used everywhere to find the built-in entry.
bool contains(const std::vector<Postprocessor>& chain, const Postprocessor& p) {
  return std::find(chain.begin(), chain.end(), p) != chain.end();
}

// Removes every matching entry, not just the first, and keeps the order of the rest.
std::vector<Postprocessor> without(const std::vector<Postprocessor>& chain, const Postprocessor& p) {
  std::vector<Postprocessor> out;
  out.reserve(chain.size());
  for (const Postprocessor& item : chain) {
    if (!(item == p)) out.push_back(item);
  }
  return out;
}

// Two overloads, so the optional and the plain time fields of the metadata go through the same
// conversion.
void denormalize(std::optional<double>& time) { time = utils::convert_mmss_to_seconds(time); }
void denormalize(double& time) { time = *utils::convert_mmss_to_seconds(time); }

}  // namespace

// --- post-processors ----------------------------------------------------------

vexo::Value caption_metadata_value(VideoCaptionMetadataPtr metadata) {
  // Null metadata becomes a null value, which _run_postprocessors reads as keeping the previous
  // output.
  if (!metadata) return nullptr;
  return vexo::records::to_value(vexo::records::AnyRecord(std::move(metadata)));
}

PostprocessorResult::PostprocessorResult(VideoCaptionMetadataPtr metadata)
    : state_(caption_metadata_value(std::move(metadata))) {}

namespace {
constexpr const char* kNoAwaitable = "A post-processor result needs an awaitable that was not awaited yet.";
}  // namespace

PostprocessorResult::PostprocessorResult(asio::awaitable<vexo::Value> pending)
    : state_(std::move(pending)) {
  // An empty awaitable is rejected at construction, so it cannot enter a chain.
  if (!std::get<1>(state_).valid())
    throw vexo_core::ValueError(kNoAwaitable);
}

// Rvalue-qualified, so a result is meant to be resolved once; an immediate value is moved out
// rather than copied.
asio::awaitable<vexo::Value> PostprocessorResult::resolve() && {
  if (auto* pending = std::get_if<asio::awaitable<vexo::Value>>(&state_)) {
    // A result resolved once already holds a spent awaitable.
    if (!pending->valid())
      throw vexo_core::ValueError(kNoAwaitable);
    co_return co_await std::move(*pending);
  }
  co_return std::move(std::get<vexo::Value>(state_));
}

Postprocessor::Postprocessor(std::string name, Function function)
    : impl_(std::make_shared<const Impl>(Impl{std::move(name), std::move(function)})) {
  // Copies of a post-processor share one immutable Impl. An empty function is refused here rather
  // than at the first call.
  if (!impl_->function) throw vexo_core::ValueError("Post-processor " + impl_->name + " needs a function.");
}

PostprocessorResult Postprocessor::operator()(const VideoCaptionMetadataPtr& metadata) const {
  return impl_->function(metadata);
}

vexo::Value Postprocessor::to_value(const Postprocessor& postprocessor) {
  // Wraps a copy in an object value tagged "Postprocessor"; from_value reads it back and yields
  // nullopt for any other value.
  return vexo::Value::object(std::make_shared<Postprocessor>(postprocessor), "Postprocessor");
}

std::optional<Postprocessor> Postprocessor::from_value(const vexo::Value& value) {
  if (auto held = value.object_as<Postprocessor>()) return *held;
  return std::nullopt;
}

// Converts, in place, the start and end times of each segment, each keyframe offset and each
// transcript's start and end times, and returns the same pointer.
VideoCaptionMetadataPtr denormalize_video_caption_metadata(VideoCaptionMetadataPtr metadata) {
  if (!metadata)
    throw vexo_core::ValueError("denormalize_video_caption_metadata() needs caption metadata, not None.");
  for (vexo_core::VideoSegment& segment : metadata->segments) {
    denormalize(segment.start_time);
    denormalize(segment.end_time);
    for (vexo_core::Keyframe& keyframe : segment.keyframes) denormalize(keyframe.time_offset);
    for (vexo_core::AudioTranscript& transcript : segment.transcripts) {
      denormalize(transcript.start_time);
      denormalize(transcript.end_time);
    }
  }
  return metadata;
}

const Postprocessor& denormalize_video_caption_metadata() {
  // One static instance for the whole process, so every lookup of the built-in compares against
  // the same object.
  static const Postprocessor builtin("denormalize_video_caption_metadata",
                                     [](const VideoCaptionMetadataPtr& metadata) {
                                       return PostprocessorResult(
                                           denormalize_video_caption_metadata(metadata));
                                     });
  return builtin;
}

// --- the duration probe seam ----------------------------------------------------

namespace detail {

MetadataProbeAvailability::operator bool() const {
  ProbeState& state = probe_state();
  std::lock_guard lock(state.mutex);
  return state.available;
}

// Saves the current state and installs the given one; the destructor restores it, so nested scopes
// unwind in reverse order.
ScopedMetadataProbeForTesting::ScopedMetadataProbeForTesting(bool available,
                                                             ContainerParserFactory factory) {
  ProbeState& state = probe_state();
  std::lock_guard lock(state.mutex);
  saved_available_ = state.available;
  saved_factory_ = std::move(state.factory);
  state.available = available;
  state.factory = std::move(factory);
}

ScopedMetadataProbeForTesting::~ScopedMetadataProbeForTesting() {
  ProbeState& state = probe_state();
  std::lock_guard lock(state.mutex);
  state.available = saved_available_;
  state.factory = std::move(saved_factory_);
}

}  // namespace detail

// --- construction -----------------------------------------------------------------

BaseVideoToCaption::BaseVideoToCaption(std::string_view class_name, VideoTransform transform,
                                       std::optional<std::vector<Postprocessor>> postprocessors_in,
                                       vexo::Kwargs kwargs)
    : BaseVideoToText(class_name, std::move(transform)) {
  // Three states: unset lets the postprocessor list decide, while true or false forces the
  // built-in on or off.
  std::optional<bool> denormalize;
  if (const vexo::Value* given = kwargs.find("denormalize_time")) {
    if (given->is_bool()) {
      denormalize = given->as_bool();
    } else if (!given->is_null()) {
      throw vexo_core::TypeError(std::string(class_name) +
                                 "() argument 'denormalize_time' must be bool or None, not " +
                                 given->type_name());
    }
    kwargs.erase("denormalize_time");
  }
  // Unknown keywords are only logged as a warning, and construction goes on.
  if (!kwargs.empty()) {
    std::string names;
    for (const auto& entry : kwargs) names += (names.empty() ? "" : ", ") + entry.first;
    _logger->warning("Ignoring unknown keyword arguments: " + names + ".");
  }
  postprocessors = _resolve_postprocessors(postprocessors_in, denormalize);
  // With postprocessors = [custom] and no denormalize_time, the flag is false because the built-in
  // is not in the list. Passing true keeps [custom] and sets the flag to true, and
  // _active_postprocessors then adds the built-in when the chain runs.
  _denormalize_time =
      denormalize ? *denormalize : contains(postprocessors, denormalize_video_caption_metadata());
}

std::vector<Postprocessor> BaseVideoToCaption::_resolve_postprocessors(
    const std::optional<std::vector<Postprocessor>>& postprocessors,
    std::optional<bool> denormalize_time) {
  // Four cases: no list with denormalization off gives an empty chain; no list otherwise gives
  // just the built-in; a list with it off loses the built-in; any other list is kept as given.
  const bool off = denormalize_time.has_value() && !*denormalize_time;
  if (!postprocessors) {
    if (off) return {};
    return {denormalize_video_caption_metadata()};
  }
  if (off) return without(*postprocessors, denormalize_video_caption_metadata());
  return *postprocessors;
}

// Keeps the stored list in step with the flag; a re-enabled built-in goes to the end of the chain.
void BaseVideoToCaption::set_denormalize_time(bool value) {
  _denormalize_time = value;
  const Postprocessor& builtin = denormalize_video_caption_metadata();
  const bool present = contains(postprocessors, builtin);
  if (value && !present) {
    postprocessors.push_back(builtin);
  } else if (!value && present) {
    postprocessors = without(postprocessors, builtin);
  }
}

// Works on a copy in which the flag wins over the stored list, so a postprocessors field that
// disagrees with the flag is corrected at run time without being changed.
std::vector<Postprocessor> BaseVideoToCaption::_active_postprocessors() const {
  std::vector<Postprocessor> chain = postprocessors;
  const Postprocessor& builtin = denormalize_video_caption_metadata();
  const bool present = contains(chain, builtin);
  if (denormalize_time() && !present) {
    chain.push_back(builtin);
  } else if (!denormalize_time() && present) {
    chain = without(chain, builtin);
  }
  return chain;
}

// --- post-processing -----------------------------------------------------------------

asio::awaitable<VideoCaptionMetadataPtr> BaseVideoToCaption::_run_postprocessors(
    VideoCaptionMetadataPtr video_caption_metadata, const vexo::Value& source) {
  // The source kind is derived once and reused for every error this chain raises.
  const vexo::Map context = video_context("process", _source_kind(source));
  const std::vector<Postprocessor> chain = _active_postprocessors();
  VideoCaptionMetadataPtr current = std::move(video_caption_metadata);
  for (const Postprocessor& postprocessor : chain) {
    const std::string& name = postprocessor.name();
    vexo::Value processed;
    std::exception_ptr failure;
    try {
      // Each post-processor receives the output of the previous one, starting from the hook's
      // metadata.
      processed = co_await postprocessor(current).resolve();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const std::exception* error = vexo_core::std_exception(failure);
      // Non-standard exceptions, cancellation and the library's own errors pass unchanged. Any
      // other exception becomes MediaUnexpectedOperationError, with the caught error attached as
      // its cause.
      if (!error || vexo_core::is_cancellation(failure) ||
          dynamic_cast<const vexo_core::BaseError*>(error)) {
        std::rethrow_exception(failure);
      }
      const std::string error_type = vexo_core::exception_type_name(*error);
      vexo::Map info = context;
      info.set("error_type", error_type);
      vexo_core::raise_from(
          mm::MediaUnexpectedOperationError(
              {.error_type = error_type,
               .detail = "post-processor " + name + " raised an unexpected error",
               .component = std::string(kPostprocessingComponent),
               .debug_info = std::move(info)}),
          failure);
    }
    // A null result skips only this step; later post-processors still run on the previous
    // metadata.
    if (processed.is_null()) {
      _logger->warning(
          "Postprocessor %r returned None but was expected to return caption metadata; keeping "
          "the previous output unchanged.",
          name);
      continue;
    }
    // Only a VideoCaptionMetadata record replaces the current output; anything else is reported as
    // an error.
    if (auto next = vexo::records::record_cast<VideoCaptionMetadata>(processed)) {
      current = std::move(next);
      continue;
    }
    std::rethrow_exception(_postprocessor_return_type_error(postprocessor, name, processed, context));
  }
  co_return current;
}

std::exception_ptr BaseVideoToCaption::_postprocessor_return_type_error(
    const Postprocessor& postprocessor, const std::string& name, const vexo::Value& processed,
    const vexo::Map& debug_info) {
  const std::string returned_type = processed.type_name();
  // A wrong type from the built-in is reported as an unexpected internal failure. A wrong type
  // from a caller's post-processor is a configuration error that names it and the type it
  // returned.
  if (postprocessor == denormalize_video_caption_metadata()) {
    return std::make_exception_ptr(mm::MediaUnexpectedOperationError(
        {.error_type = "TypeError",
         .detail = "built-in post-processor returned an invalid result",
         .component = std::string(kPostprocessingComponent),
         .next_step = "If the issue persists, contact the application owner.",
         .debug_info = debug_info}));
  }
  return std::make_exception_ptr(mm::MediaOperationConfigError(
      {.component = "Video captioning",
       .parameter = "valid postprocessors",
       .next_step = "Post-processor " + name + " returned " + returned_type +
                    " instead of VideoCaptionMetadata. Return VideoCaptionMetadata or None from "
                    "every post-processor.",
       .debug_info = debug_info}));
}

// --- caption options and segments ----------------------------------------------

mm::MediaOperationConfigError BaseVideoToCaption::_caption_config_error(
    const vexo::Value& source, std::string parameter, std::string next_step) const {
  // Used for caption option failures, hence the validate stage.
  return mm::MediaOperationConfigError({.component = "Video captioning",
                                        .parameter = std::move(parameter),
                                        .next_step = std::move(next_step),
                                        .debug_info = video_context("validate", _source_kind(source))});
}

schema::Caption BaseVideoToCaption::_build_caption_data(const vexo::Value& source,
                                                        const vexo::Kwargs& kwargs) const {
  std::exception_ptr failure;
  std::string parameter;
  std::string next_step;
  try {
    return schema::Caption::model_validate(vexo::Value(kwargs));
  } catch (const vexo::records::ValidationError& error) {
    failure = std::current_exception();
    parameter = "caption options";
    // Only the first issue is reported. Its first location part becomes the parameter, taken as is
    // when it is a string and through repr otherwise, and its message plus a period becomes the
    // next step. With no issues, the parameter stays "caption options" and the next step stays
    // empty.
    if (!error.issues().empty()) {
      const vexo::records::ValidationIssue& first = error.issues().front();
      if (!first.loc.empty()) {
        const vexo::Value& part = first.loc.front();
        parameter = part.is_string() ? part.as_string() : vexo::repr(part);
      }
      next_step = first.msg + ".";
    }
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
    // A type failure is blamed on the multimodal context when either of its two keywords is
    // present, and on the options in general otherwise.
    if (kwargs.contains("multimodal_context") || kwargs.contains("attachments_context")) {
      parameter = "multimodal_context";
      next_step = "Pass a list of Attachment objects, bytes, or strings.";
    } else {
      parameter = "caption options";
      next_step = "Check the types of the caption options and try again.";
    }
  }
  // Raised with the caught validation or type error attached as the cause.
  vexo_core::raise_from(_caption_config_error(source, std::move(parameter), std::move(next_step)),
                        failure);
}

std::vector<vexo_core::VideoSegment> BaseVideoToCaption::_build_segments(
    const vexo::List& segments_data) const {
  std::vector<vexo_core::VideoSegment> segments;
  segments.reserve(segments_data.size());
  for (const vexo::Value& data : segments_data) {
    // Segments keep their input order; the first invalid entry aborts with its validation error
    // unchanged.
    segments.push_back(vexo_core::VideoSegment::model_validate(data));
  }
  return segments;
}

// --- source, duration, caption text ---------------------------------------------------

asio::awaitable<utils::MediaBinary> BaseVideoToCaption::_get_media_binary(vexo::Value source) {
  co_return co_await utils::get_media_binary(std::move(source));
}

asio::awaitable<utils::MediaBinary> BaseVideoToCaption::_load_video_source(vexo::Value source) {
  std::exception_ptr failure;
  try {
    co_return co_await _get_media_binary(std::move(source));
  } catch (...) {
    failure = std::current_exception();
  }
  const std::exception* error = vexo_core::std_exception(failure);
  // Only a ValueError that is not one of the library's own errors is turned into
  // MediaInputInvalidError listing the accepted sources. Every other failure, including
  // cancellation, passes unchanged.
  if (!error || vexo_core::is_cancellation(failure) ||
      dynamic_cast<const vexo_core::BaseError*>(error) ||
      !dynamic_cast<const vexo_core::ValueError*>(error)) {
    std::rethrow_exception(failure);
  }
  // The source kind is fixed to "string" because only sources that are not attachments are loaded.
  vexo::Map info = video_context("source_read", "string");
  info.set("error_type", vexo_core::exception_type_name(*error));
  vexo_core::raise_from(
      mm::MediaInputInvalidError({.valid_input = std::string(kValidVideoSource),
                                  .debug_info = std::move(info)}),
      failure);
}

std::optional<double> BaseVideoToCaption::_get_video_duration_seconds(
    const vexo_inference::Attachment& video_attachment) const {
  // The factory is copied under the lock and used after the lock is released, so parsing a stream
  // never holds the mutex.
  detail::ContainerParserFactory factory;
  {
    ProbeState& state = probe_state();
    std::lock_guard lock(state.mutex);
    if (!state.available) {
      _logger->debug(
          "The container metadata probe (libavformat) is not available; video duration "
          "extraction is skipped. Build with libavformat to enable it.");
      return std::nullopt;
    }
    factory = state.factory;
  }
  try {
    // A factory installed by a test scope, when set, replaces the built-in parser.
    std::unique_ptr<utils::detail::ContainerMetadata> parser =
        factory ? factory(video_attachment.data)
                : utils::detail::_open_container_parser(video_attachment.data);
    if (!parser) {
      _logger->debug("No suitable container parser found for this video format stream.");
      return std::nullopt;
    }
    if (parser->has("duration")) {
      const vexo::Value duration = parser->get("duration");
      const auto span = duration.object_as<utils::detail::TimeSpan>();
      // A duration of the wrong type throws here and is caught below like any other parser
      // failure.
      if (!span) {
        throw vexo_core::TypeError("The container's duration is not a time span but " +
                                   duration.type_name() + ".");
      }
      return span->total_seconds;
    }
  } catch (const std::exception& error) {
    _logger->warning("Video duration extraction through the container metadata probe failed: " +
                     utils::redact_text(error.what(), {.limit = kLoggedErrorLimit}));
    return std::nullopt;
  }
  _logger->debug("Container metadata parsing completed but found no duration metadata.");
  return std::nullopt;
}

// True when the summary, or any one segment caption, is not blank; keyframe captions and
// transcripts are not checked.
bool BaseVideoToCaption::_has_caption_text(const VideoCaptionMetadata& video_caption_metadata) {
  if (!vexo::pytext::is_blank(video_caption_metadata.video_summary)) return true;
  for (const vexo_core::VideoSegment& segment : video_caption_metadata.segments) {
    for (const std::string& caption : segment.segment_caption) {
      if (!vexo::pytext::is_blank(caption)) return true;
    }
  }
  return false;
}

mm::MediaResultOperationError BaseVideoToCaption::_no_caption_text_error(
    const vexo::Value& source) const {
  return mm::MediaResultOperationError(
      {.task = "video caption",
       .next_step = "No caption text was generated. Retry or choose another model.",
       .debug_info = video_context("result", _source_kind(source))});
}

// --- the orchestration -------------------------------------------------------------

asio::awaitable<VideoCaptionMetadataPtr> BaseVideoToCaption::_get_captions(
    vexo_inference::AttachmentPtr /*video_attachment*/, schema::Caption /*caption_data*/,
    std::optional<double> /*video_duration*/, vexo::Kwargs /*options*/) {
  // The base class does no captioning of its own; a subclass supplies this hook.
  throw vexo_core::NotImplementedError();
  co_return nullptr;
}

asio::awaitable<schema::TextResult> BaseVideoToCaption::_convert(vexo::Value source,
                                                                 vexo::Kwargs options) {
  // Options are validated before the source is touched, so a bad option fails without loading the
  // video.
  schema::Caption caption_data = _build_caption_data(source, options);

  vexo_inference::AttachmentPtr video_attachment = vexo_inference::Attachment::from_value(source);
  // An attachment source is used as given; loading, the video check and the transform chain apply
  // only to other sources.
  if (!video_attachment) {
    auto [video_binary, filename] = co_await _load_video_source(source);
    _ensure_video(video_binary, "string");
    video_attachment =
        vexo_inference::Attachment::from_bytes(std::move(video_binary), filename.value_or(""));
    _logger->debug("Converted str source to Attachment. mime_type=" +
                   vexo::pytext::repr_str(video_attachment->mime_type));
    const VideoTransform chain = checked_transform(transform);
    // Components run in order, each taking the previous output; a null or empty chain leaves the
    // loaded attachment as it is.
    if (chain && !chain->empty()) {
      media_toolkit::MediaValue current = std::move(video_attachment);
      for (const media_toolkit::MediaToolkitPtr& component : *chain) {
        current = co_await component->process(std::move(current));
      }
      video_attachment = media_toolkit::single_attachment(current);
      // The chain must end in exactly one attachment; a list result is a TypeError.
      if (!video_attachment) {
        throw vexo_core::TypeError("A transform processor returned a list of attachments where "
                                   "one video attachment was expected.");
      }
    }
  }

  const vexo::Value* delete_flag = options.find("delete_multimodal_context");
  if (!delete_flag) delete_flag = options.find("delete_attachments_context");
  // The delete_multimodal_context key is looked up first and delete_attachments_context only when
  // it is absent. With neither present, deletion defaults to on.
  const bool delete_multimodal_context = !delete_flag || vexo::truthy(*delete_flag);

  // The duration is always measured here, never taken from the caller, because any video_duration
  // option is dropped just below.
  const std::optional<double> video_duration = _get_video_duration_seconds(*video_attachment);
  if (video_duration) {
    _logger->debug(fmt::format("Video duration extracted: {:.3f}s", *video_duration));
  } else {
    _logger->debug("Video duration unavailable; segment duration boundary check will be skipped.");
  }
  options.erase("video_duration");

  // The parameters of the hook, given twice when an option bears their name.
  (void)vexo::merge_keywords(_logger->name() + "._get_captions",
                             {{"video_attachment", nullptr}, {"caption_data", nullptr}}, options);
  VideoCaptionMetadataPtr video_caption_metadata =
      co_await _get_captions(video_attachment, caption_data, video_duration, std::move(options));
  // A null hook result is treated the same as metadata with no caption text.
  if (!video_caption_metadata) throw _no_caption_text_error(source);

  if (delete_multimodal_context) caption_data.multimodal_context.clear();

  // Post-processors run before the text check, so one that blanks every caption still fails the
  // conversion.
  video_caption_metadata = co_await _run_postprocessors(std::move(video_caption_metadata), source);
  if (!_has_caption_text(*video_caption_metadata)) throw _no_caption_text_error(source);

  vexo::Map metadata = video_caption_metadata->model_dump();
  // Null when the probe found no duration.
  metadata.set("video_duration", video_duration ? vexo::Value(*video_duration) : vexo::Value());
  // The summary becomes the result text, and the full metadata dump, with the duration added,
  // becomes its metadata.
  co_return detail::make_text_result(video_caption_metadata->video_summary, "caption",
                                     std::move(metadata));
}

}  // namespace vexo_multimodal::modality_converter
