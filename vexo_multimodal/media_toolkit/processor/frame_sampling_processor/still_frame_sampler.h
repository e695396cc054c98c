// Still frames of a video, for image captioners: the video is decoded, its
// frame rate brought to `target_fps` (filesrc ! decodebin ! videorate !
// videoconvert ! videoscale ! jpegenc ! appsink), and every frame that comes
// out becomes one JPEG attachment.
//
//   auto sampler = build_still_frame_sampler(1.0);   // one still a second
//   MediaValue out = co_await sampler->process(video);
//   for (const AttachmentPtr& still : attachment_list(out)) {
//     still->filename;                    // "frame_000009.jpg" (index from 0)
//     still->metadata.at("time_offset");  // 9.0, its time in the video, seconds
//     still->metadata.at("fps");          // 1
//   }
//
// Stills come in time order, none dropped. They are scaled so that their long
// side is at most MAX_STILL_SIDE pixels, with the picture's aspect kept
// (non-square pixels are made square) and never enlarged: a 1280x720 video
// gives 768x432 stills, a 320x240 one 320x240. The video's audio is not
// decoded. `process` takes one video attachment (or a list holding one; an
// empty list gives an empty list) and answers the list of its stills; the
// video is written to a private temporary file that is removed on every
// path, cancellation included. Pipeline work runs on the worker pool.
//
// Errors: ComponentConfigError (a target_fps that is not above 0 and at most
// 1000, component "GstStillFrameSampler"), MediaBackendUnavailableError
// (GStreamer or one of the elements above missing; the same error as every
// GStreamer processor's when the build has no GStreamer),
// MediaInputInvalidError (several videos at once, no MIME type, no bytes,
// input that does not decode, frames above 100 megapixels),
// MediaInputUnsupportedError (not a video MIME type), MediaTrackMissingError
// (no video stream), MediaOperationTimeoutError (the configured time limit),
// the typed errors of the GStreamer base, and MediaOperationFailedError "The
// frame sampling operation failed: the video could not be processed. ..."
// for any other failure.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

namespace vexo_multimodal::media_toolkit {

namespace still_frames {
// The longest side of a still, in pixels.
inline constexpr int MAX_STILL_SIDE = 768;

struct StillSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const StillSize&, const StillSize&) = default;
};
// The still of a `width` x `height` frame whose pixels are `par_n`:`par_d`
// wide: square pixels, the displayed aspect kept, the long side at most
// MAX_STILL_SIDE and never enlarged.
StillSize _still_size(int width, int height, int par_n = 1, int par_d = 1);
// MediaInputInvalidError (stage "decode") for frames above
// utils::image_codec::MAX_IMAGE_PIXELS.
void _check_frame_pixels(std::int64_t width, std::int64_t height);
// ComponentConfigError unless 0 < target_fps <= 1000.
void _check_target_fps(double target_fps);
// The "fps" metadata of a still: a whole rate as an integer, else the float.
vexo::Value _fps_value(double target_fps);
}  // namespace still_frames

// The GStreamer still-frame sampler (builds with GStreamer only; code that
// must build without it uses build_still_frame_sampler).
class GstStillFrameSampler : public BaseGstreamerProcessor {
 public:
  // `config`: GstBaseConfig options (a mapping, a record handle or null); of
  // them only `timeout` applies.
  static std::shared_ptr<GstStillFrameSampler> create(double target_fps, vexo::Value config = {});

  // Use create(): construction completes in steps (see make_gst_processor).
  GstStillFrameSampler(double target_fps, vexo::Value config);

  double target_fps() const { return target_fps_; }

  // jpegenc, checked with the other elements of the pipeline.
  EncoderFormatInfo _select_video_encoder() override;
  // The stills of the one video of `input`; the only keyword is the base's
  // "process_config", which is ignored.
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs kwargs) override;
  asio::awaitable<std::vector<AttachmentPtr>> _sample_stills(AttachmentPtr video);
  // Runs the pipeline over a video file (blocking; inside run_pipeline_in_worker).
  std::vector<AttachmentPtr> _run_pipeline_sync(const std::string& input_path);

 private:
  // One video gives many stills, so the base's one-to-one step is not used:
  // this raises NotImplementedError.
  asio::awaitable<AttachmentPtr> _process_single(AttachmentPtr attachment) override;

  double target_fps_;
};

// A still-frame sampler at `target_fps` frames per second, in every build:
// MediaBackendUnavailableError where GStreamer is not built in or not
// available, ComponentConfigError for a bad rate.
std::shared_ptr<MediaToolkit> build_still_frame_sampler(double target_fps);

}  // namespace vexo_multimodal::media_toolkit
