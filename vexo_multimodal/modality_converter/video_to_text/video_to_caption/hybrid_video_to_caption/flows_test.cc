// The guard around the flows' component calls: what passes untouched, what is
// translated, with which wording, and what never leaks from the caught error.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <stdexcept>
#include <system_error>

#include "platform/vexo_inference/exceptions.h"
#include "support/records/validation_error.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

constexpr const char* kSecret = "/home/user/secret/path.mp4";

class DeadlineError : public vexo_core::TimeoutError {
 public:
  using TimeoutError::TimeoutError;
  std::string type_name() const override { return "DeadlineError"; }
};
// A library error that is also a time-out: passes as it is.
class LibraryTimeout : public vexo_core::BaseError, public vexo_core::TimeoutError {
 public:
  LibraryTimeout() : BaseError(kSecret) {}
  std::string type_name() const override { return "LibraryTimeout"; }
};

std::exception_ptr failing(std::exception_ptr e) { return e; }

asio::awaitable<int> throws(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
  co_return 42;
}

std::exception_ptr guarded(std::exception_ptr e, std::string task = "video segmentation",
                           std::string component = "segmenter",
                           std::optional<InvokerErrorScope> scope = std::nullopt) {
  try {
    vexo::testing::run(_wrap_unexpected_errors<int>(task, component, scope, throws(e)));
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "the guarded block should have failed";
  return nullptr;
}

struct Translated {
  std::string type;
  std::string code;
  std::string message;
  vexo::Map debug_info;
};

Translated translated(const std::exception_ptr& mapped, const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(mapped);
  } catch (const exceptions::MultimodalError& e) {
    EXPECT_EQ(dynamic_cast<const vexo_core::Exception&>(e).cause(), caught);
    vexo::Value info(e.debug_info);
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos) << e.what();
    EXPECT_EQ(vexo::repr(info).find(kSecret), std::string::npos);
    return {e.type_name(), std::string(e.code()), e.what(), info.as_map()};
  }
}

// The diagnostics hold `want`'s entries (the error model adds its own).
void expect_holds(const vexo::Map& got, const vexo::Map& want) {
  for (const auto& [key, value] : want) {
    const vexo::Value* have = got.find(key);
    ASSERT_TRUE(have) << key;
    EXPECT_EQ(vexo::repr(*have), vexo::repr(value)) << key;
  }
}

vexo::Map context(std::string_view stage, std::string_view error_type) {
  vexo::Map m;
  m.set("operation", "modality_converter.convert");
  m.set("stage", stage);
  m.set("modality", "video");
  m.set("source_kind", "attachment");
  m.set("error_type", error_type);
  return m;
}

TEST(WrapUnexpectedErrorsTest, TranslatesOrdinaryErrorsOnceWithTheirClassNameOnly) {
  struct Case {
    const char* task;
    const char* component;
    std::exception_ptr error;
    Translated want;
  };
  const Case cases[] = {
      {"video segmentation", "segmenter", std::make_exception_ptr(vexo_core::TimeoutError(kSecret)),
       {"MediaOperationTimeoutError", "VEXO-MM-OPERATION-TIMEOUT",
        "The video segmentation operation failed due to timeout: the segmenter exceeded its time "
        "limit. Retry the request, or increase the segmenter's time limit.",
        context("process", "TimeoutError")}},
      {"video segmentation", "segmenter", std::make_exception_ptr(DeadlineError(kSecret)),
       {"MediaOperationTimeoutError", "VEXO-MM-OPERATION-TIMEOUT",
        "The video segmentation operation failed due to timeout: the segmenter exceeded its time "
        "limit. Retry the request, or increase the segmenter's time limit.",
        context("process", "DeadlineError")}},
      {"video caption", "video captioner",
       std::make_exception_ptr(vexo::records::ValidationError(kSecret, {})),
       {"MediaResultOperationError", "VEXO-MM-OPERATION-INVALID-RESULT",
        "The video caption result is missing or has an unexpected format. The video captioner "
        "returned data in an unexpected format. Check the video captioner output.",
        context("result", "ValidationError")}},
      {"keyframe extraction", "keyframe extractor",
       std::make_exception_ptr(vexo_core::KeyError(kSecret)),
       {"MediaOperationFailedError", "VEXO-MM-OPERATION-FAILED",
        "The keyframe extraction operation failed: the keyframe extractor failed unexpectedly. "
        "Check the media input and processing options, then try again.",
        context("process", "KeyError")}},
      {"hybrid video caption", "caption flow", std::make_exception_ptr(std::runtime_error(kSecret)),
       {"MediaOperationFailedError", "VEXO-MM-OPERATION-FAILED",
        "The hybrid video caption operation failed: the caption flow failed unexpectedly. Check "
        "the media input and processing options, then try again.",
        context("process", "runtime_error")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.message);
    Translated got = translated(guarded(c.error, c.task, c.component), c.error);
    EXPECT_EQ(got.type, c.want.type);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.message, c.want.message);
    expect_holds(got.debug_info, c.want.debug_info);
  }
}

