/*
 * Builds the failure of a validated record and its readable forms. The constructor first blanks
 * the input of every hidden issue, then renders the message from the stored issues, so neither
 * what(), issues() nor errors() can reach a hidden input. errors() turns each stored issue into a
 * Map whose optional keys depend on the options and on the issue.
 */
#include "support/records/validation_error.h"

#include <utility>

namespace vexo::records {
namespace {

// "2 validation errors for Title\nwindows.1.start\n  Input should be ... [type=..., ...]"
std::vector<ValidationIssue> without_hidden_inputs(std::vector<ValidationIssue> issues) {
  for (ValidationIssue& issue : issues) {
    // The input is replaced by a null Value, so it is gone from issues() as well as from the text.
    if (issue.input_hidden) issue.input = vexo::Value();
  }
  return issues;
}

std::string render(const std::string& title, const std::vector<ValidationIssue>& issues) {
  // The singular form is used only for exactly one issue; zero issues read "0 validation errors
  // for".
  std::string out = std::to_string(issues.size()) +
                    (issues.size() == 1 ? " validation error for " : " validation errors for ") +
                    title;
  for (const ValidationIssue& issue : issues) {
    // An issue with an empty loc writes no location line, so its message line follows the previous
    // issue's line directly.
    if (!issue.loc.empty()) {
      out += '\n';
      for (std::size_t i = 0; i < issue.loc.size(); ++i) {
        if (i > 0) out += '.';
        out += vexo::str(issue.loc[i]);
      }
    }
    out += "\n  " + issue.msg + " [type=" + issue.type;
    if (!issue.input_hidden) {
      out += ", input_value=" + vexo::repr(issue.input) + ", input_type=" + issue.input.type_name();
    }
    out += ']';
  }
  return out;
}

}  // namespace

ValidationError::ValidationError(std::string title, std::vector<ValidationIssue> issues)
    : title_(std::move(title)),
      issues_(without_hidden_inputs(std::move(issues))) {
  // Renders from issues_, which is already stripped, never from the issues passed in.
  set_message(render(title_, issues_));
}

vexo::List ValidationError::errors(ErrorsOptions options) const {
  vexo::List out;
  out.reserve(issues_.size());
  for (const ValidationIssue& issue : issues_) {
    vexo::Map entry{{"type", issue.type}, {"loc", issue.loc}, {"msg", issue.msg}};
    if (options.include_input && !issue.input_hidden) entry.set("input", issue.input);
    if (options.include_context && !issue.ctx.empty()) entry.set("ctx", issue.ctx);
    if (options.include_url && !issue.url.empty()) entry.set("url", issue.url);
    out.emplace_back(std::move(entry));
  }
  return out;
}

}  // namespace vexo::records
