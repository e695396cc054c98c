// The structured answer asked of a language model: a name and the JSON Schema
// the answer must satisfy. Invokers configured with one ask the provider for
// JSON of that shape and parse the answer text into
// LMOutput::structured_output.
//
//   auto schema = std::make_shared<vexo_inference::ResponseSchema>(vexo_inference::ResponseSchema{
//       .name = "Captions",
//       .json_schema = vexo::Map{{"type", "object"}, {"properties", ...}}});
//   config.set("response_schema", vexo_inference::ResponseSchema::to_value(schema));
#pragma once

#include <memory>
#include <string>

#include "support/value/value.h"

namespace vexo_inference {

struct ResponseSchema {
  // A name for the schema ("AudioTranscripts"): letters, digits, "_" and "-".
  std::string name{};
  // The JSON Schema of the answer, as a mapping.
  vexo::Value json_schema{};

  // An object handle named "ResponseSchema", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<ResponseSchema> schema) {
    return vexo::Value::object(std::move(schema), "ResponseSchema");
  }
  static std::shared_ptr<ResponseSchema> from_value(const vexo::Value& value) {
    return value.object_as<ResponseSchema>();
  }
};

using ResponseSchemaPtr = std::shared_ptr<ResponseSchema>;

}  // namespace vexo_inference
