// One run of the GStreamer processing base's transcode recipe, for
// bench/run_gst_base.sh to time next to gst-launch-1.0 and ffmpeg:
//
//   vexo_bench_gst_base fixture             # prints the 60 s 720p fixture's path
//   vexo_bench_gst_base encode IN OUT.mp4   # video at 1 fps, audio passed through
//   vexo_bench_gst_base extract IN OUT.wav  # video dropped, audio 16 kHz mono WAV
//   vexo_bench_gst_base construct           # construction times
#include <chrono>
#include <cstdio>
#include <string>

#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"

namespace mt = vexo_multimodal::media_toolkit;

namespace {

class BenchProcessor : public mt::BaseGstreamerProcessor {
 public:
  explicit BenchProcessor(Options options)
      : MediaToolkit("BenchProcessor", SUPPORTED_MIMETYPES()), BaseGstreamerProcessor(std::move(options)) {}
  asio::awaitable<std::shared_ptr<vexo_inference::Attachment>> _process_single(
      std::shared_ptr<vexo_inference::Attachment> a) override {
    co_return a;
  }
};

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "fixture") {
      std::puts(vexo_testing::media_fixture(vexo_testing::bench_h264_aac_720p()).c_str());
      return 0;
    }
    if (mode == "construct") {
      for (int i = 0; i < 3; ++i) {
        const auto t = std::chrono::steady_clock::now();
        auto p = mt::make_gst_processor<BenchProcessor>(mt::BaseGstreamerProcessor::Options{});
        std::printf("construction %d (video+audio selection%s): %.2f ms\n", i + 1,
                    i == 0 ? ", GStreamer initialisation" : "", ms_since(t));
      }
      return 0;
    }
    if ((mode == "encode" || mode == "extract") && argc == 4) {
      const bool encode = mode == "encode";
      mt::BaseGstreamerProcessor::Options o;
      if (!encode) {
        o.enable_video = false;
        o.config = vexo::Map{{"audio_encoder", "wavenc"}};
      }
      auto p = mt::make_gst_processor<BenchProcessor>(o);
      mt::FileTranscodeOptions opts;
      if (encode) {
        opts.name = "fps_converter";
        opts.target_fps = 1;
      } else {
        opts = {.name = "audio_extractor", .video_mode = "drop", .audio_mode = "extract",
                .sample_rate = 16000, .channels = 1};
      }
      p->_run_file_transcode(argv[2], argv[3], opts);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s fixture|construct|encode IN OUT|extract IN OUT\n", argv[0]);
  return 2;
}
