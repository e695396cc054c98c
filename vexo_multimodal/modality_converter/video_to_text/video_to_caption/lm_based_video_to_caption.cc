/*
 * Captions a video by sending it as an attachment, followed by the caption's multimodal context
 * items, through an LM request processor, then turning the model's JSON answer into
 * VideoCaptionMetadata. Construction binds keywords through an options table, checks max_retries
 * and the processor, and keeps postprocessors apart from the other keywords. `_get_captions`
 * builds the prompt variables once, limited to the keys the template uses, and refuses templates
 * that need variables no one supplies. It then makes up to max_retries attempts, retrying only
 * when the answer is invalid (MediaResultOperationError). Failures of the request itself are
 * either rethrown with context or translated, and they end the attempts at once. `from_preset`
 * merges the preset's components under the caller's keywords.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <random>
#include <set>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/json_repair/json_repair.h"
#include "support/pytext/pytext.h"
#include "support/records/records.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/caption_error_handling.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"
#include "vexo_multimodal/utils/time_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
namespace errors = video_caption_error_handling;
using vexo_core::VideoSegment;

// Used both as the base class name and as the prefix of the Python-style TypeError messages.
constexpr std::string_view kClassName = "LMBasedVideoToCaption";

// The error of an invalid answer.
mm::MediaResultOperationError invalid_result(std::string next_step) {
  return mm::MediaResultOperationError(
      {.task = "video caption",
       .next_step = std::move(next_step),
       .debug_info = lm_based_video_to_caption::RESULT_DEBUG_INFO()});
}
std::string check_format(std::string_view lead) {
  return std::string(lead) + std::string(errors::CHECK_FORMAT);
}
std::string retry(std::string_view lead) {
  return std::string(lead) + std::string(errors::RETRY);
}

// max_retries counts attempts in total: 1 means a single call with no retry. With 0 the attempt
// loop would never run and there would be no error to rethrow, so values below 1 are refused here.
std::int64_t checked_max_retries(std::int64_t max_retries) {
  if (max_retries < 1) {
    throw mm::ComponentConfigError({.component = "LM-based video captioner",
                                    .parameter = "max_retries",
                                    .next_step = "Set max_retries to at least 1.",
                                    .debug_info = vexo::Map{{"stage", "configure"},
                                                            {"modality", "video"}}});
  }
  return max_retries;
}

// The request processor is required; a null one (or one without a prompt
// builder) is refused as a configuration error, never dereferenced.
mm::ComponentConfigError processor_error(std::string next_step, vexo::Map debug_info) {
  return mm::ComponentConfigError({.component = "LM-based video captioner",
                                   .parameter = "lm_request_processor",
                                   .next_step = std::move(next_step),
                                   .debug_info = std::move(debug_info)});
}

constexpr std::string_view kPassProcessor = "Pass an LMRequestProcessor.";

// The prompt builder the captioning call reads, checked where it is used:
// both the processor and its builder are public and may be replaced.
const vexo_inference::PromptBuilder& prompt_builder_of(
    const vexo_inference::LMRequestProcessorPtr& processor) {
  const vexo::Map context{{"operation", "modality_converter.convert"},
                          {"stage", "validate"},
                          {"modality", "video"},
                          {"source_kind", "attachment"}};
  if (!processor) throw processor_error(std::string(kPassProcessor), context);
  if (!processor->prompt_builder) {
    throw processor_error("Give the request processor a prompt builder.", context);
  }
  return *processor->prompt_builder;
}

// A random version-4 UUID in canonical form.
std::string uuid4() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::array<unsigned char, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 8) {
    std::uint64_t word = generator();
    for (std::size_t j = 0; j < 8; ++j, word >>= 8) b[i + j] = static_cast<unsigned char>(word);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

// Rethrows cancellation, non-standard exceptions and errors of the core family
// (the latter as the same object with `context` added, when that works);
// returns for every other failure.
void rethrow_own(const std::exception_ptr& failure, const vexo::Map& context) {
  if (!vexo_core::std_exception(failure) || vexo_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  try {
    std::rethrow_exception(failure);
  } catch (vexo_core::BaseError& own) {
    try {
      mm::add_multimodal_debug_context(own, context);
    } catch (...) {
    }
    throw;
  } catch (...) {
  }
}

// Python-style text for messages: a value gives its float repr, and an absent time gives "None".
std::string time_text(const std::optional<double>& t) {
  return t ? vexo::pytext::float_repr(*t) : std::string("None");
}

// Whether a model's time can be checked at all: finite, and small enough that
// its whole part fits the 64-bit minutes of the M.SS helpers. Every comparison
// with NaN is false, so a NaN would otherwise slip through the later checks.
bool usable_time(const std::optional<double>& t) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  return !t || (std::isfinite(*t) && std::fabs(*t) < kLimit);
}

// A missing or null value gives nullopt, which is not the same as an empty list. A non-list, or
// any item that is not a Postprocessor, fails with a TypeError naming the type of the whole value.
std::optional<std::vector<Postprocessor>> postprocessors_from(const vexo::Value* value) {
  if (!value || value->is_null()) return std::nullopt;
  const auto fail = [&] {
    throw vexo_core::TypeError(std::string(kClassName) +
                               "() argument 'postprocessors' must be a list of Postprocessor or "
                               "None, not " +
                               value->type_name());
  };
  if (!value->is_list()) fail();
  std::vector<Postprocessor> out;
  for (const vexo::Value& item : value->as_list()) {
    std::optional<Postprocessor> p = Postprocessor::from_value(item);
    if (!p) fail();
    out.push_back(std::move(*p));
  }
  return out;
}

// The constructor's arguments bound from keywords.
struct Arguments {
  vexo::Value lm_request_processor;
  vexo::Value transform;
  std::int64_t max_retries = 2;
  vexo::Kwargs kwargs;
};

// Built once. It binds lm_request_processor as required and collects every other keyword into
// `kwargs`.
const vexo::OptionsTable<Arguments>& arguments_table() {
  static const auto table = vexo::OptionsTable<Arguments>(std::string(kClassName))
                                .required("lm_request_processor", &Arguments::lm_request_processor)
                                .optional("transform", &Arguments::transform)
                                .optional("max_retries", &Arguments::max_retries)
                                .var_keyword("kwargs", &Arguments::kwargs);
  return table;
}

}  // namespace

namespace lm_based_video_to_caption {
// The debug_info for invalid answers, shared by all result errors.
const vexo::Map& RESULT_DEBUG_INFO() {
  static const vexo::Map info{{"operation", "modality_converter.convert"},
                              {"stage", "result"},
                              {"modality", "video"},
                              {"source_kind", "attachment"}};
  return info;
}
}  // namespace lm_based_video_to_caption

// --- construction ---------------------------------------------------------------

LMBasedVideoToCaption::Bound LMBasedVideoToCaption::_bind(
    vexo_inference::LMRequestProcessorPtr processor, VideoTransform transform,
    std::int64_t retries, vexo::Kwargs kwargs) {
  Bound bound{.lm_request_processor = std::move(processor),
              .transform = std::move(transform),
              .max_retries = checked_max_retries(retries)};
  if (!bound.lm_request_processor) {
    throw processor_error(std::string(kPassProcessor),
                          vexo::Map{{"stage", "configure"}, {"modality", "video"}});
  }
  bound.postprocessors = postprocessors_from(kwargs.find("postprocessors"));
  kwargs.erase("postprocessors");
  bound.kwargs = std::move(kwargs);
  return bound;
}

// from_value gives null for None and for a wrong type alike. Only a non-null value of the wrong
// type is a TypeError here. None goes on to the configuration error for a missing processor.
LMBasedVideoToCaption::Bound LMBasedVideoToCaption::_bind(const vexo::Kwargs& kwargs) {
  Arguments args = arguments_table().from_kwargs(kwargs);
  auto processor = vexo_inference::LMRequestProcessor::from_value(args.lm_request_processor);
  if (!processor && !args.lm_request_processor.is_null()) {
    throw vexo_core::TypeError(std::string(kClassName) +
                               ".__init__() argument 'lm_request_processor' must be an "
                               "LMRequestProcessor, not " +
                               args.lm_request_processor.type_name());
  }
  return _bind(std::move(processor), transform_from_value(args.transform), args.max_retries,
               std::move(args.kwargs));
}

LMBasedVideoToCaption::LMBasedVideoToCaption(Bound bound)
    : BaseVideoToCaption(kClassName, std::move(bound.transform), std::move(bound.postprocessors),
                         std::move(bound.kwargs)),
      lm_request_processor(std::move(bound.lm_request_processor)),
      max_retries(bound.max_retries) {}

LMBasedVideoToCaption::LMBasedVideoToCaption(vexo_inference::LMRequestProcessorPtr processor,
                                             VideoTransform transform, std::int64_t retries,
                                             vexo::Kwargs kwargs)
    : LMBasedVideoToCaption(
          _bind(std::move(processor), std::move(transform), retries, std::move(kwargs))) {}

LMBasedVideoToCaption::LMBasedVideoToCaption(vexo_inference::LMRequestProcessorPtr processor,
                                             const vexo::Kwargs& kwargs)
    : LMBasedVideoToCaption(_bind(vexo::merge_keywords(
          std::string(kClassName) + ".__init__",
          // A null processor travels as None, refused by _bind like any other.
          {{"lm_request_processor",
            processor ? vexo_inference::LMRequestProcessor::to_value(std::move(processor))
                      : vexo::Value()}},
          kwargs))) {}

const vexo::KwargsSpec& LMBasedVideoToCaption::init_spec() { return arguments_table().spec(); }

// All keywords are bound before any object exists, so argument errors leave nothing half-built.
std::shared_ptr<LMBasedVideoToCaption> LMBasedVideoToCaption::from_kwargs(const vexo::Kwargs& kwargs) {
  return std::shared_ptr<LMBasedVideoToCaption>(new LMBasedVideoToCaption(_bind(kwargs)));
}

// --- prompt variables -----------------------------------------------------------

vexo::Map LMBasedVideoToCaption::_build_prompt_params(
    const vexo_inference::Attachment& video_attachment, const schema::Caption& caption_data) const {
  // The filename comes first, taken from the attachment or made up as "<uuid>.mp4" when it is
  // empty. The caption fields are merged over it, so a caption field named like the filename key
  // wins. Only names the template uses are kept. For example, a template that uses only {filename}
  // receives just the filename.
  const std::set<std::string>& keys = prompt_builder_of(lm_request_processor).prompt_key_set();
  vexo::Map candidates{{std::string(constants::ImageToTextConstants::FILENAME),
                        !video_attachment.filename.empty() ? video_attachment.filename
                                                           : uuid4() + ".mp4"}};
  candidates.update(caption_data.model_dump());
  vexo::Map params;
  for (auto& [name, value] : candidates) {
    if (keys.contains(name)) params.set(name, std::move(value));
  }
  return params;
}

// Keys are checked in the set's sorted order, so the message lists them alphabetically. A key with
// a builder default counts as supplied.
void LMBasedVideoToCaption::_check_prompt_variables(const vexo::Map& prompt_params) const {
  const vexo_inference::PromptBuilder& builder = prompt_builder_of(lm_request_processor);
  std::string missing;
  for (const std::string& key : builder.prompt_key_set()) {  // a sorted set
    if (prompt_params.contains(key) || builder.key_defaults().contains(key)) continue;
    missing += (missing.empty() ? "" : ", ") + key;
  }
  if (missing.empty()) return;
  throw mm::MediaOperationConfigError(
      {.component = "Video captioning",
       .parameter = "a prompt template that uses only supported variables",
       .next_step = "The prompt template uses variables the captioner does not supply: " + missing +
                    ". Remove them from the template or set them in the prompt builder's "
                    "key_defaults.",
       .debug_info = vexo::Map{{"operation", "modality_converter.convert"},
                               {"stage", "validate"},
                               {"modality", "video"},
                               {"source_kind", "attachment"}}});
}

// --- answer validation ---------------------------------------------------------------

vexo::Map LMBasedVideoToCaption::_validate_response(const vexo_inference::LMOutput& response) const {
  // Structured output is preferred over text. An answer with neither is a retryable invalid
  // result.
  if (!response.structured_output.is_null()) return _validate_response(response.structured_output);
  if (response.text) return _validate_response(vexo::Value(*response.text));
  throw invalid_result(retry("The model returned no output. "));
}

// Text is parsed with JSON repair. Cancellation passes through untouched, and any other parse
// failure becomes an invalid result that keeps the failure as its cause. A missing key and an
// explicit null are treated alike, because `get` defaults to null.
vexo::Map LMBasedVideoToCaption::_validate_response(const vexo::Value& response) const {
  vexo::Value value = response;
  if (value.is_string()) {
    std::exception_ptr failure;
    try {
      value = vexo::repair_json(value.as_string());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
      vexo_core::raise_from(invalid_result(check_format("The model response is not valid JSON. ")),
                            failure);
    }
  }
  if (!value.is_map()) throw invalid_result(check_format("The model response is not a JSON object. "));
  const vexo::Map& answer = value.as_map();
  const vexo::Value summary = answer.get("video_summary", nullptr);
  if (!summary.is_null() && !summary.is_string()) {
    throw invalid_result(check_format("The model response has a video_summary that is not text. "));
  }
  const vexo::Value segments = answer.get("segments", nullptr);
  if (!segments.is_null()) {
    // An empty list passes. Otherwise every item must be an object.
    bool objects = segments.is_list();
    if (objects) {
      for (const vexo::Value& item : segments.as_list()) objects = objects && item.is_map();
    }
    if (!objects) {
      throw invalid_result(
          check_format("The model response has segments that are not a list of objects. "));
    }
  }
  return std::move(value.as_map());
}

// Segments are built one at a time so the error can name the index. The field named is the first
// location entry of the first issue, or "value" when there is none. For example, a missing
// start_time in the third item gives "Segment 2 has a missing or invalid start_time."
VideoCaptionMetadataPtr LMBasedVideoToCaption::_to_video_caption_metadata(
    const vexo::Map& response_dict, std::optional<double> video_duration) const {
  std::vector<VideoSegment> segments;
  const vexo::Value data = response_dict.get("segments", nullptr);
  if (const vexo::List* items = data.if_list()) {
    segments.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      std::exception_ptr failure;
      std::string field = "value";
      try {
        for (VideoSegment& segment : _build_segments(vexo::List{(*items)[i]})) {
          segments.push_back(std::move(segment));
        }
      } catch (const vexo::records::ValidationError& error) {
        failure = std::current_exception();
        if (!error.issues().empty() && !error.issues().front().loc.empty()) {
          const vexo::Value& part = error.issues().front().loc.front();
          field = part.is_string() ? part.as_string() : vexo::repr(part);
        }
      }
      if (failure) {
        vexo_core::raise_from(invalid_result(check_format("Segment " + std::to_string(i) +
                                                          " has a missing or invalid " + field +
                                                          ". ")),
                              failure);
      }
    }
  }
  // Times are checked only after every segment is built, so a shape error is always reported
  // before a time error.
  _validate_segment_times(segments, video_duration);

  const vexo::Value given = response_dict.get("video_summary", nullptr);
  std::string summary = given.is_string() ? given.as_string() : std::string();
  // With no summary, the captions of all segments are joined with single spaces and stripped. For
  // example, ["a", "b"] and ["c"] give "a b c". If that is empty too, the answer is retried.
  if (summary.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) joined += ' ';
      for (std::size_t j = 0; j < segments[i].segment_caption.size(); ++j) {
        if (j > 0) joined += ' ';
        joined += segments[i].segment_caption[j];
      }
    }
    summary = std::string(vexo::pytext::strip(joined));
  }
  if (summary.empty()) throw invalid_result(retry("The model response contains no caption text. "));

  auto metadata = std::make_shared<vexo_core::VideoCaptionMetadata>();
  metadata->video_summary = std::move(summary);
  metadata->segments = std::move(segments);
  // Marks both fields as explicitly set on the metadata.
  metadata->mark_set("video_summary");
  metadata->mark_set("segments");
  return metadata;
}

// The checks run in this order for each segment: negative, then unusable (NaN, infinite, 2^63 or
// beyond), then MM.SS format when denormalize_time() is on, then the optional conversion to
// seconds, then order, then duration. Messages show the times as the model gave them, before
// conversion.
void LMBasedVideoToCaption::_validate_segment_times(const std::vector<VideoSegment>& segments,
                                                    std::optional<double> video_duration) const {
  const bool mmss = denormalize_time();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::optional<double> start = segments[i].start_time;
    std::optional<double> end = segments[i].end_time;
    const std::string segment = "Segment " + std::to_string(i);
    const std::string times = "(start_time=" + time_text(start) + ", end_time=" + time_text(end) + ")";
    // Negative infinity is caught here first. NaN passes this check and is left to usable_time.
    if ((start && *start < 0) || (end && *end < 0)) {
      throw invalid_result(check_format(segment + " has a negative time " + times + ". "));
    }
    if (!usable_time(start) || !usable_time(end)) {
      throw invalid_result(
          check_format(segment + " has a time that is not finite or is out of range " + times + ". "));
    }
    if (mmss) {
      if ((start && !utils::is_valid_mmss(*start)) || (end && !utils::is_valid_mmss(*end))) {
        throw invalid_result(
            check_format(segment + " has a time that is not in MM.SS format " + times + ". "));
      }
      start = utils::convert_mmss_to_seconds(start);
      end = utils::convert_mmss_to_seconds(end);
    }
    // Applies only when both times are present. Equal times count as invalid, so start 5 with end
    // 5 is refused.
    if (start && end && *end <= *start) {
      throw invalid_result(check_format(segment + " has invalid times " + times + ". "));
    }
    // An end within DURATION_TOLERANCE_SECONDS past the video's length is accepted. With no known
    // duration, this check is skipped.
    if (video_duration && end &&
        *end > *video_duration + lm_based_video_to_caption::DURATION_TOLERANCE_SECONDS) {
      throw invalid_result(check_format(fmt::format(
          "{} ends at {:.3f}s, after the video ends at {:.3f}s. ", segment, *end, *video_duration)));
    }
  }
}

// --- the request and its attempts ---------------------------------------------------

asio::awaitable<vexo_inference::LMOutput> LMBasedVideoToCaption::_process_request(
    vexo::Map prompt_params, std::vector<vexo_inference::ContentItem> extra_contents,
    vexo::Value event_emitter) {
  std::exception_ptr failure;
  try {
    // The public member is read once, so the null check and the call use the same processor.
    const vexo_inference::LMRequestProcessorPtr processor = lm_request_processor;
    if (!processor) {
      throw processor_error(std::string(kPassProcessor),
                            vexo::Map{{"stage", "process"}, {"modality", "video"}});
    }
    // The processor takes these two by name beside the prompt variables.
    for (const char* fixed : {"extra_contents", "event_emitter"}) {
      // These names would clash with the options passed next to the prompt variables. The clash is
      // reported as the Python-style TypeError of a keyword given twice.
      if (prompt_params.contains(fixed)) {
        throw vexo_core::TypeError(
            std::string("LMRequestProcessor.process() got multiple values for keyword argument '") +
            fixed + "'");
      }
    }
    vexo_inference::ProcessOptions options;
    options.extra_contents = std::move(extra_contents);
    options.event_emitter = std::move(event_emitter);
    co_return co_await processor->process(std::move(prompt_params), std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation and core-family errors leave with the request context added. Every other failure
  // is rethrown as the translation made by request_error.
  rethrow_own(failure, errors::REQUEST_DEBUG_CONTEXT());
  std::rethrow_exception(errors::request_error(failure));
}

// The video comes first in extra_contents, followed by the context items in their original order.
// The prompt variables are built and checked once, before the loop, so a template error is never
// retried.
asio::awaitable<VideoCaptionMetadataPtr> LMBasedVideoToCaption::_get_captions(
    vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
    std::optional<double> video_duration, vexo::Kwargs options) {
  std::vector<vexo_inference::ContentItem> extra_contents;
  extra_contents.reserve(1 + caption_data.multimodal_context.size());
  extra_contents.emplace_back(video_attachment);
  for (const schema::ContextItem& item : caption_data.multimodal_context) {
    extra_contents.push_back(item);
  }
  const vexo::Map prompt_params = _build_prompt_params(*video_attachment, caption_data);
  _check_prompt_variables(prompt_params);
  const vexo::Value event_emitter = options.get("event_emitter", nullptr);

  const std::int64_t attempts = max_retries;
  _logger->debug("Starting caption generation. max_retries=" + std::to_string(attempts) +
                 ", mime_type=" + vexo::pytext::repr_str(video_attachment->mime_type));
  std::exception_ptr last_error;
  for (std::int64_t i = 0; i < attempts; ++i) {
    _logger->debug("Attempt " + std::to_string(i + 1) + "/" + std::to_string(attempts) +
                   ": invoking LM.");
    std::string message;
    // Only invalid answers are caught. Any other exception from the request or from validation
    // leaves the loop at once.
    try {
      const vexo_inference::LMOutput response =
          co_await _process_request(prompt_params, extra_contents, event_emitter);
      co_return _to_video_caption_metadata(_validate_response(response), video_duration);
    } catch (const mm::MediaResultOperationError& error) {
      last_error = std::current_exception();
      message = error.what();
    }
    // Logging sits in its own try, so a failing logger cannot replace the error of an attempt.
    try {
      _logger->warning("Retry " + std::to_string(i + 1) + "/" + std::to_string(attempts) +
                       " failed: " + message);
    } catch (...) {
    }
  }
  try {
    _logger->error("All " + std::to_string(attempts) +
                   " attempts returned an invalid result for caption generation");
  } catch (...) {
  }
  // The last attempt's invalid-result error is the one the caller sees.
  std::rethrow_exception(last_error);
}

// --- the preset -----------------------------------------------------------------------

std::shared_ptr<LMBasedVideoToCaption> LMBasedVideoToCaption::from_preset(
    std::optional<std::string> preset_name, const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs, const vexo::Kwargs& kwargs) {
  std::exception_ptr failure;
  try {
    preset_video_to_caption::PresetComponents parts =
        preset_video_to_caption::get_preset_video_to_caption(preset_name, lm_invoker_kwargs,
                                                             prompt_builder_kwargs);
    // The caller's keywords replace the preset's parts of the same name.
    vexo::Kwargs merged{{"lm_invoker", vexo_inference::BaseLMInvoker::to_value(parts.lm_invoker)},
                        {"prompt_builder", vexo_inference::PromptBuilder::to_value(parts.prompt_builder)},
                        {"transform", transform_to_value(parts.transform)}};
    merged.update(kwargs);
    auto lm_invoker = vexo_inference::BaseLMInvoker::from_value(merged.at("lm_invoker"));
    auto prompt_builder = vexo_inference::PromptBuilder::from_value(merged.at("prompt_builder"));
    // The lm_invoker is checked first: if both are wrong, the message names the invoker's type.
    if (!lm_invoker || !prompt_builder) {
      throw vexo_core::TypeError(
          "from_lm_components() needs an LM invoker and a prompt builder, not " +
          merged.at(lm_invoker ? "prompt_builder" : "lm_invoker").type_name());
    }
    // Both are removed because from_lm_components receives them as separate arguments.
    merged.erase("lm_invoker");
    merged.erase("prompt_builder");
    return UsesLM::from_lm_components<LMBasedVideoToCaption>(std::move(prompt_builder),
                                                             std::move(lm_invoker), merged);
  } catch (...) {
    failure = std::current_exception();
  }
  // Core-family errors keep their type and gain the preset context. Invoker, value and type errors
  // from outside that family become preset configuration errors. Anything else passes unchanged.
  rethrow_own(failure, errors::PRESET_DEBUG_CONTEXT());
  const std::exception* error = vexo_core::std_exception(failure);
  if (dynamic_cast<const vexo_inference::BaseInvokerError*>(error) ||
      dynamic_cast<const vexo_core::ValueError*>(error) ||
      dynamic_cast<const vexo_core::TypeError*>(error)) {
    std::rethrow_exception(errors::preset_error(failure));
  }
  std::rethrow_exception(failure);
}

}  // namespace vexo_multimodal::modality_converter
