// A segmenter that cuts a video into consecutive windows of given lengths and
// clips each window out with the video clip family ("VideoClipProcessor").
//
//   FixedDurationSegmenter segmenter({10.0, 10.0, 5.0});
//   MediaValue parts = co_await segmenter.process(lecture);
//   // lecture_segment_0.mp4 (0.0-10.0), lecture_segment_1.mp4, lecture_segment_2.mp4
//
// Windows follow from the settings alone: the first starts at `start_time`,
// each begins where the previous ended, and none is clamped to the video's
// length. Every clipping window goes, one at a time, to the same cached clip
// processor (`get_processor("VideoClipProcessor")`, so the composite's
// routing picks its backend) through `set_windows` and `process`. A segment
// attachment keeps the input's name stem and suffix ("_segment_" and the
// index between them), the clip's bytes, MIME type, extension and URL, and
// the plan's fields as metadata.
//
// Not errors, but logged: a plan without start or end (warning; the missing
// start is 0.0, the missing end the start), a window whose end is not after
// its start (the input attachment itself is returned), and audio input (not
// clipped: every segment carries the whole audio). Failures of the clip
// processor pass unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"

namespace vexo_multimodal::media_toolkit {

// The constructor's parameters.
struct FixedDurationSegmenterOptions {
  std::vector<double> segment_durations{};
  double start_time = 0.0;
};

class FixedDurationSegmenter : public BaseSegmenter {
 public:
  // ValueError "segment_durations must not be empty", then "All segment
  // durations must be greater than 0" for the first entry <= 0. The start
  // is not checked (a negative one fails when its window is clipped).
  explicit FixedDurationSegmenter(std::vector<double> segment_durations, double start_time = 0.0);

  explicit FixedDurationSegmenter(FixedDurationSegmenterOptions options)
      : FixedDurationSegmenter(std::move(options.segment_durations), options.start_time) {}

  // Parameters "segment_durations" (required, a list of numbers) and
  // "start_time" (a number, default 0.0); other keywords, a missing list or
  // a value of another kind are TypeErrors worded as Python's.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<FixedDurationSegmenter> from_kwargs(const vexo::Kwargs& kwargs);

  const std::vector<double>& segment_durations() const { return segment_durations_; }
  double start_time() const { return start_time_; }

 protected:
  asio::awaitable<std::vector<Segment>> _segment(AttachmentPtr attachment) override;
  asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr attachment, Segment segment,
                                              int segment_index) override;

 private:
  std::vector<double> segment_durations_;
  double start_time_;
};

}  // namespace vexo_multimodal::media_toolkit
