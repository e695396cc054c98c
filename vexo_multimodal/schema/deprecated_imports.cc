/*
 * Keeps a table of the old import paths, each with the text of its notice and the old package it
 * is reached through, and gives each path's notice through a hook built once from
 * vexo_core::deprecated. warn_deprecated_import finds the path in the table, first warns for the
 * package it is reached through, and then calls the path's own hook. The hooks are built on first
 * use, in table order, and the lookup uses them by the same index. A path not in the table throws
 * vexo_core::KeyError.
 */
#include "vexo_multimodal/schema/deprecated_imports.h"

#include <array>
#include <functional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"

namespace vexo_multimodal::schema::detail {
namespace {

// Shared notice text for every old path whose records now live in vexo_core.
constexpr std::string_view kCoreRecords = "Import from vexo_core.schema.multimodal instead.";
// Used both as a table entry and as the reached_through of its modules, so the chained lookup
// finds the package by this exact string.
constexpr std::string_view kConverterSchema = "vexo_multimodal.modality_converter.schema";

struct OldPath {
  std::string_view path;
  std::string_view details;
  // The old package whose notice comes first: the path's header includes it,
  // so using the path uses that package too. Paths reached only through the
  // current package give no other path's notice.
  std::string_view reached_through;
};

// The order here fixes the hook index. The chain ends because the converter package's own entry
// has an empty reached_through.
constexpr std::array<OldPath, 10> kOldPaths{{
    {"vexo_multimodal.schema.video_caption_result", kCoreRecords, {}},
    {"vexo_multimodal.schema.audio_transcript", kCoreRecords, {}},
    {"vexo_multimodal.schema.video_caption_metadata", kCoreRecords, {}},
    {kConverterSchema, "Use vexo_multimodal.schema instead.", {}},
    {"vexo_multimodal.modality_converter.schema.audio_transcript", kCoreRecords, kConverterSchema},
    {"vexo_multimodal.modality_converter.schema.caption",
     "Import from vexo_multimodal.schema.caption instead.", kConverterSchema},
    {"vexo_multimodal.modality_converter.schema.caption_result",
     "Import from vexo_multimodal.schema.caption_result instead.", kConverterSchema},
    {"vexo_multimodal.modality_converter.schema.mermaid",
     "Import from vexo_multimodal.schema.mermaid instead.", kConverterSchema},
    {"vexo_multimodal.modality_converter.schema.text_result",
     "Import from vexo_multimodal.schema.text_result instead.", kConverterSchema},
    {"vexo_multimodal.modality_converter.schema.video_caption_result", kCoreRecords,
     kConverterSchema},
}};

// The marked load hook of each old path, in the order of kOldPaths.
const std::array<std::function<void()>, kOldPaths.size()>& hooks() {
  // A function-local static, so the ten hooks are built once, on first call, and every later call
  // reuses the same hook objects.
  static const auto all = [] {
    std::array<std::function<void()>, kOldPaths.size()> out;
    for (std::size_t i = 0; i < kOldPaths.size(); ++i) {
      out[i] = deprecated_hook(std::string(kOldPaths[i].path), kOldPaths[i].details);
    }
    return out;
  }();
  return all;
}

}  // namespace

std::function<void()> deprecated_hook(std::string name, std::string_view details) {
  return vexo_core::deprecated({.deprecated_in = "0.3.36",
                                .removed_in = "0.4.0",
                                .current_version = "0.3.36",
                                .details = std::string(details)})(std::move(name));
}

// For example, the caption module path matches entry 6. The lookup then warns for
// vexo_multimodal.modality_converter.schema through entry 4, and only then calls hook 6, so the
// package notice comes first.
void warn_deprecated_import(std::string_view path) {
  for (std::size_t i = 0; i < kOldPaths.size(); ++i) {
    if (kOldPaths[i].path != path) continue;
    if (!kOldPaths[i].reached_through.empty()) warn_deprecated_import(kOldPaths[i].reached_through);
    hooks()[i]();
    return;
  }
  // Any path not in the table throws, and none of the hooks runs.
  throw vexo_core::KeyError("'" + std::string(path) + "' is not a deprecated import path");
}

}  // namespace vexo_multimodal::schema::detail
