// Building modality transformers: picks a transformer class by source
// modality, target modality and transformer type, and lets the class build
// itself from the configurations.
//
//   using namespace vexo_multimodal::builder;
//   auto standard = build_modality_transformer();   // semantic router, captioning + mermaid
//   auto generic = build_modality_transformer(Modality::IMAGE, Modality::TEXT,
//                                             ModalityTransformerType::GENERIC);
//   RouterConfig es = RouterConfig::model_validate(
//       {{"es_url", "http://localhost:9200"}, {"es_index_name", "routes"},
//        {"route_mapping", vexo::Map{{"chart", "captioning"}, {"diagram", "mermaid"}}}});
//   auto custom = build_modality_transformer("image", "text", "standard", es);
//   TransformResult r = co_await standard->transform(vexo::Bytes(png));
//
// Registered: image -> text, "standard" (StandardImageModalityTransformer,
// built by from_config(converter_config, router_config, kwargs)) and
// "generic" (GenericImageModalityTransformer, from_config(converter_config)
// alone: a router configuration is dropped with a warning, further keywords
// silently). Enumeration arguments are members or their texts.
//
// Errors: an unregistered source, target or type is a plain
// vexo_core::ValueError listing what is registered in each member's
// diagnostic form ("Unsupported source modality: audio. Supported:
// [<Modality.IMAGE: 'image'>]"), raised before anything is built; the
// transformers' and the builders' errors they call pass unchanged. The log
// line of every call names the router preset and the converter names, never
// configuration values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/strenum/strenum.h"
#include "support/value/value.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
#include "vexo_multimodal/modality_transformer/modality_transformer.h"
#include "vexo_multimodal/modality_transformer/schema/router_config.h"

namespace vexo_multimodal::builder {

using constants::Modality;
using constants::ModalityTransformerType;
using modality_transformer::ConverterConfigMap;
using modality_transformer::RouterConfig;
using TransformerPtr = std::shared_ptr<modality_transformer::BaseModalityTransformer>;

// An enumeration argument: a member, or a text compared with the members'
// values. Remembers which it was, for the diagnostic form in messages.
class EnumArgument {
 public:
  EnumArgument(const vexo::StrEnumMember& member)
      : text_(member.value()), repr_(member.repr()) {}
  EnumArgument(std::string_view text) : text_(text), repr_(vexo::repr(vexo::Value(text))) {}
  EnumArgument(const char* text) : EnumArgument(std::string_view(text)) {}
  EnumArgument(const std::string& text) : EnumArgument(std::string_view(text)) {}

  // The member's value, or the text given.
  const std::string& text() const { return text_; }
  // "<ModalityTransformerType.GENERIC: 'generic'>", or the text in quotes.
  const std::string& repr() const { return repr_; }

 private:
  std::string text_;
  std::string repr_;
};

// One transformer class as the builder reaches it.
struct TransformerClass {
  std::string name{};
  // from_config(converter_config, router_config, kwargs), as the class reads them.
  std::function<TransformerPtr(const std::optional<ConverterConfigMap>& converter_config,
                               const std::optional<RouterConfig>& router_config,
                               const vexo::Kwargs& kwargs)>
      from_config{};
};

struct TransformerTypeEntry {
  ModalityTransformerType type;
  TransformerClass transformer;
};
struct TransformerTargetEntry {
  Modality target;
  std::vector<TransformerTypeEntry> types;
};
struct TransformerSourceEntry {
  Modality source;
  std::vector<TransformerTargetEntry> targets;
};

// Source modality, target modality and transformer type to class, in order:
// image -> text -> standard, generic.
const std::vector<TransformerSourceEntry>& MODALITY_TRANSFORMER_REGISTRY();

// Builds a transformer of the registered class. The standard type receives
// both configurations and `kwargs`; the generic type only `converter_config`.
TransformerPtr build_modality_transformer(
    const EnumArgument& source_modality = Modality::IMAGE,
    const EnumArgument& target_modality = Modality::TEXT,
    const EnumArgument& transformer_type = ModalityTransformerType::STANDARD,
    const std::optional<RouterConfig>& router_config = std::nullopt,
    const std::optional<ConverterConfigMap>& converter_config = std::nullopt,
    const vexo::Kwargs& kwargs = {});

namespace detail {
inline constexpr std::string_view LOGGER_NAME_TRANSFORMER_BUILDER =
    "vexo_multimodal.builder.modality_transformer_builder";
}  // namespace detail

}  // namespace vexo_multimodal::builder
