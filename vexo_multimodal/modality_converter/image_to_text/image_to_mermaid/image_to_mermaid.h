// The base of the converters that turn an image of a diagram into Mermaid
// text. `_convert` builds the Mermaid metadata from the caller's options, asks
// the hook `_get_mermaid` for the diagram text and wraps it in a result tagged
// "mermaid" whose metadata is the Mermaid record.
//
//   class FixedMermaid : public BaseImageToMermaid {
//    public:
//     FixedMermaid() : BaseImageToMermaid("FixedMermaid") {}
//
//    protected:
//     asio::awaitable<std::optional<std::string>> _get_mermaid(
//         vexo::Bytes, vexo_multimodal::schema::Mermaid, vexo::Kwargs) override {
//       co_return "graph TD\nA --> B";
//     }
//   };
//   auto result = co_await converter.convert(vexo::Value(png), {{"diagram_type", "flowchart"}});
//   result.metadata_as<vexo_multimodal::schema::Mermaid>()->diagram_type;  // "flowchart"
//
// The diagram text is returned as the hook gives it (fences and the word
// "Unsupported" are not interpreted); no text becomes the empty text. Options
// whose values the record refuses fail with the record's ValidationError
// before the hook runs; the hook's own failures pass unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_text.h"
#include "vexo_multimodal/schema/mermaid.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

class BaseImageToMermaid : public BaseImageToText {
 protected:
  explicit BaseImageToMermaid(std::string_view class_name) : BaseImageToText(class_name) {}

  // Reads "diagram_type" and "context" of the options into the metadata and
  // hands the hook the options with "filename" (the loaded file name, or
  // null) in front of them.
  asio::awaitable<vexo_multimodal::schema::TextResult> _convert(vexo::Bytes image_binary,
                                                                std::optional<std::string> filename,
                                                                vexo::Kwargs options) override;

  // The diagram text of the image, or none. The base's own body throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<std::optional<std::string>> _get_mermaid(
      vexo::Bytes image_binary, vexo_multimodal::schema::Mermaid mermaid_data,
      vexo::Kwargs options) = 0;
};

}  // namespace vexo_multimodal::modality_converter
