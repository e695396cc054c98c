// Input schema for captioning operations: the options of one captioning
// request.
//
//   auto options = vexo_multimodal::schema::Caption::model_validate(
//       {{"text_one_liner", "A sunset"}, {"multimodal_context", vexo::List{jpeg_bytes}}});
//   options.language;   // "Indonesian"
//   std::get<vexo_inference::AttachmentPtr>(options.multimodal_context[0]);
//
// Building the record renames the superseded option names (each with a
// deprecation notice; the current name wins when both are given), turns
// options given as null into their defaults, and resolves every
// multimodal_context item that is neither an attachment nor bytes through the
// media-source resolver, blocking the calling thread until it answers. A
// string item that cannot be resolved stays as plain context text; any other
// item that cannot be resolved, or a multimodal_context that is not a list,
// raises vexo_core::TypeError (not a ValidationError) naming multimodal_context.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/records/records.h"
#include "support/value/value.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::schema {

// One context item: an attachment, or plain context text.
using ContextItem = std::variant<vexo_inference::AttachmentPtr, std::string>;

struct Caption : vexo::records::Record<Caption> {
  // A brief, single-sentence summary of the content.
  std::string text_one_liner = std::string(constants::CaptionConstants::NOT_GIVEN);
  // A detailed, multi-sentence description of the content.
  std::string text_context = std::string(constants::CaptionConstants::NOT_GIVEN);
  // Domain-specific interpretation or context.
  std::string domain_knowledge = std::string(constants::CaptionConstants::NOT_GIVEN);
  // Total number of distinct captions to generate (at least 1).
  std::int64_t number_of_captions = constants::CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS;
  // Language of the captions.
  std::string language = "Indonesian";
  // Additional information about the media, such as its location.
  vexo::Map media_metadata;
  // External context (files, bytes, pre-processed inputs) or raw strings that
  // enrich the captions.
  std::vector<ContextItem> multimodal_context;
  std::string output_schema = std::string(constants::CaptionConstants::NOT_GIVEN);
  std::string schema_description = std::string(constants::CaptionConstants::NOT_GIVEN);

  static const vexo::records::Schema<Caption>& schema();

  // Validators, called by the record facility while a record is built.
  // Renames the superseded option names in the construction input.
  static vexo::Value handle_deprecated_fields(vexo::Value values);
  // Null becomes "not_given".
  static vexo::Value handle_none_values(const vexo::Value& str_value);
  // Null becomes the default number of captions.
  static vexo::Value handle_none_number_of_captions(const vexo::Value& caption_value);
  // Null becomes a new empty mapping.
  static vexo::Value handle_none_metadata(const vexo::Value& metadata_value);
  // Normalises the context items into attachments and texts.
  static vexo::Value handle_multimodal_context(const vexo::Value& multimodal_value);
};

// The blocking resolver of context items: the media bytes and file name (or
// null) of a source, or an error. By default the media-source resolver
// get_media_binary with its default allow-list (image and video types).
using MediaResolver =
    std::function<std::pair<vexo::Bytes, std::optional<std::string>>(const vexo::Value& source)>;

// Replaces the resolver (null restores the default) and returns the previous
// one; for tests.
MediaResolver set_media_resolver_for_testing(MediaResolver resolver);

}  // namespace vexo_multimodal::schema
