// Values from and to JSON (nlohmann::ordered_json, member order kept), and
// from YAML configuration text or files.
//
//   vexo::Value config = vexo::load_yaml_file("config.yaml");
//   std::string text = vexo::dump_json(config);
//
// YAML plain scalars resolve as YAML 1.1 configuration files expect: null
// (~, null, empty), booleans (true/false, yes/no, on/off in their three
// letter cases), integers (decimal, 0x hex, leading-zero octal, 0b binary,
// "_" separators), floats (with a decimal point and a signed exponent, .inf,
// .nan); quoted scalars stay text. Mapping keys are kept as their text.
// Aliases are expanded up to a bounded number of nodes.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/value/value.h"

namespace vexo {

// Throws std::invalid_argument for bytes and object handles (not JSON).
nlohmann::ordered_json to_json(const Value& v);
// Integers beyond the 64-bit range become floats; binary values become bytes.
Value from_json(const nlohmann::ordered_json& j);

// Throws std::invalid_argument on malformed JSON text.
Value parse_json(std::string_view text);
// Compact text when `indent` is negative; non-ASCII text is kept as UTF-8.
std::string dump_json(const Value& v, int indent = -1);

// Throws std::invalid_argument on malformed YAML, a non-scalar mapping key or
// a document that expands beyond the node limit; an empty document is null.
// CR LF and a lone CR are line breaks, as LF is.
Value load_yaml(std::string_view text);
// Also throws std::system_error when the file cannot be read.
Value load_yaml_file(const std::string& path);

}  // namespace vexo
