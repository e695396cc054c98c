// Profiles a small PNG held in memory with the installed library and prints
// what it found: "image/png image 3x2".
#include <cstdio>
#include <exception>

#include "vexo_multimodal/utils/media_profiler.h"

namespace {

// A 3 x 2 red PNG.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12,
    0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb, 0x87, 0xf0, 0xb9,
    0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

int main() {
  using namespace vexo_multimodal::utils;
  try {
    // The in-memory bytes are profiled with rich metadata requested; anything thrown here ends in
    // the catch below with status 1.
    auto profile = profile_media(vexo::Bytes(kPng, sizeof kPng), {.include_rich_metadata = true});
    // as<ImageMediaProfile>() yields null when the bytes were profiled as something other than an
    // image.
    const auto* image = profile->as<ImageMediaProfile>();
    // A non-image profile or a missing width or height all count as failure: exit 1 with the MIME
    // type that was detected.
    if (image == nullptr || !image->width() || !image->height()) {
      std::fprintf(stderr, "not profiled as an image: %s\n", profile->mime_type().c_str());
      return 1;
    }
    // The dimensions are cast to long long to match the %lld conversions.
    std::printf("%s %s %lldx%lld\n", profile->mime_type().c_str(), profile->modality().c_str(),
                static_cast<long long>(*image->width()), static_cast<long long>(*image->height()));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "profiling failed: %s\n", error.what());
    return 1;
  }
}
