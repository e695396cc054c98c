/*
 * Checks that throw_status_error picks the class for each status while keeping the code and the
 * message, and that the whole error family derives from one std::exception, so a single catch of a
 * base class receives every subclass.
 */
#include "support/openai/errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace vexo::openai {
namespace {

TEST(OpenAIErrors, StatusCodesPickTheirClass) {
  struct Row {
    int status;
    std::string type_name;
  };
  // 503 falls into the 500-and-above branch, and 418, which has no class of its own, yields plain
  // APIStatusError.
  const Row rows[] = {{400, "BadRequestError"},       {401, "AuthenticationError"},
                      {403, "PermissionDeniedError"}, {404, "NotFoundError"},
                      {409, "ConflictError"},         {422, "UnprocessableEntityError"},
                      {429, "RateLimitError"},        {500, "InternalServerError"},
                      {503, "InternalServerError"},   {418, "APIStatusError"}};
  for (const Row& row : rows) {
    try {
      throw_status_error(row.status, "Error code: " + std::to_string(row.status));
    } catch (const APIStatusError& e) {
      EXPECT_EQ(e.type_name(), row.type_name) << row.status;
      EXPECT_EQ(e.status_code(), row.status);
      EXPECT_EQ(std::string(e.what()), "Error code: " + std::to_string(row.status));
    }
  }
}

TEST(OpenAIErrors, FamilyIsCaughtOnce) {
  try {
    throw APITimeoutError();
  } catch (const APIConnectionError& e) {
    EXPECT_EQ(e.type_name(), "APITimeoutError");
    // Caught through its base class, the exception still reports its most derived name.
    EXPECT_EQ(vexo::exception_type_name(std::current_exception()), "APITimeoutError");
  }
  try {
    throw APIResponseValidationError("Invalid JSON", 200);
  } catch (const std::exception& e) {  // one std::exception base
    EXPECT_NE(dynamic_cast<const APIError*>(&e), nullptr);
    EXPECT_NE(dynamic_cast<const OpenAIError*>(&e), nullptr);
    // The validation error carries a status code but is not an APIStatusError.
    EXPECT_EQ(dynamic_cast<const APIStatusError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace vexo::openai
