// Compatibility imports for the shared redaction utilities.
//
// New callers should import from `vexo_multimodal.utils.redaction`.
// (In C++: include "vexo_multimodal/utils/redaction.h".) The names here are
// the very same objects as there, not copies:
//
//   namespace api = vexo_multimodal::utils::api_utils;
//   vexo::Value safe = api::redact_sensitive_data(settings, api::SNOWFLAKE_SESSION_SAFE_KEYS);
#pragma once

#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::utils::api_utils {

using vexo_multimodal::utils::REDACTED;
using vexo_multimodal::utils::SAFE_KEYS;
using vexo_multimodal::utils::SNOWFLAKE_SESSION_SAFE_KEYS;
using vexo_multimodal::utils::redact_sensitive_data;

}  // namespace vexo_multimodal::utils::api_utils
