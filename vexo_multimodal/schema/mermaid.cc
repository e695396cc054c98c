/*
 * Builds on first call the Mermaid record schema, which maps only diagram_type and context, so
 * keys such as filename are dropped.
 */
#include "vexo_multimodal/schema/mermaid.h"

namespace vexo_multimodal::schema {

const vexo::records::Schema<Mermaid>& Mermaid::schema() {
  static const auto s = vexo::records::Schema<Mermaid>("Mermaid")
                            .field("diagram_type", &Mermaid::diagram_type)
                            .field("context", &Mermaid::context);
  return s;
}

}  // namespace vexo_multimodal::schema