TEST(WrapUnexpectedErrorsTest, LibraryErrorsCancellationAndForeignThrowsPassUnchanged) {
  auto library = std::make_exception_ptr(
      exceptions::MediaOperationFailedError({.task = "frame extraction", .reason = "bad"}));
  auto library_timeout = std::make_exception_ptr(LibraryTimeout());
  auto invoker = std::make_exception_ptr(
      vexo_inference::ProviderAuthError("GoogleLMInvoker", kSecret));
  auto cancelled = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  auto foreign = std::make_exception_ptr(7);
  for (const auto& e : {library, library_timeout, invoker, cancelled, foreign}) {
    EXPECT_EQ(guarded(e, "video caption", "video captioner",
                      video_caption_error_handling::VIDEO_CAPTION_SCOPE()),
              e)
        << "the very same object leaves the guard";
  }
  EXPECT_EQ(vexo::testing::run(_wrap_unexpected_errors<int>("t", "c", std::nullopt, throws(nullptr))),
            42);
}

TEST(UnexpectedErrorTest, InvokerErrorsAreWordedOnlyInsideAnInvokerScope) {
  auto invoker = std::make_exception_ptr(vexo_inference::APIConnectionError("GoogleLMInvoker", kSecret));
  Translated worded = translated(
      _unexpected_error("audio transcription", "transcriber", invoker, detail::TRANSCRIPTION_SCOPE()),
      invoker);
  EXPECT_EQ(worded.type, "MediaOperationFailedError");
  EXPECT_EQ(worded.message.rfind("The audio transcription operation failed: the language model "
                                 "provider raised APIConnectionError.", 0),
            0u)
      << worded.message;
  expect_holds(worded.debug_info, context("process", "APIConnectionError"));

  Translated plain = translated(_unexpected_error("video segmentation", "segmenter", invoker), invoker);
  EXPECT_EQ(plain.message,
            "The video segmentation operation failed: the segmenter failed unexpectedly. Check the "
            "media input and processing options, then try again.");

  // An invoker time-out goes to the invoker wording inside a scope, and is an
  // ordinary time-out outside one.
  auto api_timeout = std::make_exception_ptr(vexo_inference::APITimeoutError("GoogleLMInvoker", kSecret));
  EXPECT_EQ(translated(_unexpected_error("image caption", "image captioner", api_timeout,
                                         detail::IMAGE_CAPTION_SCOPE()),
                       api_timeout)
                .message,
            "Media processing exceeded its time limit. Reduce media size or adjust the processing "
            "limit.");
}

TEST(FlowConstantsTest, DebugInfoKeysKeepTheirOrder) {
  EXPECT_EQ(vexo::repr(vexo::Value(detail::RESULT_DEBUG_INFO())),
            "{'operation': 'modality_converter.convert', 'stage': 'result', 'modality': 'video', "
            "'source_kind': 'attachment'}");
  EXPECT_EQ(detail::PROCESS_DEBUG_INFO().find("stage")->as_string(), "process");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
