/*
 * Turns one media attachment into consecutive clips of fixed lengths. `_segment` plans the windows
 * from the configured durations and start alone, without reading the attachment. `_materialize`
 * clips each video window through the processor from `get_processor("VideoClipProcessor")` and
 * wraps the clip in a new attachment named after the input; `process` returns one such attachment
 * per plan, in plan order. The options table lets the class be built from keyword arguments, and
 * those builds reach the same validating constructor.
 */
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"

namespace vexo_multimodal::media_toolkit {
namespace {

// Built once, on first use, as a function-local static. It maps the keyword "segment_durations"
// (required) and "start_time" (optional) onto the fields of the options struct.
const vexo::OptionsTable<FixedDurationSegmenterOptions>& table() {
  static const auto t =
      vexo::OptionsTable<FixedDurationSegmenterOptions>("FixedDurationSegmenter")
          .required("segment_durations", &FixedDurationSegmenterOptions::segment_durations)
          .optional("start_time", &FixedDurationSegmenterOptions::start_time);
  return t;
}

}  // namespace

FixedDurationSegmenter::FixedDurationSegmenter(std::vector<double> segment_durations,
                                               double start_time)
    : MediaToolkit("FixedDurationSegmenter", BaseSegmenter::SUPPORTED_MIMETYPES()),
      start_time_(start_time) {
  // The list is checked before it is moved into the member, so no object exists with an empty list
  // or a non-positive entry; {1, 0, 2} fails at the 0.
  if (segment_durations.empty()) throw vexo_core::ValueError("segment_durations must not be empty");
  for (double d : segment_durations) {
    if (d <= 0) throw vexo_core::ValueError("All segment durations must be greater than 0");
  }
  segment_durations_ = std::move(segment_durations);
}

const vexo::KwargsSpec& FixedDurationSegmenter::init_spec() { return table().spec(); }

std::shared_ptr<FixedDurationSegmenter> FixedDurationSegmenter::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // Keyword arguments become options first and then go through the options constructor, so keyword
  // builds get the same duration checks.
  return std::make_shared<FixedDurationSegmenter>(table().from_kwargs(kwargs));
}

// The attachment is not read: windows depend only on the settings. Each end is a running sum;
// durations {1, 1} from 2.5 give (2.5, 3.5) and (3.5, 4.5). No window is clamped to the media's
// length.
asio::awaitable<std::vector<Segment>> FixedDurationSegmenter::_segment(AttachmentPtr) {
  std::vector<Segment> plans;
  plans.reserve(segment_durations_.size());
  double current = start_time_;
  for (double d : segment_durations_) {
    const double end = current + d;
    plans.push_back(Segment{.start_time = current, .end_time = end});
    current = end;
  }
  co_return plans;
}

asio::awaitable<AttachmentPtr> FixedDurationSegmenter::_materialize(AttachmentPtr attachment,
                                                                    Segment segment,
                                                                    int segment_index) {
  // The name is taken from the filename, or else from "media." plus the extension, or else
  // "media.bin". With no filename and extension "mov", the stem is "media" and the suffix ".mov".
  const std::string fallback =
      attachment->extension.empty() ? "media.bin" : "media." + attachment->extension;
  const std::string source = attachment->filename.empty() ? fallback : attachment->filename;
  const std::string stem = vexo::pytext::path_stem(source);
  const std::string suffix = vexo::pytext::path_suffix(source);

  // A plan missing a bound only warns, and the defaults below fill it in. A missing start becomes
  // 0.0 and a missing end becomes the start, so a plan with only a start then fails the boundary
  // check.
  if (!segment.start_time || !segment.end_time) {
    logger->warning("Segment is missing start_time or end_time. Using defaults. Segment: " +
                    segment.repr());
  }
  const double start = segment.start_time.value_or(0.0);
  const double end = segment.end_time.value_or(start);
  // A zero-length or reversed window skips clipping and returns the input attachment itself, not a
  // copy; start 12.5 with no end lands here.
  if (end <= start) {
    logger->error("Invalid segment boundaries: end_time (" + vexo::pytext::float_repr(end) +
                  ") <= start_time (" + vexo::pytext::float_repr(start) +
                  "). Skipping materialization and returning unclipped attachment.");
    co_return attachment;
  }

  AttachmentPtr clip;
  // Audio is recognised by its MIME prefix and passed through whole, so each segment of an audio
  // input carries the full stream, and this branch never asks for a clip processor.
  if (attachment->mime_type.starts_with("audio/")) {
    logger->error("FixedDurationSegmenter does not yet support audio attachments (mime_type=" +
                  vexo::pytext::repr_str(attachment->mime_type) +
                  "). A GstAudioClipProcessor is needed to clip audio streams. Returning "
                  "unclipped attachment.");
    clip = attachment;
  } else {
    // The processor is looked up by family name for every window; the tests show a single instance
    // is built and reused. A component of any other type is a TypeError.
    auto clipper = std::dynamic_pointer_cast<VideoClipProcessor>(get_processor("VideoClipProcessor"));
    if (!clipper) {
      throw vexo_core::TypeError("The component built for VideoClipProcessor is no VideoClipProcessor");
    }
    // The processor is shared, so each window is set on it right before `process` is called, one
    // window per call.
    clipper->set_windows({{start, end}});
    // The clip processor reads its windows before it first suspends.
    MediaValue clipped = co_await clipper->process(attachment);
    clip = single_attachment(clipped);
    if (!clip) {
      throw vexo_core::TypeError("VideoClipProcessor returned a list for one window");
    }
  }

  // A fresh attachment takes the clip's bytes, MIME type, extension and URL. Its name keeps the
  // input's stem and suffix, so an .mkv input keeps .mkv even though the clip is MP4, and its
  // metadata is the plan's fields, not the clip's.
  auto out = std::make_shared<Attachment>();
  out->data = clip->data;
  out->filename = stem + "_segment_" + std::to_string(segment_index) + suffix;
  out->mime_type = clip->mime_type;
  out->extension = clip->extension;
  out->url = clip->url;
  out->metadata = segment.model_dump();
  co_return out;
}

}  // namespace vexo_multimodal::media_toolkit
