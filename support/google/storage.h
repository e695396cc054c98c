// Google Cloud Storage JSON API: upload an object from memory and delete it.
//
//   vexo::google::StorageClient storage(creds);
//   co_await storage.upload("my-bucket", "audio-files/a.flac", flac_bytes);
//   co_await storage.remove("my-bucket", "audio-files/a.flac");
//
// Bucket and object names are percent-encoded ("/" too), so a name cannot
// reach another path. Failures: the kinds of support/google/errors.h (a
// missing bucket or object is NotFound, a read-only one Forbidden or
// PermissionDenied); failed transfers raise support/http errors. No request
// follows a redirect.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/google/errors.h"
#include "support/google/service_account.h"

namespace vexo::google {

inline constexpr std::string_view kDefaultStorageEndpoint = "https://storage.googleapis.com";

struct StorageOptions {
  std::string endpoint = std::string(kDefaultStorageEndpoint);
  // Limit of each HTTP exchange.
  std::chrono::milliseconds request_timeout{60'000};
};

class StorageClient {
 public:
  // Null credentials make every call fail with DefaultCredentialsError.
  explicit StorageClient(std::shared_ptr<ServiceAccountCredentials> credentials, StorageOptions options = {});

  // Writes `data` as the whole content of the object (media upload).
  asio::awaitable<void> upload(std::string_view bucket, std::string_view object, std::string data);
  // Deletes the object.
  asio::awaitable<void> remove(std::string_view bucket, std::string_view object);

 private:
  std::shared_ptr<ServiceAccountCredentials> credentials_;
  StorageOptions options_;
};

}  // namespace vexo::google
