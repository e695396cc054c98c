// Internal: the storage side of a PUT, driven by the service's reply to the
// PUT statement (stage location, credentials, encryption material).
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http/http.h"
#include "support/snowflake/session.h"

namespace vexo::snowflake::detail {

// The stage's temporary storage credentials ran out: run the PUT again.
struct ExpiredStageToken {};

// The limits of every request of an upload (S3 or GCS alike): connecting,
// the longest time without progress, and the signal that ends it at once.
struct UploadLimits {
  std::chrono::milliseconds connect{60'000};
  std::chrono::milliseconds stall{60'000};
  std::shared_ptr<http::AbortSignal> abort_signal{};
};

// Uploads `local_path` as the reply `data` describes and reports it. Storage
// failures raise SqlError (their text names neither credentials nor keys), a
// storage request past its limits too; an expired token throws
// ExpiredStageToken; a raised abort signal std::system_error(ECANCELED).
// `stage_endpoint`, when not empty, replaces the storage service's base URL.
std::vector<PutResult> upload_file(const nlohmann::json& data, const std::string& local_path,
                                   const PutOptions& options, const std::string& stage_endpoint,
                                   const UploadLimits& limits);

}  // namespace vexo::snowflake::detail
