/*
 * Implements the keyframe extractor base. The public extract and materialize first check the
 * attachment's MIME type against the video-only pattern list, then forward to the subclass's
 * protected _extract and _materialize. _process hands those two methods and output_validator to
 * detail::plan_and_materialize, which runs the plan-then-materialise loop. The constructor calls
 * register_classes, so building any subclass first enters the composite mixin and then this class
 * in the process-wide registry.
 */
#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/two_phase.h"

namespace vexo_multimodal::media_toolkit {

const std::vector<std::string>& BaseKeyframeExtractor::SUPPORTED_MIMETYPES() {
  // is_supported matches this shell-style pattern with fnmatchcase, so every video subtype passes,
  // and an attachment with no MIME type passes as well.
  static const std::vector<std::string> patterns{"video/*"};
  return patterns;
}

BaseKeyframeExtractor::BaseKeyframeExtractor() { keyframe_extractor::register_classes(); }

asio::awaitable<std::vector<Keyframe>> BaseKeyframeExtractor::extract(AttachmentPtr attachment) {
  _validate_mimetype(attachment);
  co_return co_await _extract(std::move(attachment));
}

asio::awaitable<AttachmentPtr> BaseKeyframeExtractor::materialize(AttachmentPtr attachment,
                                                                  Keyframe keyframe,
                                                                  int keyframe_index) {
  _validate_mimetype(attachment);
  co_return co_await _materialize(std::move(attachment), std::move(keyframe), keyframe_index);
}

const MediaValue& BaseKeyframeExtractor::output_validator(const MediaValue& attachment) {
  return detail::validate_output_metadata<Keyframe>(attachment);
}

asio::awaitable<MediaValue> BaseKeyframeExtractor::_process(MediaValue input, vexo::Kwargs kwargs) {
  // The lambdas capture this, so the extractor must outlive the awaited coroutine. The materialise
  // lambda takes the plan by value and passes that copy on.
  co_return co_await detail::plan_and_materialize(
      class_name(), std::move(input), std::move(kwargs),
      [this](AttachmentPtr a) { return _extract(std::move(a)); },
      [this](AttachmentPtr a, Keyframe plan, int i) { return _materialize(std::move(a), plan, i); },
      [this](const MediaValue& out) { output_validator(out); });
}

asio::awaitable<std::vector<Keyframe>> BaseKeyframeExtractor::_extract(AttachmentPtr) {
  // The co_return is never reached; it only makes the body a coroutine returning asio::awaitable.
  throw vexo_core::NotImplementedError();
  co_return std::vector<Keyframe>{};
}

asio::awaitable<AttachmentPtr> BaseKeyframeExtractor::_materialize(AttachmentPtr, Keyframe, int) {
  throw vexo_core::NotImplementedError();
  co_return AttachmentPtr{};
}

namespace keyframe_extractor {

void register_classes(MediaToolkitRegistry& registry) {
  // The mixin goes in first because linearise rejects a base that is not yet defined. define_mixin
  // and define both return the stored entry when it is already there, so repeated calls are
  // harmless.
  registry.define_mixin(composite_mixin_class());
  registry.define(describe<BaseKeyframeExtractor, CompositeMediaMixin, MediaToolkit>(
      "BaseKeyframeExtractor",
      "vexo_multimodal.media_toolkit.keyframe_extractor.base_keyframe_extractor"));
}

void register_classes() { register_classes(MediaToolkit::registry()); }

}  // namespace keyframe_extractor
}  // namespace vexo_multimodal::media_toolkit
