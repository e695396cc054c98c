// Clipping through GstVideoClipProcessor::process, for bench/run_video_clip.sh
// to time next to ffmpeg:
//
//   vexo_bench_video_clip fixture      # prints the 60 s 720p fixture's path
//   vexo_bench_video_clip one IN OUT   # the window 10-20 s, written to OUT
//   vexo_bench_video_clip six IN DIR   # six 10 s windows in one call, into DIR
//
// Each run reads IN into an attachment and goes the whole way a caller goes:
// temporary input, pipeline, clip read back into memory.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/vexo_core/concurrency.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor.h"

namespace mt = vexo_multimodal::media_toolkit;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "fixture") {
      std::puts(vexo_testing::media_fixture(vexo_testing::bench_h264_aac_720p()).c_str());
      return 0;
    }
    if ((mode == "one" || mode == "six") && argc == 4) {
      vexo::List windows;
      if (mode == "one") {
        windows.push_back(vexo::List{10, 20});
      } else {
        for (int start = 0; start < 60; start += 10) windows.push_back(vexo::List{start, start + 10});
      }
      auto clipper = mt::GstVideoClipProcessor::make();
      auto source = vexo_inference::Attachment::from_bytes(vexo::Bytes(vexo_testing::read_file(argv[2])), "in.mp4");
      const vexo::Kwargs call{{"process_config", vexo::Map{{"windows", windows}}}};
      const auto clips = mt::attachment_list(vexo_core::run_blocking(clipper->process(source, call)));
      for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string path = mode == "one" ? std::string(argv[3]) : std::string(argv[3]) + "/" + clips[i]->filename;
        std::ofstream(path, std::ios::binary) << clips[i]->data.data;
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s fixture|one IN OUT|six IN DIR\n", argv[0]);
  return 2;
}
