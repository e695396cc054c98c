// Peak memory of resizing thin images and a decompression bomb, one case per
// process (the peak of a process only grows). bench/run_image_resize_memory.sh
// makes the fixtures once and runs every case:
//
//   vexo_bench_image_resize_memory make DIR          # writes DIR/<case>.png
//   vexo_bench_image_resize_memory resize FILE 128 128
//   vexo_bench_image_resize_memory encode FILE PNG
//
// Each run prints one line: the operation, its outcome (the result's size, or
// the error kind and text) and the process's peak resident memory in MB.
#include <sys/resource.h>

#include <vips/vips8>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "support/errors/errors.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/image_utils.h"

namespace {

namespace codec = vexo_multimodal::utils::image_codec;

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-colour image of `width` x `height`, `bands` bands of `format`,
// saved as PNG at the highest compression (a bomb of 100 megapixels packs
// into less than a megabyte).
void write_png(const std::string& path, int width, int height, int bands, VipsBandFormat format) {
  const bool wide = format == VIPS_FORMAT_USHORT;
  vips::VImage img = vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands))
                         .linear(1.0, wide ? 30000.0 : 120.0)
                         .cast(format);
  if (bands >= 3) {
    img = img.copy(vips::VImage::option()->set(
        "interpretation", wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB));
  }
  img.pngsave(path.c_str(), vips::VImage::option()->set("compression", 9));
}

int make_fixtures(const std::string& dir) {
  codec::ensure_started();
  write_png(dir + "/thin_1x6000.png", 1, 6000, 3, VIPS_FORMAT_UCHAR);
  write_png(dir + "/thin_6000x1_rgba.png", 6000, 1, 4, VIPS_FORMAT_UCHAR);
  write_png(dir + "/thin_1x10000.png", 1, 10000, 3, VIPS_FORMAT_UCHAR);
  write_png(dir + "/thin_10000x1.png", 10000, 1, 3, VIPS_FORMAT_UCHAR);
  write_png(dir + "/bomb_10000x10000_rgba16.png", 10000, 10000, 4, VIPS_FORMAT_USHORT);
  // At the byte limit of a whole decode: re-encoding it is allowed.
  write_png(dir + "/bomb_10000x10000_rgba8.png", 10000, 10000, 4, VIPS_FORMAT_UCHAR);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "make" && argc == 3) return make_fixtures(argv[2]);
  if ((op != "resize" || argc != 5) && (op != "encode" || argc != 4)) {
    std::fprintf(stderr, "usage: %s make DIR | resize FILE W H | encode FILE FORMAT\n", argv[0]);
    return 2;
  }
  const vexo::Bytes input(read_file(argv[2]));
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    if (op == "resize") {
      const vexo::Bytes out =
          vexo_multimodal::utils::resize_image(input, std::atoi(argv[3]), std::atoi(argv[4]));
      const codec::Image result = codec::Image::open(out.data);
      outcome = std::to_string(result.width()) + "x" + std::to_string(result.height());
    } else {
      const vexo::Bytes out = codec::Image::open(input.data).encode(argv[3]);
      outcome = std::to_string(out.size()) + " bytes";
    }
  } catch (const std::exception& e) {
    outcome = vexo::exception_type_name(e) + ": " + e.what();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-6s %-28s peak %5ld MB  %6.2f s  %s\n", op.c_str(),
              std::string(argv[2]).substr(std::string(argv[2]).rfind('/') + 1).c_str(),
              peak_rss_mb(), seconds, outcome.c_str());
  return 0;
}
