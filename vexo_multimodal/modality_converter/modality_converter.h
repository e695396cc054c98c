// The root of every converter: an object that turns one media source (an
// image, audio or video) into text through one awaitable operation, `convert`,
// and that logs under the name of its concrete class.
//
//   class UpperCaser : public BaseModalityConverter {
//    public:
//     UpperCaser() : BaseModalityConverter("UpperCaser") {}
//     asio::awaitable<schema::TextResult> convert(vexo::Value source,
//                                                 vexo::Kwargs options = {}) override;
//   };
//   auto result = co_await converter.convert(vexo::Value("/data/cat.png"), {{"language", "en"}});
//
// A constructor cannot see the type of the object being built, so every class
// of the chain passes its class name up: concrete converters give their own
// name in their public constructors and offer a protected constructor taking
// the name for the classes derived from them.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_core/utils/logger.h"
#include "support/value/value.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

namespace detail {
// A result built as a converter returns it: every given field marked set
// (`metadata` only when it is given).
vexo_multimodal::schema::TextResult make_text_result(
    std::string result, std::string_view tag,
    vexo_multimodal::schema::ResultMetadata metadata = std::nullopt);
}  // namespace detail

class BaseModalityConverter {
 public:
  virtual ~BaseModalityConverter() = default;
  BaseModalityConverter(const BaseModalityConverter&) = delete;
  BaseModalityConverter& operator=(const BaseModalityConverter&) = delete;

  // Converts `source` (a text source such as a path or URL, or vexo::Bytes of
  // raw media) into a text result. The named options belong to the
  // implementation. A subclass must override it; the root's own body, reached
  // only by an explicit BaseModalityConverter::convert call, throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<vexo_multimodal::schema::TextResult> convert(
      vexo::Value source, vexo::Kwargs options = {}) = 0;

 protected:
  // Takes the logger of `class_name` (the concrete class) from the core
  // logger registry.
  explicit BaseModalityConverter(std::string_view class_name);

  // The logger of the concrete class; set once at construction.
  std::shared_ptr<vexo_core::Logger> _logger;
};

}  // namespace vexo_multimodal::modality_converter
