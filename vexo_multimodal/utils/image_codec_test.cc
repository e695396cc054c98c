#include "vexo_multimodal/utils/image_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace {

using vexo_multimodal::testing::decode;
using vexo_multimodal::testing::decoded_size;
using vexo_multimodal::testing::make_image;
using vexo_multimodal::utils::image_codec::Image;
using vexo_multimodal::utils::image_codec::ImageCodecError;

TEST(ImageCodecTest, OpensEachFormatAndReportsSizeAndFormat) {
  struct Case {
    const char* suffix;
    const char* format;
    const char* loader;
  } cases[] = {{".png", "PNG", "pngload"},   {".jpg", "JPEG", "jpegload"},
               {".gif", "GIF", "gifload"},   {".webp", "WEBP", "webpload"},
               {".tif", "TIFF", "tiffload"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string bytes = make_image(37, 21, c.suffix);
    Image img = Image::open(bytes);
    EXPECT_EQ(img.size(), std::make_pair(37, 21));
    ASSERT_TRUE(img.format().has_value());
    EXPECT_EQ(*img.format(), c.format);
    // Re-encoding in the detected format writes that format again.
    const vexo::Bytes again = img.encode(*img.format());
    EXPECT_EQ(vexo_multimodal::testing::loader_of(again.data).rfind(c.loader, 0), 0u);
  }
}

TEST(ImageCodecTest, ResizesToExactSizesInBothDirections) {
  const std::string png = make_image(64, 48, ".png");
  Image img = Image::open(png);
  const std::pair<int, int> sizes[] = {{128, 96}, {16, 12}, {101, 7}, {3, 200}, {64, 48}, {1, 1}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const vexo::Bytes out = img.resize(w, h).encode("PNG");
    EXPECT_EQ(decoded_size(out.data), std::make_pair(w, h));
  }
}

// A uniform image stays uniform through enlargement and reduction (the
// weights of every output pixel sum to one, alpha included), and an edge in
// the middle of the image stays in the middle (the taps are centred).
TEST(ImageCodecTest, ResamplingIsNormalisedAndCentred) {
  const std::string rgba = make_image(11, 9, ".png", {200, 120, 40, 128});
  Image img = Image::open(rgba);
  const std::pair<int, int> sizes[] = {{101, 101}, {5, 4}, {40, 3}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    vips::VImage out = decode(img.resize(w, h).encode("PNG").data);
    ASSERT_EQ(out.bands(), 4);
    const double expected[] = {200, 120, 40, 128};
    for (int b = 0; b < 4; ++b) {
      vips::VImage band = out.extract_band(b);
      EXPECT_NEAR(band.min(), expected[b], 1.0);
      EXPECT_NEAR(band.max(), expected[b], 1.0);
    }
  }
  // 16-bit samples stay 16-bit, their alpha scaled by its own maximum.
  const std::string wide_png = vexo_multimodal::testing::encode(
      vips::VImage::black(11, 9, vips::VImage::option()->set("bands", 4))
          .cast(VIPS_FORMAT_USHORT)
          .new_from_image({50000, 30000, 1000, 40000})
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
      ".png");
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE("16-bit " + std::to_string(w) + "x" + std::to_string(h));
    vips::VImage out = decode(Image::open(wide_png).resize(w, h).encode("PNG").data);
    ASSERT_EQ(out.format(), VIPS_FORMAT_USHORT);
    const double expected[] = {50000, 30000, 1000, 40000};
    for (int b = 0; b < 4; ++b) {
      EXPECT_NEAR(out.extract_band(b).min(), expected[b], 2.0);
      EXPECT_NEAR(out.extract_band(b).max(), expected[b], 2.0);
    }
  }
  // Left half black, right half white: the enlarged row is antisymmetric.
  const std::uint8_t split[] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  vips::VImage row = decode(Image::from_rgb(split, 4, 1).resize(13, 1).encode("PNG").data);
  for (int x = 0; x < 13; ++x) {
    EXPECT_NEAR(row.getpoint(x, 0)[0] + row.getpoint(12 - x, 0)[0], 255.0, 1.0) << x;
  }
}

TEST(ImageCodecTest, BuildsFromRgbRowsWithStride) {
  // 2x2 pixels in rows of 8 bytes (2 bytes of padding each).
  const std::uint8_t pixels[] = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 255, 255, 255, 9, 9};
  Image img = Image::from_rgb(pixels, 2, 2, 8);
  EXPECT_FALSE(img.format().has_value());
  vips::VImage out = decode(img.encode("png").data);
  EXPECT_EQ(out.getpoint(1, 0), (std::vector<double>{0, 255, 0}));
  EXPECT_EQ(out.getpoint(0, 1), (std::vector<double>{0, 0, 255}));
}

TEST(ImageCodecTest, FailuresRaiseTheCodecError) {
  const std::string png = make_image(8, 8, ".png");
  EXPECT_THROW(Image::open("not an image at all"), ImageCodecError);
  EXPECT_THROW(Image::open(png).encode("BMPX"), ImageCodecError);
  // A format whose writer the codec refuses to run names those it writes.
  try {
    Image::open(png).encode("jxl");
    ADD_FAILURE() << "encoded";
  } catch (const ImageCodecError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "image format not supported for writing: jxl; supported formats: PNG, JPEG, GIF, "
                  "WEBP, TIFF",
                  0),
              0u)
        << e.what();
  }
  EXPECT_THROW(Image::open(png).resize(0, 5), ImageCodecError);
  // A truncated file opens (the header is intact) but fails once decoded.
  const std::string big = make_image(300, 300, ".png", {1, 2, 3});
  const std::string truncated = big.substr(0, big.size() / 2);
  EXPECT_THROW(Image::open(truncated).encode("PNG"), ImageCodecError);
  // Each failure reports its own text, not those of the failures before it.
  auto message = [&] {
    try {
      Image::open(truncated).encode("PNG");
    } catch (const ImageCodecError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string first = message();
  EXPECT_EQ(message(), first);
  Image closed = Image::open(png);
  closed.close();
  EXPECT_THROW(closed.size(), ImageCodecError);
}

}  // namespace
