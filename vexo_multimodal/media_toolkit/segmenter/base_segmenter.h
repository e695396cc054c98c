// The base of segmenters: composites that divide one audio or video
// attachment into segments and hand each back as an attachment of its own.
//
//   class Halves : public BaseSegmenter {
//    public:
//     Halves() : MediaToolkit("Halves", BaseSegmenter::SUPPORTED_MIMETYPES()) {}
//    protected:
//     asio::awaitable<std::vector<Segment>> _segment(AttachmentPtr video) override;
//     asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr video, Segment plan,
//                                                 int segment_index) override;
//   };
//   auto plans = co_await halves.segment(video);            // boundaries only
//   MediaValue parts = co_await halves.process(video);      // every segment
//
// `process` plans with `_segment`, materialises every plan in order with
// `_materialize` (one after another) and checks that every output's metadata
// validates as a Segment; the first failure ends the call, with no partial
// list. `segment` and `materialize` check the MIME type first and run their
// hook (without the metadata check). `process` accepts the named argument
// `process_config` (ignored) and refuses every other (TypeError). Nothing is
// translated.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::media_toolkit {

// A segment plan: a time window in seconds (the core's video segment record).
using Segment = vexo_core::VideoSegment;

class BaseSegmenter : public CompositeMediaMixin, public virtual MediaToolkit {
 public:
  // Video and audio.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

  // The plans of `attachment`, after the MIME check; unvalidated.
  virtual asio::awaitable<std::vector<Segment>> segment(AttachmentPtr attachment);
  // One segment attachment, after the MIME check; its metadata unchecked.
  virtual asio::awaitable<AttachmentPtr> materialize(AttachmentPtr attachment, Segment segment,
                                                     int segment_index = 0);
  // Checks that each attachment's metadata validates as a Segment; returns
  // its argument.
  virtual const MediaValue& output_validator(const MediaValue& attachment);

 protected:
  BaseSegmenter() {}

  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  // The base bodies throw NotImplementedError without a message.
  virtual asio::awaitable<std::vector<Segment>> _segment(AttachmentPtr attachment) = 0;
  virtual asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr attachment, Segment segment,
                                                      int segment_index) = 0;
};

}  // namespace vexo_multimodal::media_toolkit
