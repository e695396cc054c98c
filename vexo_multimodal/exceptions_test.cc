/*
 * Checks the exception hierarchy from a table: each of the 18 concrete classes is thrown through a
 * factory, and its name, code, message and export entry are compared. caught_as then probes which
 * bases catch it. Family and Kind record the expected bases, so each probe must succeed exactly
 * when the row says so. Further tests fix the export list at 22 distinct names and confirm that a
 * core BaseError is not a ValueError.
 */
#include "vexo_multimodal/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace vexo_multimodal::exceptions {
namespace {

// The one family base that must catch a row; the other two must not catch it.
enum class Family { Media, Operation, Component };
// Bit flags for the core bases a row derives from, combined with |. For example, kOS |
// kFileNotFound (4 | 16 = 20) must be caught as OSError and FileNotFoundError and by none of the
// other four flagged bases.
enum Kind : unsigned {
  kNone = 0,
  kValue = 1,
  kRuntime = 2,
  kOS = 4,
  kTimeout = 8,
  kFileNotFound = 16,
  kPermission = 32,
};

struct Row {
  std::string name;
  std::function<void()> raise;
  std::string code;
  Family family;
  // A Kind bitmask; kNone means none of the six flagged bases may catch the row.
  unsigned kinds;
};

// Wraps a factory in a thrower that throws the concrete type by value, so catch clauses for each
// base can be tried against it. E is given explicitly because it cannot be deduced from a lambda.
template <class E>
std::function<void()> raising(std::function<E()> make) {
  return [make] { throw make(); };
}

const Row kRows[] = {
    {"MediaInputInvalidError", raising<MediaInputInvalidError>([] { return MediaInputInvalidError(); }),
     "VEXO-MM-MEDIA-INVALID-INPUT", Family::Media, kValue},
    {"MediaInputUnsupportedError",
     raising<MediaInputUnsupportedError>(
         [] { return MediaInputUnsupportedError({.mime_type = "image/png"}); }),
     "VEXO-MM-MEDIA-UNSUPPORTED-INPUT", Family::Media, kValue},
    {"MediaProfilingError", raising<MediaProfilingError>([] { return MediaProfilingError(); }),
     "VEXO-MM-MEDIA-PROFILE-FAILED", Family::Media, kValue},
    {"MediaTrackMissingError",
     raising<MediaTrackMissingError>([] { return MediaTrackMissingError({.track = "audio"}); }),
     "VEXO-MM-MEDIA-TRACK-MISSING", Family::Media, kValue},
    {"MediaSourceNotFoundError",
     raising<MediaSourceNotFoundError>([] { return MediaSourceNotFoundError(); }),
     "VEXO-MM-SOURCE-NOT-FOUND", Family::Media, kOS | kFileNotFound},
    {"MediaSourceAccessDeniedError",
     raising<MediaSourceAccessDeniedError>([] { return MediaSourceAccessDeniedError(); }),
     "VEXO-MM-SOURCE-ACCESS-DENIED", Family::Media, kOS | kPermission},
    {"MediaSourceReadTimeoutError",
     raising<MediaSourceReadTimeoutError>([] { return MediaSourceReadTimeoutError(); }),
     "VEXO-MM-SOURCE-READ-TIMEOUT", Family::Media, kOS | kTimeout},
    {"MediaSourceReadError", raising<MediaSourceReadError>([] { return MediaSourceReadError(); }),
     "VEXO-MM-SOURCE-READ-FAILED", Family::Media, kOS},
    {"MediaUnexpectedError",
     raising<MediaUnexpectedError>(
         [] { return MediaUnexpectedError({.error_type = "E", .detail = "d"}); }),
     "VEXO-MM-MEDIA-UNKNOWN", Family::Media, kNone},
    {"MediaOperationFailedError",
     raising<MediaOperationFailedError>([] { return MediaOperationFailedError(); }),
     "VEXO-MM-OPERATION-FAILED", Family::Operation, kRuntime},
    {"MediaResultOperationError",
     raising<MediaResultOperationError>([] { return MediaResultOperationError(); }),
     "VEXO-MM-OPERATION-INVALID-RESULT", Family::Operation, kValue},
    {"MediaOperationConfigError",
     raising<MediaOperationConfigError>([] {
       return MediaOperationConfigError({.component = "c", .parameter = "p", .next_step = "n"});
     }),
     "VEXO-MM-OPERATION-INVALID-CONFIG", Family::Operation, kValue},
    {"MediaOperationTimeoutError",
     raising<MediaOperationTimeoutError>([] {
       return MediaOperationTimeoutError({.task = "t", .reason = "r", .next_step = "n"});
     }),
     "VEXO-MM-OPERATION-TIMEOUT", Family::Operation, kOS | kTimeout},
    {"MediaUnexpectedOperationError",
     raising<MediaUnexpectedOperationError>(
         [] { return MediaUnexpectedOperationError({.error_type = "E", .detail = "d"}); }),
     "VEXO-MM-OPERATION-UNKNOWN", Family::Operation, kNone},
    {"MediaBackendUnavailableError",
     raising<MediaBackendUnavailableError>([] { return MediaBackendUnavailableError(); }),
     "VEXO-MM-BACKEND-UNAVAILABLE", Family::Component, kRuntime},
    {"ComponentConfigError",
     raising<ComponentConfigError>([] {
       return ComponentConfigError({.component = "c", .parameter = "p", .next_step = "n"});
     }),
     "VEXO-MM-INVALID-CONFIG", Family::Component, kValue},
    {"ComponentModelError",
     raising<ComponentModelError>(
         [] { return ComponentModelError({.model = "m", .failure = "lock"}); }),
     "VEXO-MM-COMPONENT-MODEL", Family::Component, kRuntime},
    {"ComponentUnexpectedError",
     raising<ComponentUnexpectedError>(
         [] { return ComponentUnexpectedError({.error_type = "E", .detail = "d"}); }),
     "VEXO-MM-COMPONENT-UNKNOWN", Family::Component, kNone},
};

// True only when raise throws something catchable as E. Any other exception counts as false, and
// so does a call that throws nothing.
template <class E>
bool caught_as(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(ExceptionsPackageTest, EveryConcreteClassHasItsCodeFamilyAndKinds) {
  // Fixes the table at 18 rows, the count the export test below relies on.
  ASSERT_EQ(std::size(kRows), 18u);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    try {
      row.raise();
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& e) {
      // A failed cast ends the whole test, because ASSERT returns from the test body.
      const auto* error = dynamic_cast<const MultimodalError*>(&e);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->type_name(), row.name);
      EXPECT_EQ(vexo_core::exception_type_name(e), row.name);
      EXPECT_EQ(error->code(), row.code);
      // what(), message() and the safe dictionary's "message" entry must all agree.
      EXPECT_EQ(e.what(), error->message());
      EXPECT_EQ(error->to_safe_dict().at("message"), vexo::Value(e.what()));
      EXPECT_NE(std::find(EXPORTS.begin(), EXPORTS.end(), row.name), EXPORTS.end());
    }
    EXPECT_TRUE(caught_as<vexo_core::BaseError>(row.raise));
    EXPECT_TRUE(caught_as<MultimodalError>(row.raise));
    EXPECT_EQ(caught_as<MediaError>(row.raise), row.family == Family::Media);
    EXPECT_EQ(caught_as<MediaOperationError>(row.raise), row.family == Family::Operation);
    EXPECT_EQ(caught_as<ComponentError>(row.raise), row.family == Family::Component);
    // Each probe is compared as a boolean with its flag, so an extra base fails just as a missing
    // one does.
    EXPECT_EQ(caught_as<vexo_core::ValueError>(row.raise), (row.kinds & kValue) != 0);
    EXPECT_EQ(caught_as<vexo_core::RuntimeError>(row.raise), (row.kinds & kRuntime) != 0);
    EXPECT_EQ(caught_as<vexo_core::OSError>(row.raise), (row.kinds & kOS) != 0);
    EXPECT_EQ(caught_as<vexo_core::TimeoutError>(row.raise), (row.kinds & kTimeout) != 0);
    EXPECT_EQ(caught_as<vexo_core::FileNotFoundError>(row.raise), (row.kinds & kFileNotFound) != 0);
    EXPECT_EQ(caught_as<vexo_core::PermissionError>(row.raise), (row.kinds & kPermission) != 0);
  }
}

TEST(ExceptionsPackageTest, ExportsAreTwentyTwoDistinctNames) {
  // The set keeps distinct names only. The 18 row names, each checked above to be exported, plus
  // ComponentError and the three family names checked below account for all 22.
  const std::set<std::string_view> distinct(EXPORTS.begin(), EXPORTS.end());
  EXPECT_EQ(distinct.size(), 22u);
  EXPECT_EQ(EXPORTS.front(), "ComponentError");
  EXPECT_EQ(EXPORTS.back(), "MediaUnexpectedOperationError");
  for (std::string_view family : {"MultimodalError", "MediaError", "MediaOperationError"}) {
    EXPECT_TRUE(distinct.count(family));
  }
}

TEST(ExceptionsPackageTest, CoreErrorIsNotAValueError) {
  // A plain core BaseError must not pass the ValueError probe, so rows flagged kValue are caught
  // through their own ancestry and not through the shared base.
  EXPECT_FALSE(caught_as<vexo_core::ValueError>([] { throw vexo_core::BaseError("x"); }));
  EXPECT_TRUE(caught_as<vexo_core::ValueError>([] { throw vexo_core::ValueError("x"); }));
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
