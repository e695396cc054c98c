/*
 * Reads a TextResult by its tag to build a captions view or a text representation, keeping no
 * state. Caption-tag and structured-caption results both go through _get_metadata_captions. That
 * function accepts only record metadata that declares a `captions` field, and otherwise raises a
 * ValueError naming the metadata's kind.
 */
#include "vexo_multimodal/utils/converter_result_utils.h"

#include <string>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::utils {
namespace {

using constants::ConverterResultTag;

// Produces the kind named in error messages: "NoneType" for absent metadata or an empty record,
// "dict" for a plain map, otherwise the record's own name.
std::string metadata_type_name(const schema::ResultMetadata& metadata) {
  if (!metadata) return "NoneType";
  if (std::holds_alternative<vexo::Map>(*metadata)) return "dict";
  const vexo::records::AnyRecord& record = std::get<vexo::records::AnyRecord>(*metadata);
  return record ? record->record_name() : "NoneType";
}

}  // namespace

vexo::Value _get_metadata_captions(const schema::TextResult& result) {
  if (result.metadata) {
    // Only record metadata is searched, so a plain map holding a "captions" key still reaches the
    // error.
    if (const auto* record = std::get_if<vexo::records::AnyRecord>(&*result.metadata)) {
      if (*record && (*record)->record_info().find("captions")) return (*record)->get("captions");
    }
  }
  throw vexo_core::ValueError("Expected metadata with 'captions' attribute for tag '" + result.tag +
                              "', got " + metadata_type_name(result.metadata));
}

vexo::Value extract_captions_from_result(const schema::TextResult& result,
                                         std::optional<std::string_view> selected_route) {
  const std::string& tag = result.tag;
  if (is_caption_tag(tag)) return _get_metadata_captions(result);
  if (ConverterResultTag::MERMAID == tag) {
    // Route "organization_chart" gives ["Picture of organization_chart"], while an empty or absent
    // route gives ["Picture of diagram"]; the metadata is never read.
    if (selected_route && !selected_route->empty()) {
      return vexo::List{"Picture of " + std::string(*selected_route)};
    }
    return vexo::List{"Picture of diagram"};
  }
  if (ConverterResultTag::STRUCTURED_CAPTION == tag) {
    const vexo::Value captions = _get_metadata_captions(result);
    const vexo::Map* structured = captions.if_map();
    if (!structured) {
      throw vexo_core::TypeError("Expected structured captions to be a mapping, got " +
                                 captions.type_name());
    }
    // A missing "image_type" gives "Picture of other", but an empty one gives "Picture of " with
    // nothing after it.
    return vexo::List{"Picture of " + vexo::str(structured->get("image_type", "other"))};
  }
  throw vexo_core::ValueError("Unsupported result tag for caption extraction: '" + tag + "'");
}

vexo::Value extract_text_repr_from_result(const schema::TextResult& result) {
  // For structured captions this returns the mapping itself, not the one-item list that the
  // captions view derives from it.
  if (is_caption_tag(result.tag) || ConverterResultTag::STRUCTURED_CAPTION == result.tag) {
    return _get_metadata_captions(result);
  }
  return result.result;
}

}  // namespace vexo_multimodal::utils
