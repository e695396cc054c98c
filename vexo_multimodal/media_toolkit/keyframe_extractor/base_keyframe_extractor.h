// The base of keyframe extractors: composites that pick representative frames
// of one video and turn each into an image attachment. The library provides
// no concrete extractor; applications supply one.
//
//   class EveryTenSeconds : public BaseKeyframeExtractor {
//    public:
//     EveryTenSeconds()
//         : MediaToolkit("EveryTenSeconds", BaseKeyframeExtractor::SUPPORTED_MIMETYPES()) {}
//    protected:
//     asio::awaitable<std::vector<Keyframe>> _extract(AttachmentPtr video) override;
//     asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr video, Keyframe plan,
//                                                 int keyframe_index) override;
//   };
//   keyframe_extractor::register_classes();   // before defining extractors by name
//
// The contract is the segmenter's (segmenter/base_segmenter.h) with keyframe
// plans: `process` plans with `_extract`, materialises every plan in order
// and checks that every output's metadata validates as a Keyframe. Only
// video is accepted. The class enters the process-wide registry on first use
// (its constructor, or `keyframe_extractor::register_classes()`), not when
// the library's other components are registered.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::media_toolkit {

using Keyframe = vexo_core::Keyframe;

class BaseKeyframeExtractor : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  // Video only.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

  // The plans of `attachment`, after the MIME check; unvalidated.
  virtual asio::awaitable<std::vector<Keyframe>> extract(AttachmentPtr attachment);
  // One keyframe attachment, after the MIME check; its metadata unchecked.
  virtual asio::awaitable<AttachmentPtr> materialize(AttachmentPtr attachment, Keyframe keyframe,
                                                     int keyframe_index = 0);
  // Checks that each attachment's metadata validates as a Keyframe; returns
  // its argument.
  virtual const MediaValue& output_validator(const MediaValue& attachment);

 protected:
  // Enters the class in the process-wide registry.
  BaseKeyframeExtractor();

  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // The base bodies throw NotImplementedError without a message.
  virtual asio::awaitable<std::vector<Keyframe>> _extract(AttachmentPtr attachment) = 0;
  virtual asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr attachment, Keyframe keyframe,
                                                      int keyframe_index) = 0;
};

namespace keyframe_extractor {
// Defines BaseKeyframeExtractor in `registry` (the process-wide one when
// none is given); running it again changes nothing.
void register_classes(MediaToolkitRegistry& registry);
void register_classes();
}  // namespace keyframe_extractor

}  // namespace vexo_multimodal::media_toolkit
