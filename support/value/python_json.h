// JSON text exactly as Python's `json.dumps(obj, indent=2, ensure_ascii=False)`
// writes it, for texts that are shown to language models or compared with
// what Python tooling produces.
//
//   vexo::python_json_dumps(vexo::Map{{"a", 1}, {"b", vexo::List{0.5, nullptr}}})
//     -> "{\n  \"a\": 1,\n  \"b\": [\n    0.5,\n    null\n  ]\n}"
//
// Members keep their insertion order; an item separator is "," then a line
// break, a name is followed by ": "; an empty list is "[]" and an empty map
// "{}"; there is no final line break. Floats are written as Python's repr()
// writes them ("2.0", "1e-07", "1e+16"), non-finite floats as `NaN`,
// `Infinity` and `-Infinity`. Text is kept as UTF-8 (U+007F and U+2028
// included); only `"`, `\` and the C0 control characters are escaped, with
// \n \r \t \b \f for those that have a short form and lower-case \u00xx
// for the rest. The bytes of a text are written as they stand: invalid UTF-8
// is not repaired.
//
// Bytes and object handles are not JSON: they raise vexo::TypeError with
// Python's message, "Object of type bytes is not JSON serializable".
#pragma once

#include <string>

#include "support/value/value.h"

namespace vexo {

// `indent` spaces per nesting level; a negative indent counts as 0, as in
// Python (line breaks without indentation).
std::string python_json_dumps(const Value& value, int indent = 2);

}  // namespace vexo
