// Additional metadata for mermaid diagram generation.
//
//   auto m = vexo_multimodal::schema::Mermaid::model_validate(
//       {{"diagram_type", "flowchart"}, {"filename", "a.png"}});   // filename is dropped
//   m.model_dump();   // {'diagram_type': 'flowchart', 'context': None}
#pragma once

#include <optional>
#include <string>

#include "support/records/records.h"

namespace vexo_multimodal::schema {

struct Mermaid : vexo::records::Record<Mermaid> {
  // Type of the diagram to be generated ("flowchart", "sequence", ...).
  std::optional<std::string> diagram_type;
  // Further context or prompt text used to generate the diagram.
  std::optional<std::string> context;

  static const vexo::records::Schema<Mermaid>& schema();
};

}  // namespace vexo_multimodal::schema
