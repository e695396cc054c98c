// The GStreamer audio extractor and frame sampler as an application runs
// them: one `process` call on a video read into memory, the result written
// out. bench/run_media_processors.sh times it next to gst-launch-1.0 and
// ffmpeg doing the same work.
//
//   vexo_bench_media_processors fixture              # prints the 60 s 720p fixture's path
//   vexo_bench_media_processors audio IN OUT.wav     # 16 kHz mono WAV (track check included)
//   vexo_bench_media_processors frames IN OUT.mp4    # 1 fps H.264, audio passed through
//   vexo_bench_media_processors stills IN OUTDIR     # 1 fps JPEG stills, frame_000000.jpg ...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"

namespace mt = vexo_multimodal::media_toolkit;

namespace {

int write(const mt::AttachmentPtr& out, const char* path) {
  if (!out) return 1;
  std::ofstream(path, std::ios::binary) << out->data.data;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fixture") {
    std::cout << vexo_testing::media_fixture(vexo_testing::bench_h264_aac_720p()).string() << "\n";
    return 0;
  }
  if (argc != 4 || (mode != "audio" && mode != "frames" && mode != "stills")) {
    std::cerr << "usage: " << argv[0] << " fixture | audio IN OUT.wav | frames IN OUT.mp4 | stills IN OUTDIR\n";
    return 2;
  }
  auto video = vexo_inference::Attachment::from_path(argv[2]);
  video->mime_type = "video/mp4";
  mt::MediaValue result;
  if (mode == "stills") {
    auto sampler = mt::build_still_frame_sampler(1.0);
    int failed = 0;
    for (const auto& still : mt::attachment_list(vexo_core::run_blocking(sampler->process(video)))) {
      failed |= write(still, (std::string(argv[3]) + "/" + still->filename).c_str());
    }
    return failed;
  }
  if (mode == "audio") {
    auto extractor = mt::GstAudioExtractionProcessor::create(vexo::Map{{"output_format", "wav"}});
    result = vexo_core::run_blocking(extractor->process(
        video, {{"process_config", vexo::Map{{"sample_rate", 16000}, {"channels", 1}}}}));
  } else {
    auto sampler = mt::GstFrameSamplingProcessor::create(1);
    result = vexo_core::run_blocking(sampler->process(video));
  }
  return write(mt::single_attachment(result), argv[3]);
}
