/*
 * Validates the input of the audio extraction family before any backend work, and registers the
 * family. process flattens the input into its attachments and checks each one against the family's
 * video patterns and its bytes. Only then does it hand the untouched input to the backend's
 * _process. Every refusal carries the same diagnostic context, which names the backend and
 * component. register_classes defines the abstract family under BackendSelectableProcessor, then
 * the GStreamer backend that derives from it.
 */
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit {

namespace ex = vexo_multimodal::exceptions;

const std::vector<std::string>& AudioExtractionProcessor::SUPPORTED_MIMETYPES() {
  // Only video patterns are listed, because process lets audio items through before this list is
  // consulted.
  static const std::vector<std::string> patterns{"video/*"};
  return patterns;
}

asio::awaitable<MediaValue> AudioExtractionProcessor::process(MediaValue input, vexo::Kwargs kwargs) {
  // A single attachment and a list both become a list for checking, but the input itself goes on
  // unchanged, so a single item stays single for _process.
  const std::vector<AttachmentPtr> items = attachment_list(input);
  const vexo::Kwargs context{{"operation", "media_toolkit.process"}, {"stage", "validate"},
                             {"modality", "video"},                  {"source_kind", "attachment"},
                             {"backend", backend_name()},            {"component", class_name()}};
  // Each error records a ValueError carrying the text, so its diagnostics show error_type
  // ValueError and the text as original_message next to the context keys.
  auto debug = [&](const std::string& text) {
    return ex::exception_debug_info(vexo_core::ValueError(text), context);
  };
  for (const AttachmentPtr& item : items) {
    // A null item, or one with no MIME type, is refused as invalid before any type check.
    if (!item || item->mime_type.empty()) {
      throw ex::MediaInputInvalidError(
          {.valid_input = "Provide a video Attachment with a declared or detected MIME type.",
           .debug_info = debug("Audio extraction requires a video attachment with a declared MIME type.")});
    }
    // The prefix test is case-sensitive: audio/mpeg passes without type or byte checks, while
    // Audio/mpeg falls to is_supported and is refused.
    if (item->mime_type.rfind("audio/", 0) == 0) continue;
    if (!is_supported(*item)) {
      throw ex::MediaInputUnsupportedError(
          {.mime_type = item->mime_type,
           .supported_mime_types = supported_mimetypes,
           .debug_info = debug("Audio extraction does not support MIME type '" + item->mime_type + "'.")});
    }
    // Only video items reach the byte check.
    if (item->data.data.empty()) {
      throw ex::MediaInputInvalidError(
          {.valid_input = "Provide a video Attachment containing non-empty video bytes.",
           .debug_info = debug("Audio extraction requires non-empty video bytes.")});
    }
  }
  // Reached only when no item was refused, so _process never sees a partly valid list.
  co_return co_await _process(std::move(input), std::move(kwargs));
}

namespace audio_extraction_processor {

void register_classes(MediaToolkitRegistry& registry) {
  registry.define(describe<AudioExtractionProcessor, BackendSelectableProcessor>(
      "AudioExtractionProcessor", AUDIO_EXTRACTION_PROCESSOR_MODULE));
  register_gst_backend(registry);
}

}  // namespace audio_extraction_processor
}  // namespace vexo_multimodal::media_toolkit
