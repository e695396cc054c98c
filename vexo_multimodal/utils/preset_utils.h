// Utility helpers for model preset parsing.
//
//   auto m = vexo_multimodal::utils::parse_model_metadata("prosa/v2");
//   m.at("provider").as_string();  // "prosa"
//   m.at("path").is_null();        // true
//   m.at("name").as_string();      // "v2"
#pragma once

#include <string_view>

#include "support/value/value.h"

namespace vexo_multimodal::utils {

// Splits a model identifier into the entries "provider", "path" and "name", in
// that order. Two forms are supported:
//   1. Standard model identifiers: "provider/model-name", e.g. "prosa/v2".
//   2. URL-style model identifiers: "provider/base_url:model-name", e.g.
//      "qwen/https://example.com/v1:Qwen/Qwen3-ASR-1.7B"; the model name may
//      itself contain "/".
//
// The model-invocation library's parser is asked first; its provider becomes
// text and its path and name are kept as they are (either may be null). When it
// rejects the text with a ValueError, the text is split at its first "/" into
// provider and rest; a rest without ":" is the name (path null); otherwise the
// rest is split at its last ":" into base URL (every trailing "/" removed) and
// name. Nothing is trimmed or checked for emptiness.
//
// Throws vexo_core::ValueError, with the parser's error as its cause, for text
// without "/". Other failures of the parser propagate unchanged.
vexo::Map parse_model_metadata(std::string_view s);

}  // namespace vexo_multimodal::utils
