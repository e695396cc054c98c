// Module for modifying converter results: reads a TextResult by its tag and
// derives its captions and its text representation.
//
//   using namespace vexo_multimodal::utils;
//   vexo::Value captions = extract_captions_from_result(result, "organization_chart");
//   vexo::Value text = extract_text_repr_from_result(result);
//
// Tags read: "captions" and "captioning" (free-text captions, from the
// metadata's `captions`), "mermaid" (one caption naming the route),
// "structured_caption" (one caption naming the mapping's "image_type"); any
// other tag has no captions view, and its text representation is the result
// text. Nothing here modifies the result or keeps state.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "support/strenum/strenum.h"
#include "support/value/value.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::utils {

// The tags of free-text caption results: ConverterResultTag::CAPTION
// ("captions") and ModalityConverterTask::CAPTIONING ("captioning").
inline constexpr std::array<vexo::StrEnumMember, 2> CAPTION_TAGS{
    constants::ConverterResultTag::CAPTION, constants::ModalityConverterTask::CAPTIONING};

// Whether `tag` is one of CAPTION_TAGS.
constexpr bool is_caption_tag(std::string_view tag) {
  for (const vexo::StrEnumMember& t : CAPTION_TAGS)
    if (t == tag) return true;
  return false;
}

// The captions held by the result's metadata record, unchanged. Throws
// vexo_core::ValueError when the metadata is null, a plain mapping, or a
// record without a `captions` field.
vexo::Value _get_metadata_captions(const schema::TextResult& result);

// The captions view: a list of caption texts (the metadata's captions, as
// they are, for caption tags). Throws vexo_core::ValueError for a tag without
// a captions view.
vexo::Value extract_captions_from_result(const schema::TextResult& result,
                                         std::optional<std::string_view> selected_route = {});

// The text representation: the metadata's captions for caption and
// structured-caption results, the result text otherwise.
vexo::Value extract_text_repr_from_result(const schema::TextResult& result);

}  // namespace vexo_multimodal::utils
