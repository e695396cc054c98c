#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/image_to_mermaid.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::modality_converter {

asio::awaitable<vexo_multimodal::schema::TextResult> BaseImageToMermaid::_convert(
    vexo::Bytes image_binary, std::optional<std::string> filename, vexo::Kwargs options) {
  // The hook sees the file name among the options, in front of the caller's.
  vexo::Kwargs forwarded{{"filename", filename ? vexo::Value(*filename) : vexo::Value()}};
  forwarded.update(options);
  // Keys that are not fields of the record are dropped; refused values fail
  // here, before any model call.
  vexo_multimodal::schema::Mermaid mermaid_data =
      vexo_multimodal::schema::Mermaid::model_validate(forwarded);

  std::optional<std::string> text =
      co_await _get_mermaid(std::move(image_binary), mermaid_data, std::move(forwarded));

  co_return detail::make_text_result(
      text.value_or(""), vexo_multimodal::constants::ConverterResultTag::MERMAID.value(),
      vexo::records::AnyRecord(
          std::make_shared<vexo_multimodal::schema::Mermaid>(std::move(mermaid_data))));
}

asio::awaitable<std::optional<std::string>> BaseImageToMermaid::_get_mermaid(
    vexo::Bytes /*image_binary*/, vexo_multimodal::schema::Mermaid /*mermaid_data*/,
    vexo::Kwargs /*options*/) {
  throw vexo_core::NotImplementedError();
  co_return std::nullopt;
}

}  // namespace vexo_multimodal::modality_converter
