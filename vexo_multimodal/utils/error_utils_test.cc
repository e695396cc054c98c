/*
 * Tests the guard wrap_non_vexo_errors in its plain-callable form and in its coroutine form.
 * CountingConverter records how often the guard calls it. With that count the tests check that
 * results, family errors, cancellation, non-std throws and a converter's own failure pass through
 * with no call. They also check that a foreign std::exception is converted exactly once, with the
 * original kept as the cause. Coroutine cases go through run, which drives the awaitable on a
 * fresh io_context and returns or rethrows its outcome through a future.
 */
#include "vexo_multimodal/utils/error_utils.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <stdexcept>
#include <system_error>

#include "vexo_multimodal/exceptions.h"
#include "vexo_multimodal/utils/error_utils_async.h"

namespace vexo_multimodal::utils {
namespace {

using exceptions::MediaOperationFailedError;
using exceptions::MediaSourceNotFoundError;

// Converts to a MediaOperationFailedError whose reason names the caught type,
// counting its calls.
struct CountingConverter {
  // Points at a counter the test owns, so the copies of the converter that are passed by value all
  // raise the same int.
  int* calls;
  std::string task = "probe";
  MediaOperationFailedError operator()(const std::exception& e) const {
    ++*calls;
    return MediaOperationFailedError(
        {.task = task, .reason = vexo_core::exception_type_name(e)});
  }
};

// A plain return value passes through, and errors of the core family must keep their identity
// rather than be converted.
TEST(WrapNonVexoErrorsTest, PassesResultsAndFamilyErrorsUnchanged) {
  int calls = 0;
  EXPECT_EQ(wrap_non_vexo_errors(CountingConverter{&calls}, [] { return 7; }), 7);

  // The very same object reaches the caller, for a library error and for a
  // core-family error of a sibling library.
  for (const std::exception_ptr& raised :
       {std::make_exception_ptr(MediaSourceNotFoundError({.source_path = "/a"})),
        std::make_exception_ptr(vexo_core::BaseError("sibling"))}) {
    try {
      wrap_non_vexo_errors(CountingConverter{&calls}, [&] { std::rethrow_exception(raised); });
      ADD_FAILURE() << "nothing raised";
    } catch (const vexo_core::BaseError& e) {
      // Comparing addresses proves that the caller catches the raised object itself, not a copy or
      // a converted error.
      EXPECT_EQ(static_cast<const std::exception*>(&e), vexo_core::std_exception(raised));
    }
  }
  EXPECT_EQ(calls, 0);
}

TEST(WrapNonVexoErrorsTest, ConvertsForeignErrorsOnceWithTheirCause) {
  int calls = 0;
  try {
    // ValueError is treated as foreign here: it is converted, and its type name becomes the reason
    // in the message.
    wrap_non_vexo_errors(CountingConverter{&calls}, [] { throw vexo_core::ValueError("bad"); });
    ADD_FAILURE() << "nothing raised";
  } catch (const MediaOperationFailedError& e) {
    EXPECT_EQ(e.message(),
              "The probe operation failed: ValueError. Check the media input and processing "
              "options, then try again.");
    EXPECT_EQ(vexo_core::exception_message(e.cause()), "bad");
  }
  EXPECT_EQ(calls, 1);

  // Nested scopes: the inner converter runs once, the outer lets its error pass.
  int outer_calls = 0, inner_calls = 0;
  try {
    // The inner guard turns out_of_range into a MediaOperationFailedError, which the outer guard
    // then sees as a family error and lets through.
    wrap_non_vexo_errors(CountingConverter{&outer_calls, "outer"}, [&] {
      wrap_non_vexo_errors(CountingConverter{&inner_calls, "inner"},
                           [] { throw std::out_of_range("x"); });
    });
  } catch (const MediaOperationFailedError& e) {
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the inner task's text.
    EXPECT_EQ(e.message().rfind("The inner operation", 0), 0u);
  }
  EXPECT_EQ(inner_calls, 1);
  EXPECT_EQ(outer_calls, 0);
}

TEST(WrapNonVexoErrorsTest, LetsCancellationNonStdAndConverterFailuresThrough) {
  int calls = 0;
  const std::system_error cancelled(std::make_error_code(std::errc::operation_canceled));
  EXPECT_THROW(wrap_non_vexo_errors(CountingConverter{&calls}, [&] { throw cancelled; }),
               std::system_error);
  // A thrown int is not a std::exception, so the converter is never offered it.
  EXPECT_THROW(wrap_non_vexo_errors(CountingConverter{&calls}, [] { throw 42; }), int);
  EXPECT_EQ(calls, 0);

  // A converter that throws lets its own error reach the caller in place of a converted one.
  auto failing = [](const std::exception&) -> MediaOperationFailedError {
    throw std::logic_error("converter broke");
  };
  EXPECT_THROW(wrap_non_vexo_errors(failing, [] { throw std::runtime_error("x"); }),
               std::logic_error);

  // A converter may hand back an exception_ptr; the cause is still attached.
  auto as_pointer = [](const std::exception&) {
    return std::make_exception_ptr(exceptions::MediaProfilingError());
  };
  try {
    wrap_non_vexo_errors(as_pointer, [] { throw std::runtime_error("low"); });
  } catch (const exceptions::MediaProfilingError& e) {
    EXPECT_EQ(vexo_core::exception_message(e.cause()), "low");
  }
}

// Spawns the awaitable on its own io_context and runs it to completion; future.get returns the
// value or rethrows what the coroutine threw.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return future.get();
}

// The throw sits inside the coroutine body, so it surfaces only when the guard awaits the
// coroutine, not when fails_with is called.
asio::awaitable<int> fails_with(std::exception_ptr error) {
  if (error) std::rethrow_exception(error);
  co_return 5;
}

TEST(WrapNonVexoErrorsTest, CoroutineFormClassifiesTheSameWay) {
  int calls = 0;
  EXPECT_EQ(run(wrap_non_vexo_errors(CountingConverter{&calls}, fails_with(nullptr))), 5);
  // asio's operation_aborted counts as cancellation and is not converted.
  EXPECT_THROW(run(wrap_non_vexo_errors(CountingConverter{&calls},
                                        fails_with(std::make_exception_ptr(
                                            std::system_error(asio::error::operation_aborted))))),
               std::system_error);
  EXPECT_THROW(run(wrap_non_vexo_errors(
                   CountingConverter{&calls},
                   fails_with(std::make_exception_ptr(MediaSourceNotFoundError())))),
               MediaSourceNotFoundError);
  EXPECT_EQ(calls, 0);
  try {
    run(wrap_non_vexo_errors(CountingConverter{&calls},
                             fails_with(std::make_exception_ptr(std::runtime_error("low")))));
    ADD_FAILURE() << "nothing raised";
  } catch (const MediaOperationFailedError& e) {
    EXPECT_EQ(vexo_core::exception_message(e.cause()), "low");
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vexo_multimodal::utils
