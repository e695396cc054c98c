/*
 * Holds two argument checks shared by the two-phase composites, both raising TypeError worded as
 * Python's: `_process` accepts only `process_config`, and the input must be one attachment, not a
 * list.
 */
#include "vexo_multimodal/media_toolkit/two_phase.h"

namespace vexo_multimodal::media_toolkit::detail {

void check_process_kwargs(std::string_view class_name, const vexo::Kwargs& kwargs) {
  for (const auto& entry : kwargs) {
    // The first key other than process_config fails; "fps" gives "<class>._process() got an
    // unexpected keyword argument 'fps'".
    if (entry.first != "process_config") {
      throw vexo_core::TypeError(std::string(class_name) +
                                 "._process() got an unexpected keyword argument '" +
                                 entry.first + "'");
    }
  }
}

AttachmentPtr require_single(std::string_view class_name, const MediaValue& input) {
  if (std::holds_alternative<std::vector<AttachmentPtr>>(input)) {
    throw vexo_core::TypeError(std::string(class_name) +
                               " processes one Attachment at a time, not a list");
  }
  return std::get<AttachmentPtr>(input);
}

}  // namespace vexo_multimodal::media_toolkit::detail
