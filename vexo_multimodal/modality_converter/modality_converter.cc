/*
 * Implements the shared parts of the converter root: a helper that assembles a TextResult with its
 * fields flagged as set, the constructor that binds each converter to the logger named for its
 * concrete class, and the root's own convert body.
 */
#include "vexo_multimodal/modality_converter/modality_converter.h"

#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"

namespace vexo_multimodal::modality_converter {

namespace detail {
vexo_multimodal::schema::TextResult make_text_result(
    std::string result, std::string_view tag, vexo_multimodal::schema::ResultMetadata metadata) {
  vexo_multimodal::schema::TextResult out;
  out.result = std::move(result);
  out.tag = std::string(tag);
  out.mark_set("result");
  out.mark_set("tag");
  // Metadata is moved in and flagged only when present, so an absent value leaves the field
  // unmarked.
  if (metadata) {
    out.metadata = std::move(metadata);
    out.mark_set("metadata");
  }
  return out;
}
}  // namespace detail

BaseModalityConverter::BaseModalityConverter(std::string_view class_name)
    : _logger(vexo_core::LoggerManager().get_logger(std::string(class_name))) {}

asio::awaitable<vexo_multimodal::schema::TextResult> BaseModalityConverter::convert(
    vexo::Value /*source*/, vexo::Kwargs /*options*/) {
  // The co_return below makes this a coroutine, so the throw happens inside its body when the
  // awaitable runs, not at the call itself.
  throw vexo_core::NotImplementedError();
  co_return vexo_multimodal::schema::TextResult{};
}

}  // namespace vexo_multimodal::modality_converter
