#include "support/records/validation_error.h"

#include <utility>

namespace vexo::records {
namespace {

// "2 validation errors for Title\nwindows.1.start\n  Input should be ... [type=..., ...]"
std::string render(const std::string& title, const std::vector<ValidationIssue>& issues) {
  std::string out = std::to_string(issues.size()) +
                    (issues.size() == 1 ? " validation error for " : " validation errors for ") +
                    title;
  for (const ValidationIssue& issue : issues) {
    if (!issue.loc.empty()) {
      out += '\n';
      for (std::size_t i = 0; i < issue.loc.size(); ++i) {
        if (i > 0) out += '.';
        out += vexo::str(issue.loc[i]);
      }
    }
    out += "\n  " + issue.msg + " [type=" + issue.type + ", input_value=" +
           vexo::repr(issue.input) + ", input_type=" + issue.input.type_name() + "]";
  }
  return out;
}

}  // namespace

ValidationError::ValidationError(std::string title, std::vector<ValidationIssue> issues)
    : vexo::ValueError(render(title, issues)),
      title_(std::move(title)),
      issues_(std::move(issues)) {}

vexo::List ValidationError::errors(ErrorsOptions options) const {
  vexo::List out;
  out.reserve(issues_.size());
  for (const ValidationIssue& issue : issues_) {
    vexo::Map entry{{"type", issue.type}, {"loc", issue.loc}, {"msg", issue.msg}};
    if (options.include_input) entry.set("input", issue.input);
    if (options.include_context && !issue.ctx.empty()) entry.set("ctx", issue.ctx);
    if (options.include_url && !issue.url.empty()) entry.set("url", issue.url);
    out.emplace_back(std::move(entry));
  }
  return out;
}

}  // namespace vexo::records
