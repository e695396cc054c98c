// The failure of a validated record: the record's title and every issue found,
// in the order found.
//
//   vexo::records::ValidationError error("FrameConfig", {{.type = "extra_forbidden",
//                                                        .loc = {"fps"},
//                                                        .msg = "Extra inputs are not permitted",
//                                                        .input = 30}});
//   for (const vexo::Value& issue : error.errors({.include_input = false})) ...
//
// what() quotes the rejected input values; code that reports failures to users
// or into diagnostics reads errors() without inputs instead. An issue marked
// `input_hidden` (every issue of a record whose schema hides its inputs, see
// Schema::hide_input_in_errors) keeps no input at all: its text carries no
// input_value or input_type, and errors() gives it no "input" key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/errors/errors.h"
#include "support/value/value.h"

namespace vexo::records {

// One rejected value.
struct ValidationIssue {
  // Code of the kind of issue: "missing", "extra_forbidden", "value_error", ...
  std::string type{};
  // Path of the offending field, outermost first: field names (text) and list
  // positions (integers); empty for a failure of the whole record.
  vexo::List loc{};
  // Readable message.
  std::string msg{};
  // The rejected input.
  vexo::Value input{};
  // Context of the issue. For "value_error" its "error" entry is the text of
  // the validator's own error, without a prefix naming the kind.
  vexo::Map ctx{};
  // Documentation link; empty when there is none.
  std::string url{};
  // Whether the input is left out (`input` is then always null).
  bool input_hidden = false;
};

struct ErrorsOptions {
  bool include_url = true;
  bool include_context = true;
  bool include_input = true;
};

class ValidationError : public vexo::ValueError {
 public:
  ValidationError(std::string title, std::vector<ValidationIssue> issues);

  std::string type_name() const override { return "ValidationError"; }

  const std::string& title() const noexcept { return title_; }
  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
  std::size_t error_count() const noexcept { return issues_.size(); }

  // The issues as maps with the keys "type", "loc" and "msg", then "input"
  // (unless hidden), "ctx" (when not empty) and "url" (when not empty) as far
  // as requested.
  vexo::List errors(ErrorsOptions options = {}) const;

 private:
  std::string title_;
  std::vector<ValidationIssue> issues_;
};

}  // namespace vexo::records
