// Internal to support/pytext: the generated tables of html_unescape().
#pragma once

#include <cstddef>

namespace vexo::pytext::detail {

struct NamedReference {
  const char* name;   // without the '&', with the ';' where the entry has one
  const char* value;  // UTF-8
};
struct NumericReplacement {
  char32_t code;
  const char* value;  // UTF-8
};

extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;
extern const NumericReplacement kNumericReplacements[];
extern const std::size_t kNumericReplacementCount;
extern const char32_t kDroppedCodePoints[];
extern const std::size_t kDroppedCodePointCount;

}  // namespace vexo::pytext::detail
