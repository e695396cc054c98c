// The flows of the hybrid video captioner and the guard around every
// component call they make.
//
//   auto segments = co_await _wrap_unexpected_errors(
//       "video segmentation", "segmenter", std::nullopt, segmenter->process(video));
//
// Errors of the core family (every library error) leave the guard as the very
// same object; cancellation (operation_aborted) and throws that are not
// std::exceptions pass untouched. Any other std::exception becomes a
// media-operation error naming the operation and the component, with only the
// caught error's class name in its diagnostics ("error_type") and the caught
// error as its cause: its text appears nowhere in the new error.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/caption_error_handling.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {

using video_caption_error_handling::InvokerErrorScope;

namespace detail {
// operation "modality_converter.convert", stage "process", modality "video",
// source_kind "attachment".
const vexo::Map& PROCESS_DEBUG_INFO();
// The same four keys with stage "result".
const vexo::Map& RESULT_DEBUG_INFO();
// "audio transcription" / "Audio transcription" / "audio" / "the prompt or the audio".
const InvokerErrorScope& TRANSCRIPTION_SCOPE();
// "image caption" / "Image captioning" / "image" / "the prompt or the image".
const InvokerErrorScope& IMAGE_CAPTION_SCOPE();
}  // namespace detail

// The library error that replaces `error` (returned, already chained to it):
// an invoker error inside a scope that has `invoker_scope` is worded by
// invoker_request_error; a time-out becomes MediaOperationTimeoutError; a
// failed record validation MediaResultOperationError; anything else
// MediaOperationFailedError.
std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error,
                                     const std::optional<InvokerErrorScope>& invoker_scope = {});

// Awaits `block` under the guard described above and returns its result.
template <class T>
asio::awaitable<T> _wrap_unexpected_errors(std::string task, std::string component,
                                           std::optional<InvokerErrorScope> invoker_scope,
                                           asio::awaitable<T> block) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(block);
      co_return;
    } else {
      co_return co_await std::move(block);
    }
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
    if (vexo::is_cancellation(failure)) throw;
  }
  std::rethrow_exception(_unexpected_error(task, component, failure, invoker_scope));
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
