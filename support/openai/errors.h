// Errors of the OpenAI-compatible API client (support/openai/client.h).
//
//   try {
//     auto choices = co_await client.chat_completions(std::move(request));
//   } catch (const vexo::openai::APITimeoutError&) {   // before APIConnectionError
//   } catch (const vexo::openai::APIStatusError& e) {
//     if (e.status_code() == 429) ...
//   } catch (const vexo::openai::APIError&) {
//   }
//
// The family sits outside vexo_core::BaseError on purpose: a client failure is
// a foreign error that the speech engines translate into library errors (see
// translate_openai_error), never one that passes through unchanged.
//
//   OpenAIError                      base; also the missing-key failure
//   └─ APIError                      any failure of one API call
//      ├─ APIStatusError             an HTTP status of 400 or more; status_code()
//      │  ├─ BadRequestError         400
//      │  ├─ AuthenticationError     401
//      │  ├─ PermissionDeniedError   403
//      │  ├─ NotFoundError           404
//      │  ├─ ConflictError           409
//      │  ├─ UnprocessableEntityError 422
//      │  ├─ RateLimitError          429
//      │  └─ InternalServerError     500 and above
//      ├─ APIConnectionError         the server could not be reached or the transfer broke
//      │  └─ APITimeoutError         an attempt ran out of time
//      └─ APIResponseValidationError a 2xx reply that is not the JSON expected
//
// Messages never hold the API key, request bodies or the server's reply text.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "support/errors/errors.h"

namespace vexo::openai {

class OpenAIError : public virtual vexo::Exception {
 public:
  explicit OpenAIError(std::string message) { set_message(std::move(message)); }
  std::string type_name() const override { return "OpenAIError"; }
};

class APIError : public OpenAIError {
 public:
  explicit APIError(std::string message) : OpenAIError(std::move(message)) {}
  std::string type_name() const override { return "APIError"; }
};

class APIStatusError : public APIError {
 public:
  APIStatusError(std::string message, int status_code)
      : APIError(std::move(message)), status_code_(status_code) {}
  std::string type_name() const override { return "APIStatusError"; }
  int status_code() const noexcept { return status_code_; }

 private:
  int status_code_;
};

#define VEXO_OPENAI_STATUS_ERROR(NAME)                                     \
  class NAME : public APIStatusError {                                     \
   public:                                                                 \
    NAME(std::string message, int status_code)                             \
        : APIStatusError(std::move(message), status_code) {}               \
    std::string type_name() const override { return #NAME; }               \
  }

VEXO_OPENAI_STATUS_ERROR(BadRequestError);
VEXO_OPENAI_STATUS_ERROR(AuthenticationError);
VEXO_OPENAI_STATUS_ERROR(PermissionDeniedError);
VEXO_OPENAI_STATUS_ERROR(NotFoundError);
VEXO_OPENAI_STATUS_ERROR(ConflictError);
VEXO_OPENAI_STATUS_ERROR(UnprocessableEntityError);
VEXO_OPENAI_STATUS_ERROR(RateLimitError);
VEXO_OPENAI_STATUS_ERROR(InternalServerError);

#undef VEXO_OPENAI_STATUS_ERROR

class APIConnectionError : public APIError {
 public:
  explicit APIConnectionError(std::string message = "Connection error.")
      : APIError(std::move(message)) {}
  std::string type_name() const override { return "APIConnectionError"; }
};

class APITimeoutError : public APIConnectionError {
 public:
  explicit APITimeoutError(std::string message = "Request timed out.")
      : APIConnectionError(std::move(message)) {}
  std::string type_name() const override { return "APITimeoutError"; }
};

class APIResponseValidationError : public APIError {
 public:
  APIResponseValidationError(std::string message, int status_code)
      : APIError(std::move(message)), status_code_(status_code) {}
  std::string type_name() const override { return "APIResponseValidationError"; }
  int status_code() const noexcept { return status_code_; }

 private:
  int status_code_;
};

// The status error of the class that matches `status_code` (APIStatusError
// itself for a status without a class of its own), thrown.
[[noreturn]] inline void throw_status_error(int status_code, std::string message) {
  switch (status_code) {
    case 400: throw BadRequestError(std::move(message), status_code);
    case 401: throw AuthenticationError(std::move(message), status_code);
    case 403: throw PermissionDeniedError(std::move(message), status_code);
    case 404: throw NotFoundError(std::move(message), status_code);
    case 409: throw ConflictError(std::move(message), status_code);
    case 422: throw UnprocessableEntityError(std::move(message), status_code);
    case 429: throw RateLimitError(std::move(message), status_code);
    default:
      if (status_code >= 500) throw InternalServerError(std::move(message), status_code);
      throw APIStatusError(std::move(message), status_code);
  }
}

}  // namespace vexo::openai
