// Turns the first issue of a validation failure of a configuration record into
// the (parameter, reason) pair that configuration errors show.
//
//   auto [parameter, reason] =
//       describe_pydantic_validation_error(error, /*default_parameter=*/"config");
//   // ("default_target_fps", "default_target_fps must be greater than 0")
//
// The input value is never read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/records/validation_error.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::exceptions {

// The parameter is the location joined by "." (or `default_parameter`
// for an unknown option or an empty location); the reason is "<location> is not
// a supported option" for an unknown option, the validator's own error text for
// "value_error", the message otherwise. Throws vexo_core::IndexError
// when there is no issue and vexo_core::KeyError when a key the rule reads is
// missing.
std::pair<std::string, std::string> describe_pydantic_validation_error(
    const vexo::records::ValidationError& error, std::string_view default_parameter);

// Fields of the class operation `from_validation_error` of the configuration
// errors.
struct FromValidationErrorOptions {
  // The component (or operation) whose options are invalid.
  std::string component{};
  // What the caller should check, named in the next step ("process_config options").
  std::string subject{};
  // The parameter reported when the failure is not tied to one valid field.
  std::string default_parameter{};
  std::optional<vexo::Map> debug_info{};
};

// Fields of the two configuration errors (ComponentConfigError and
// MediaOperationConfigError); all three texts are required.
struct ConfigErrorOptions {
  std::string component{};  // the component or operation whose options are wrong
  std::string parameter{};  // the option or setting to correct
  std::string next_step{};  // ends the message
  std::optional<vexo::Map> debug_info{};
};

namespace detail {

// component, parameter and next_step, in this order.
MessageValues config_message_values(const ConfigErrorOptions& options);
// A copy of the caller's debug_info with "component" and "parameter" set.
vexo::Map config_debug_info(const ConfigErrorOptions& options);
// The fields of a configuration error describing the first issue of `error`:
// the parameter and the next step "Check the <subject>: <reason>.".
ConfigErrorOptions config_error_options(const vexo::records::ValidationError& error,
                                        FromValidationErrorOptions options);

}  // namespace detail
}  // namespace vexo_multimodal::exceptions
