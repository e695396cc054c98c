// Internal: the storage side of a PUT, driven by the service's reply to the
// PUT statement (stage location, credentials, encryption material).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/snowflake/session.h"

namespace vexo::snowflake::detail {

// The stage's temporary storage credentials ran out: run the PUT again.
struct ExpiredStageToken {};

// Uploads `local_path` as the reply `data` describes and reports it. Storage
// failures raise SqlError (their text names neither credentials nor keys);
// an expired token throws ExpiredStageToken. `stage_endpoint`, when not
// empty, replaces the storage service's base URL.
std::vector<PutResult> upload_file(const nlohmann::json& data, const std::string& local_path,
                                   const PutOptions& options, const std::string& stage_endpoint);

}  // namespace vexo::snowflake::detail
