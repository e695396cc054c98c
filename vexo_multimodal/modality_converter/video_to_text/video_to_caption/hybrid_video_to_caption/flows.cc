#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include "platform/vexo_inference/exceptions.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using exceptions::MediaOperationFailedError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaResultOperationError;

vexo::Map with_error_type(const vexo::Map& context, const std::string& error_type) {
  vexo::Map info = context;
  info.set("error_type", error_type);
  return info;
}

template <class E>
std::exception_ptr chained(E error, const std::exception_ptr& cause) {
  error.set_cause(cause);
  return std::make_exception_ptr(std::move(error));
}

}  // namespace

namespace detail {

const vexo::Map& PROCESS_DEBUG_INFO() {
  static const vexo::Map info = [] {
    vexo::Map m;
    m.set("operation", "modality_converter.convert");
    m.set("stage", "process");
    m.set("modality", "video");
    m.set("source_kind", "attachment");
    return m;
  }();
  return info;
}

const vexo::Map& RESULT_DEBUG_INFO() {
  static const vexo::Map info = [] {
    vexo::Map m = PROCESS_DEBUG_INFO();
    m.set("stage", "result");
    return m;
  }();
  return info;
}

const InvokerErrorScope& TRANSCRIPTION_SCOPE() {
  static const InvokerErrorScope scope{.task = "audio transcription",
                                       .component = "Audio transcription",
                                       .media = "audio",
                                       .inputs = "the prompt or the audio"};
  return scope;
}

const InvokerErrorScope& IMAGE_CAPTION_SCOPE() {
  static const InvokerErrorScope scope{.task = "image caption",
                                       .component = "Image captioning",
                                       .media = "image",
                                       .inputs = "the prompt or the image"};
  return scope;
}

}  // namespace detail

std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error,
                                     const std::optional<InvokerErrorScope>& invoker_scope) {
  const std::string error_type = vexo::exception_type_name(error);
  const std::string task_text(task);
  const std::string component_text(component);
  const std::exception* held = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    held = &e;
  } catch (...) {
  }
  if (invoker_scope && dynamic_cast<const vexo_inference::BaseInvokerError*>(held)) {
    return video_caption_error_handling::invoker_request_error(
        error, *invoker_scope, with_error_type(detail::PROCESS_DEBUG_INFO(), error_type));
  }
  if (dynamic_cast<const vexo_core::TimeoutError*>(held)) {
    return chained(
        MediaOperationTimeoutError(
            {.task = task_text,
             .reason = "the " + component_text + " exceeded its time limit",
             .next_step = "Retry the request, or increase the " + component_text + "'s time limit.",
             .debug_info = with_error_type(detail::PROCESS_DEBUG_INFO(), error_type)}),
        error);
  }
  if (dynamic_cast<const vexo::records::ValidationError*>(held)) {
    return chained(MediaResultOperationError(
                       {.task = task_text,
                        .next_step = "The " + component_text +
                                     " returned data in an unexpected format. Check the " +
                                     component_text + " output.",
                        .debug_info = with_error_type(detail::RESULT_DEBUG_INFO(), error_type)}),
                   error);
  }
  return chained(
      MediaOperationFailedError({.task = task_text,
                                 .reason = "the " + component_text + " failed unexpectedly",
                                 .debug_info = with_error_type(detail::PROCESS_DEBUG_INFO(),
                                                               error_type)}),
      error);
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
