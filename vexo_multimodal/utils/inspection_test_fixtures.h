// Test-only media fixtures for the inspection tests: tiny images encoded with
// libvips, decoded back to check sizes and pixels.
//
//   std::string png = vexo_multimodal::testing::make_image(64, 128, ".png");
//   auto [w, h] = vexo_multimodal::testing::decoded_size(png);
#pragma once

#include <vips/vips8>

#include <string>
#include <utility>
#include <vector>

namespace vexo_multimodal::testing {

// `img` encoded by the saver of `suffix` (".png"), with the saver's
// `options` (consumed by the call).
inline std::string encode(const vips::VImage& img, const std::string& suffix,
                          vips::VOption* options = nullptr) {
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix.c_str(), &buf, &len, options);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// A `width` x `height` image of one colour (`pixel` gives every band: 3 for
// RGB, 4 for RGBA, 1 for grey), encoded by the saver of `suffix` (".png").
inline std::string make_image(int width, int height, const std::string& suffix,
                              std::vector<double> pixel = {200, 120, 40}) {
  if (VIPS_INIT("inspection_test") != 0) return {};
  vips::VImage img = vips::VImage::black(width, height, vips::VImage::option()->set(
                                                            "bands", static_cast<int>(pixel.size())))
                         .new_from_image(pixel)
                         .cast(VIPS_FORMAT_UCHAR);
  if (pixel.size() >= 3) {
    img = img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  return encode(img, suffix);
}

// Decoded into memory, so the image does not refer to `bytes` afterwards.
inline vips::VImage decode(const std::string& bytes) {
  VIPS_INIT("inspection_test");
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

inline std::pair<int, int> decoded_size(const std::string& bytes) {
  vips::VImage img = decode(bytes);
  return {img.width(), img.height()};
}

// The name of the libvips loader that reads `bytes` ("pngload_buffer").
inline std::string loader_of(const std::string& bytes) {
  VIPS_INIT("inspection_test");
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").get_string("vips-loader");
}

}  // namespace vexo_multimodal::testing
