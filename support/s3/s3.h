// A small S3 client: GetObject, HeadObject and PutObject (body streamed from a
// source) over support/http, signed with AWS Signature Version 4, with the default credential chain (environment, shared
// credentials and config files, and instance metadata when turned on).
//
//   vexo::s3::Client client({.region = "eu-west-1"});
//   std::string bytes = client.get_object("media-bucket", "folder/image.png");  // blocks
//
// Failures raise the S3Error family (code and HTTP status of the service's
// reply), or NoCredentialsError when no credentials are found. No secret ever
// reaches an error message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors/errors.h"
#include "support/http/http.h"

namespace vexo::s3 {

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};  // empty: none
};

struct CredentialChainOptions {
  // Instance metadata (IMDSv2) is asked only when this is true.
  bool use_instance_metadata = false;
  std::string instance_metadata_endpoint = "http://169.254.169.254";
  std::chrono::milliseconds instance_metadata_timeout{1000};
};

// The first credentials found in: AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY /
// AWS_SESSION_TOKEN; the profile (AWS_PROFILE, else "default") of the shared
// credentials file (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials) and
// then of the config file (AWS_CONFIG_FILE, else ~/.aws/config); instance
// metadata when turned on. nullopt when none is found.
std::optional<Credentials> resolve_default_credentials(const CredentialChainOptions& options = {});

// The region: AWS_REGION, AWS_DEFAULT_REGION, the profile's "region" in the
// config file, else "us-east-1".
std::string resolve_default_region();

// The endpoint of S3-compatible stores, as the AWS tools configure it:
// AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's "endpoint_url" in the
// config file; empty when none is set.
std::string resolve_default_endpoint();

struct ClientOptions {
  // Explicit credentials; nullopt means the default chain.
  std::optional<Credentials> credentials{};
  // Empty: resolve_default_region().
  std::string region{};
  // Base URL of the service, e.g. "http://127.0.0.1:9000"; objects are then
  // addressed path-style (<endpoint>/<bucket>/<key>). Empty:
  // resolve_default_endpoint(), and when that is empty too the regional AWS
  // endpoint https://s3.<region>.amazonaws.com, virtual-hosted where the
  // bucket name allows it.
  std::string endpoint{};
  // With `endpoint`: address objects virtual-hosted instead
  // (<scheme>://<bucket>.<endpoint host>/<key>).
  bool virtual_hosted_endpoint = false;
  // Largest object body get_object accepts, counted as it arrives (an
  // S3RequestError past it); zero means no limit.
  std::size_t max_object_size = 0;
  CredentialChainOptions chain{};
  std::chrono::milliseconds connect_timeout{60'000};
  std::chrono::milliseconds read_timeout{60'000};
  // Ends the client's requests from another thread (std::system_error
  // operation_canceled); none: each runs to its end or its limits.
  std::shared_ptr<http::AbortSignal> abort_signal{};
};

// ---------------------------------------------------------------- errors --

// A failed request: the service's error code (empty when the reply had none)
// and HTTP status (0 when no reply came).
class S3Error : public virtual vexo::Exception {
 public:
  const std::string& code() const noexcept { return code_; }
  long status() const noexcept { return status_; }

 protected:
  S3Error(std::string code, long status) : code_(std::move(code)), status_(status) {}

 private:
  std::string code_;
  long status_;
};

#define VEXO_S3_ERROR(NAME, KIND)                                              \
  class NAME : public S3Error, public vexo::KIND {                        \
   public:                                                                     \
    NAME(std::string message, std::string code, long status)                   \
        : S3Error(std::move(code), status), vexo::KIND(std::move(message)) {} \
    std::string type_name() const override { return #NAME; }                   \
  }

// NoSuchKey, NoSuchBucket, NotFound, or status 404 without a code.
VEXO_S3_ERROR(S3NotFoundError, FileNotFoundError);
// AccessDenied, InvalidAccessKeyId, SignatureDoesNotMatch, ExpiredToken,
// InvalidToken, or status 401/403 without a code.
VEXO_S3_ERROR(S3AccessDeniedError, PermissionError);
// The request timed out, or the service answered RequestTimeout.
VEXO_S3_ERROR(S3TimeoutError, TimeoutError);
// Anything else: other codes and statuses, connection and TLS failures.
VEXO_S3_ERROR(S3RequestError, OSError);
#undef VEXO_S3_ERROR

// No credentials were given and the default chain found none.
class NoCredentialsError : public vexo::RuntimeError {
 public:
  explicit NoCredentialsError(std::string message = "Unable to locate credentials")
      : vexo::RuntimeError(std::move(message)) {}
  std::string type_name() const override { return "NoCredentialsError"; }
};

// ---------------------------------------------------------------- client --

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // The whole object. Blocks the calling thread. Credentials are resolved on
  // the first call (NoCredentialsError when there are none).
  std::string get_object(std::string_view bucket, std::string_view key);

  // Whether the object exists (HeadObject). Blocks.
  bool head_object(std::string_view bucket, std::string_view key);

  // Stores an object of `size` bytes read from `body` (PutObject), signed with
  // an unsigned payload so that the body streams. `headers` are sent and
  // signed as they are (Content-Type, x-amz-meta-*, ...). Blocks.
  struct PutObject {
    std::string bucket{};
    std::string key{};
    std::uint64_t size = 0;
    http::BodySource body{};
    http::Headers headers{};
  };
  void put_object(const PutObject& request);

 private:
  void prepare();
  std::string url_for(std::string_view bucket, std::string_view key, const std::string& region) const;
  // Sends `request` to the object, following S3's region hint once; returns
  // the final response (any status).
  http::Response send(const char* operation, std::string_view bucket, std::string_view key,
                      http::Request request);

  ClientOptions options_;
};

}  // namespace vexo::s3
