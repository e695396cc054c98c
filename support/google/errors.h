// Failure kinds of the Google Cloud REST clients (speech.h, storage.h).
//
//   try { co_await storage.upload(bucket, name, bytes); }
//   catch (const vexo::google::NotFound&) { /* no such bucket */ }
//   catch (const vexo::google::GoogleAPICallError& e) { e.http_status(); }
//
// API failures carry the HTTP status and the gRPC status name of the reply
// (or, for a failed long-running operation, of its embedded error), by class:
// 400 InvalidArgument, 401 Unauthenticated, 403 PermissionDenied (status
// PERMISSION_DENIED) or Forbidden (any other 403), 404 NotFound, anything else
// the base class. Access-token failures are RefreshError (the token endpoint
// refused), TransportError (it could not be reached) and DefaultCredentialsError
// (no usable credentials). Waiting for an operation beyond its limit raises
// OperationTimeoutError, a vexo::TimeoutError.
//
// Messages hold only statuses: a reply's own text can echo account names or
// resource paths, so it is never copied into an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/errors/errors.h"

namespace vexo::google {

// ------------------------------------------------------------ API calls --

class GoogleAPICallError : public virtual vexo::Exception {
 public:
  GoogleAPICallError(long http_status, std::string grpc_status);
  std::string type_name() const override { return "GoogleAPICallError"; }
  // The HTTP status of the reply (or the one matching an operation's code).
  long http_status() const noexcept { return http_status_; }
  // The gRPC status name ("PERMISSION_DENIED"), empty when the reply gave none.
  const std::string& grpc_status() const noexcept { return grpc_status_; }

 private:
  long http_status_;
  std::string grpc_status_;
};

#define VEXO_GOOGLE_API_ERROR(NAME)                                               \
  class NAME : public GoogleAPICallError {                                        \
   public:                                                                        \
    using GoogleAPICallError::GoogleAPICallError;                                 \
    std::string type_name() const override { return #NAME; }                     \
  }

VEXO_GOOGLE_API_ERROR(InvalidArgument);   // 400
VEXO_GOOGLE_API_ERROR(Unauthenticated);   // 401
VEXO_GOOGLE_API_ERROR(PermissionDenied);  // 403 PERMISSION_DENIED
VEXO_GOOGLE_API_ERROR(Forbidden);         // any other 403
VEXO_GOOGLE_API_ERROR(NotFound);          // 404
#undef VEXO_GOOGLE_API_ERROR

// Throws the class of an error reply: its HTTP status and the body's
// "error.status" (Google's JSON error document; any other body gives none).
[[noreturn]] void raise_api_error(long http_status, std::string_view body);
// Throws the class of an operation's embedded error by its gRPC code.
[[noreturn]] void raise_operation_error(int grpc_code);
// The HTTP status that Google's APIs use for a gRPC code (14 gives 503).
long http_status_of_grpc_code(int grpc_code);
// The gRPC status name of a code ("UNAVAILABLE"), or "" for an unknown code.
std::string_view grpc_status_name(int grpc_code);

// -------------------------------------------------------- access tokens --

class GoogleAuthError : public virtual vexo::Exception {
 public:
  explicit GoogleAuthError(std::string message) { set_message(std::move(message)); }
  std::string type_name() const override { return "GoogleAuthError"; }
};

// The token endpoint refused to issue an access token.
class RefreshError : public GoogleAuthError {
 public:
  using GoogleAuthError::GoogleAuthError;
  std::string type_name() const override { return "RefreshError"; }
};

// The token endpoint could not be reached.
class TransportError : public GoogleAuthError {
 public:
  using GoogleAuthError::GoogleAuthError;
  std::string type_name() const override { return "TransportError"; }
};

// No usable credentials were given.
class DefaultCredentialsError : public GoogleAuthError {
 public:
  using GoogleAuthError::GoogleAuthError;
  std::string type_name() const override { return "DefaultCredentialsError"; }
};

// ----------------------------------------------------------- operations --

// A long-running operation was not done within the caller's limit.
class OperationTimeoutError : public vexo::TimeoutError {
 public:
  using vexo::TimeoutError::TimeoutError;
  std::string type_name() const override { return "OperationTimeoutError"; }
};

}  // namespace vexo::google
