// Every GStreamer processor run once over a damaged input, for the bad-input
// tests and for bench/run_gst_bad_inputs.sh, which repeats the same runs
// under load. Each run builds its processor with the given time limit, hands
// it the file as an attachment and tells how the call ended.
//
//   for (const auto& r : gst_testing::bad_input_runs(30))
//     for (const auto& d : vexo_testing::damaged_media())
//       std::string how = gst_testing::outcome_of(r, vexo_testing::damaged_file(d), d.mime_type);
//
// Needs GStreamer initialised (any processor's constructor does it) and the
// fixtures' elements; callers check vexo_testing::missing_elements first.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit::gst_testing {

// The shared transcode recipe alone, in its audio extraction mode (video
// dropped, audio to the auto-selected encoder), as the processors use it.
class TranscodeRecipe : public BaseGstreamerProcessor {
 public:
  explicit TranscodeRecipe(vexo::Value config)
      : MediaToolkit("TranscodeRecipe", SUPPORTED_MIMETYPES()),
        BaseGstreamerProcessor({.config = std::move(config), .enable_video = false}) {}

  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> attachment) override {
    InputTempfile input = co_await _write_input_tempfile(*attachment);
    const std::string planned = output_path_for(input, audio_encoder_info()->extension);
    std::string written;
    std::exception_ptr failure;
    try {
      std::function<void()> work = [&] {
        written = _run_file_transcode(input.path, planned,
                                      FileTranscodeOptions{.video_mode = "drop", .audio_mode = "extract"})
                      .first;
      };
      co_await run_pipeline_in_worker(std::move(work));
    } catch (...) {
      failure = std::current_exception();
    }
    _cleanup({input.path, planned, written});
    if (failure) std::rethrow_exception(failure);
    co_return attachment;
  }
};

struct BadInputRun {
  const char* processor;
  std::function<MediaValue(std::shared_ptr<vexo_inference::Attachment>)> run;
};

// The runs, each processor with `timeout_seconds` as its limit.
inline std::vector<BadInputRun> bad_input_runs(std::int64_t timeout_seconds) {
  const vexo::Map config{{"timeout", timeout_seconds}};
  auto blocking = [](auto processor) {
    return [processor](std::shared_ptr<vexo_inference::Attachment> a) {
      return vexo_core::run_blocking(processor->process(std::move(a)));
    };
  };
  return {
      {"GstAudioExtractionProcessor", blocking(GstAudioExtractionProcessor::create(config))},
      {"GstFrameSamplingProcessor", blocking(GstFrameSamplingProcessor::create(5, config))},
      {"GstStillFrameSampler", blocking(GstStillFrameSampler::create(2.0, config))},
      {"GstVideoClipProcessor",
       blocking(GstVideoClipProcessor::make(vexo::List{vexo::List{0.5, 1.5}}, config))},
      {"_run_file_transcode", blocking(make_gst_processor<TranscodeRecipe>(config))},
  };
}

// The file as the attachment a caller would hand over.
inline std::shared_ptr<vexo_inference::Attachment> damaged_attachment(const std::filesystem::path& file,
                                                                      const std::string& mime_type) {
  auto a = std::make_shared<vexo_inference::Attachment>();
  a->data = vexo::Bytes(vexo_testing::read_file(file));
  a->filename = file.filename().string();
  a->mime_type = mime_type;
  a->extension = file.extension().string();
  return a;
}

// How one run ended: "ok", or the library error's class name (another
// exception: its type's name).
inline std::string outcome_of(const BadInputRun& run, const std::filesystem::path& file,
                              const std::string& mime_type) {
  try {
    run.run(damaged_attachment(file, mime_type));
    return "ok";
  } catch (const exceptions::MultimodalError& e) {
    return e.type_name();
  } catch (const std::exception& e) {
    return typeid(e).name();
  }
}

}  // namespace vexo_multimodal::media_toolkit::gst_testing
