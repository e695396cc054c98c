// Test helpers for code that uses validated records: readable values in
// GoogleTest failure messages, and the issues of a failed build as
// "type@loc" texts.
//
//   EXPECT_EQ(vexo::records::issues_of([&] { Frame::model_validate(input); }),
//             (std::vector<std::string>{"missing@time_offset"}));
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/records/validation_error.h"
#include "support/value/value.h"

namespace vexo {
inline void PrintTo(const Value& v, std::ostream* os) { *os << repr(v); }
inline void PrintTo(const Map& m, std::ostream* os) { *os << repr(Value(m)); }
}  // namespace vexo

namespace vexo::records {

// "windows.1.start"
inline std::string loc_text(const List& loc) {
  std::string out;
  for (const Value& part : loc) out += (out.empty() ? "" : ".") + str(part);
  return out;
}

// The issues that `build` throws as "type@loc" texts; empty when it succeeds.
template <class F>
std::vector<std::string> issues_of(F&& build) {
  try {
    build();
  } catch (const ValidationError& e) {
    std::vector<std::string> out;
    for (const ValidationIssue& issue : e.issues())
      out.push_back(issue.type + "@" + loc_text(issue.loc));
    return out;
  }
  return {};
}

}  // namespace vexo::records
