// Shared steps of the two-phase composites (segmenters and keyframe
// extractors): the check of `process`'s named arguments and of the metadata
// of their outputs. Internal to the media toolkit.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/records/records.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::media_toolkit::detail {

// `_process` takes `process_config` (ignored) and nothing else: any other
// named argument is a TypeError, as a Python call reports it.
void check_process_kwargs(std::string_view class_name, const vexo::Kwargs& kwargs);

// The one attachment a two-phase composite works on; a list is refused.
AttachmentPtr require_single(std::string_view class_name, const MediaValue& input);

// Every attachment's metadata must validate as `Plan`; the first failure
// (the record's ValidationError, or a TypeError for a missing attachment)
// ends the check.
template <class Plan>
const MediaValue& validate_output_metadata(const MediaValue& output) {
  for (const AttachmentPtr& attachment : attachment_list(output)) {
    if (!attachment) throw vexo_core::TypeError("Expected metadata to be dict, got NoneType");
    vexo::records::validate<Plan>(vexo::Value(attachment->metadata));
  }
  return output;
}

// The `_process` of a two-phase composite: checks the named arguments,
// awaits `plan(attachment)`, then `materialize(attachment, plan, i)` for each
// plan in order, one after another, and checks the complete list with
// `validate` before returning it.
template <class PlanFn, class MaterializeFn, class ValidateFn>
asio::awaitable<MediaValue> plan_and_materialize(std::string class_name, MediaValue input,
                                                 vexo::Kwargs kwargs, PlanFn plan,
                                                 MaterializeFn materialize, ValidateFn validate) {
  check_process_kwargs(class_name, kwargs);
  AttachmentPtr attachment = require_single(class_name, input);
  auto plans = co_await plan(attachment);
  std::vector<AttachmentPtr> outputs;
  outputs.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    outputs.push_back(co_await materialize(attachment, plans[i], static_cast<int>(i)));
  }
  MediaValue result(std::move(outputs));
  validate(result);
  co_return result;
}

}  // namespace vexo_multimodal::media_toolkit::detail
