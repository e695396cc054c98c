// Base class for all modality-to-text operation results: image captioning,
// OCR and scene-text detection, audio transcription and video captioning.
//
//   auto r = vexo_multimodal::schema::TextResult::model_validate(
//       {{"result", "two cats"}, {"tag", "captions"}});
//   r.metadata = vexo::records::AnyRecord(std::make_shared<CaptionResult>(...));
//   if (auto caption = r.metadata_as<CaptionResult>()) ...;
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "support/records/records.h"
#include "support/value/value.h"

namespace vexo_multimodal::schema {

// Further data of a result: a mapping, a record of any record type (kept with
// its own type), or null.
using ResultMetadata = std::optional<std::variant<vexo::Map, vexo::records::AnyRecord>>;

// The record held by `metadata` as T (or a type derived from T), or null when
// it holds a mapping, another record type or nothing.
template <class T>
std::shared_ptr<T> metadata_record(const ResultMetadata& metadata) {
  if (!metadata) return nullptr;
  const auto* record = std::get_if<vexo::records::AnyRecord>(&*metadata);
  return record ? vexo::records::record_cast<T>(*record) : nullptr;
}

struct TextResult : vexo::records::Record<TextResult> {
  // The text extracted or generated from the source (may be empty).
  std::string result;
  // Label of the kind of conversion ("captions", "ocr", "transcript", ...).
  std::string tag;
  ResultMetadata metadata;

  template <class T>
  std::shared_ptr<T> metadata_as() const {
    return metadata_record<T>(metadata);
  }

  static const vexo::records::Schema<TextResult>& schema();
};

}  // namespace vexo_multimodal::schema
