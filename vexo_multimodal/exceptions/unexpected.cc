/*
 * Builds fallback-error message values. error_type and detail are always added; component and
 * next_step are added only when set, so when they are absent the class defaults fill in.
 */
#include "vexo_multimodal/exceptions/unexpected.h"

namespace vexo_multimodal::exceptions::detail {

MessageValues UnexpectedErrorMessage::message_values(const Options& options) {
  MessageValues values{{"error_type", options.error_type}, {"detail", options.detail}};
  if (options.component) values.emplace_back("component", *options.component);
  if (options.next_step) values.emplace_back("next_step", *options.next_step);
  return values;
}

}  // namespace vexo_multimodal::exceptions::detail
