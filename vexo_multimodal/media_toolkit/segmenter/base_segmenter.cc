/*
 * Implements BaseSegmenter's public entry points and its composite process path. segment and
 * materialize each run the MIME check, then their hook. _process hands both hooks to the shared
 * plan-and-materialise helper, with output_validator as the final check on the gathered outputs.
 */
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/two_phase.h"

namespace vexo_multimodal::media_toolkit {

const std::vector<std::string>& BaseSegmenter::SUPPORTED_MIMETYPES() {
  static const std::vector<std::string> patterns{"video/*", "audio/*"};
  return patterns;
}

// The attachment is moved into the hook only after the MIME check, so an unsupported type throws
// before _segment sees it.
asio::awaitable<std::vector<Segment>> BaseSegmenter::segment(AttachmentPtr attachment) {
  _validate_mimetype(attachment);
  co_return co_await _segment(std::move(attachment));
}

asio::awaitable<AttachmentPtr> BaseSegmenter::materialize(AttachmentPtr attachment,
                                                          Segment segment, int segment_index) {
  _validate_mimetype(attachment);
  co_return co_await _materialize(std::move(attachment), std::move(segment), segment_index);
}

// Returns the reference it was given; a metadata failure surfaces as the helper's validation
// error.
const MediaValue& BaseSegmenter::output_validator(const MediaValue& attachment) {
  return detail::validate_output_metadata<Segment>(attachment);
}

asio::awaitable<MediaValue> BaseSegmenter::_process(MediaValue input, vexo::Kwargs kwargs) {
  // The hooks are called directly: no second MIME check, and overrides of
  // `segment` and `materialize` play no part.
  co_return co_await detail::plan_and_materialize(
      class_name(), std::move(input), std::move(kwargs),
      [this](AttachmentPtr a) { return _segment(std::move(a)); },
      [this](AttachmentPtr a, Segment plan, int i) { return _materialize(std::move(a), plan, i); },
      [this](const MediaValue& out) { output_validator(out); });
}

// The unreachable co_return makes the body a coroutine, so the NotImplementedError reaches the
// caller through the awaitable rather than from the call itself.
asio::awaitable<std::vector<Segment>> BaseSegmenter::_segment(AttachmentPtr) {
  throw vexo_core::NotImplementedError();
  co_return std::vector<Segment>{};
}

asio::awaitable<AttachmentPtr> BaseSegmenter::_materialize(AttachmentPtr, Segment, int) {
  throw vexo_core::NotImplementedError();
  co_return AttachmentPtr{};
}

}  // namespace vexo_multimodal::media_toolkit
