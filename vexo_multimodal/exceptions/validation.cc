/*
 * Turns the first issue of a validation failure into a parameter and a reason, and builds the
 * fields, message values and debug_info of the configuration errors. config_error_options joins
 * the two: it describes the issue, then forms next_step as "Check the <subject>: <reason>.".
 */
#include "vexo_multimodal/exceptions/validation.h"

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::exceptions {
namespace {

// Missing keys throw KeyError, with the key in quotes.
const vexo::Value& require(const vexo::Map& map, std::string_view key) {
  const vexo::Value* value = map.find(key);
  if (!value) throw vexo_core::KeyError("'" + std::string(key) + "'");
  return *value;
}

// Throws TypeError when an issue or its ctx is not a map.
const vexo::Map& require_map(const vexo::Value& value, std::string_view what) {
  const vexo::Map* map = value.if_map();
  if (!map) throw vexo_core::TypeError(std::string(what) + " must be a mapping");
  return *map;
}

}  // namespace

std::pair<std::string, std::string> describe_pydantic_validation_error(
    const vexo::records::ValidationError& error, std::string_view default_parameter) {
  // Only the first issue is read; it is fetched without URLs.
  const vexo::List issues = error.errors({.include_url = false});
  if (issues.empty()) throw vexo_core::IndexError("list index out of range");
  const vexo::Map& issue = require_map(issues.front(), "a validation issue");

  std::string location;
  const vexo::Value& loc = require(issue, "loc");
  // A list location is joined with "." ({"process_config", "timestamps"} gives
  // "process_config.timestamps"); any other location is converted whole.
  if (const vexo::List* parts = loc.if_list()) {
    for (std::size_t i = 0; i < parts->size(); ++i) {
      if (i > 0) location += '.';
      location += vexo::str((*parts)[i]);
    }
  } else {
    location = vexo::str(loc);
  }
  // type is required for every issue, even one that falls through to the msg branch.
  const std::string type = vexo::str(require(issue, "type"));
  // An empty location falls back to default_parameter.
  const std::string parameter = location.empty() ? std::string(default_parameter) : location;

  // An unknown option always reports default_parameter, even though its location is not empty.
  if (type == "extra_forbidden") {
    return {std::string(default_parameter), location + " is not a supported option"};
  }
  if (type == "value_error") {
    // A value_error takes ctx.error, the validator's own text, rather than msg.
    const vexo::Map& ctx = require_map(require(issue, "ctx"), "ctx");
    return {parameter, vexo::str(require(ctx, "error"))};
  }
  return {parameter, vexo::str(require(issue, "msg"))};
}

namespace detail {

MessageValues config_message_values(const ConfigErrorOptions& options) {
  return {{"component", options.component},
          {"parameter", options.parameter},
          {"next_step", options.next_step}};
}

// The error's component and parameter overwrite the caller's entries of those names in the copy;
// other keys stay.
vexo::Map config_debug_info(const ConfigErrorOptions& options) {
  return with_entries(options.debug_info,
                      {{"component", options.component}, {"parameter", options.parameter}});
}

ConfigErrorOptions config_error_options(const vexo::records::ValidationError& error,
                                        FromValidationErrorOptions options) {
  // With subject "process_config options" and reason "target_fps must be greater than 0",
  // next_step is "Check the process_config options: target_fps must be greater than 0.".
  auto [parameter, reason] = describe_pydantic_validation_error(error, options.default_parameter);
  return {.component = std::move(options.component),
          .parameter = std::move(parameter),
          .next_step = "Check the " + options.subject + ": " + reason + ".",
          .debug_info = std::move(options.debug_info)};
}

}  // namespace detail
}  // namespace vexo_multimodal::exceptions
