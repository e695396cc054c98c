/*
 * Exercises the image resizing entry points and the structured caption parser. Resize tests build
 * images with make_image and read results back with decoded_size or loader_of. They check sizes,
 * formats and colour, and the errors raised for unreadable, damaged, unsupported or oversized
 * inputs, including tiny files whose headers declare huge sizes. Attachment tests also capture the
 * module logger to check the warning line. Caption tests check both the parsed mapping and the
 * fenced-block body that detail::structured_caption_body picks.
 */
#include "vexo_multimodal/utils/image_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace {

using namespace vexo_multimodal::utils;
using vexo_multimodal::testing::decoded_size;
using vexo_multimodal::testing::loader_of;
using vexo_multimodal::testing::make_image;

// The logger that resize_attachment and the caption parser write to; captures attach to it by this
// name.
std::shared_ptr<vexo_core::Logger> module_logger() {
  return vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_utils");
}

// Cover scaling picks the larger ratio. 64x128 to 128x128 uses 128/64 = 2, giving 128x256, and
// 1000x500 uses 128/500 = 0.256, giving 256x128. Without preserve, the output is the target
// itself.
TEST(ResizeImageTest, CoverScalingAndExactSizes) {
  struct Case {
    int width, height, target_width, target_height;
    bool preserve;
    int out_width, out_height;
  } cases[] = {
      {64, 128, 128, 128, true, 128, 256},
      {64, 128, 128, 128, false, 128, 128},
      {1000, 500, 128, 128, true, 256, 128},  // cover scaling also shrinks
      {11, 11, 100, 100, true, 101, 101},     // 100 / 11 * 11 lands above 100
      {128, 128, 128, 128, true, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const vexo::Bytes out = resize_image(vexo::Bytes(make_image(c.width, c.height, ".png")),
                                         c.target_width, c.target_height, c.preserve);
    EXPECT_EQ(decoded_size(out.data), std::make_pair(c.out_width, c.out_height));
  }
}

// The output must be read by the same loader as the input, so the format survives the re-encode.
TEST(ResizeImageTest, KeepsTheFormatOrFallsBackToJpeg) {
  for (const char* suffix : {".png", ".gif", ".webp", ".jpg"}) {
    SCOPED_TRACE(suffix);
    const std::string input = make_image(20, 10, suffix);
    const vexo::Bytes out = resize_image(vexo::Bytes(input), 40, 40);
    EXPECT_EQ(loader_of(out.data), loader_of(input));
  }
  // An image that reports no format is written as JPEG.
  const std::uint8_t rgb[12] = {};
  // Image::from_rgb builds 2x2 pixels with no source format, which takes the JPEG fallback. The
  // internal helper is called directly because resize_image always starts from encoded bytes.
  const vexo::Bytes out =
      detail::_resize_decoded_image(image_codec::Image::from_rgb(rgb, 2, 2), 4, 4, true);
  EXPECT_EQ(loader_of(out.data), "jpegload_buffer");
}

// Unreadable bytes and a zero target raise the codec error, while targets whose output exceeds 100
// megapixels raise ValueError instead.
TEST(ResizeImageTest, RefusesBadInputAndHugeOutputs) {
  EXPECT_THROW(resize_image(vexo::Bytes(std::string("not an image")), 10, 10),
               image_codec::ImageCodecError);
  const vexo::Bytes png(make_image(10, 10, ".png"));
  EXPECT_THROW(resize_image(png, 0, 0), image_codec::ImageCodecError);
  // Above 100 megapixels, checked before any pixel is allocated.
  EXPECT_THROW(resize_image(png, 10001, 10000), vexo_core::ValueError);
  // Exact sizing asks for 20000 x 20000 = 400 megapixels, four times the limit.
  EXPECT_THROW(resize_image(png, 20000, 20000, false), vexo_core::ValueError);
}

// Cover scaling of a thin image stops where its long side reaches
// MAX_COVER_SIDE: the aspect ratio is kept and the result stays small,
// through both entry points.
TEST(ResizeImageTest, ThinImagesKeepTheirAspectWithinTheCoverSideLimit) {
  // Worked with target 128x128. 1x6000 would scale by 128 to 128x768000, so the factor drops to
  // 8192/6000 ≈ 1.365 and the short side rounds up to 2. 1x10000 drops to 0.8192, giving 1.
  // 40x4000 drops from 3.2 to 2.048, so 81.92 rounds up to 82. 100x3000 scales by 1.28 to 128x3840
  // and needs no cap.
  struct Case {
    int width, height;
    std::vector<double> pixel;
    int out_width, out_height;
  } cases[] = {
      {1, 6000, {200, 120, 40}, 2, 8192},
      {6000, 1, {200, 120, 40, 90}, 8192, 2},
      {1, 10000, {200, 120, 40}, 1, 8192},
      {10000, 1, {200, 120, 40}, 8192, 1},
      {40, 4000, {200, 120, 40}, 82, 8192},
      {100, 3000, {200, 120, 40}, 128, 3840},  // the limit is not reached
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string png = make_image(c.width, c.height, ".png", c.pixel);
    const std::pair<int, int> expected{c.out_width, c.out_height};
    const auto [out_width, out_height] =
        decoded_size(resize_image(vexo::Bytes(png), 128, 128).data);
    EXPECT_EQ(std::make_pair(out_width, out_height), expected);
    EXPECT_LE(std::max(out_width, out_height), MAX_COVER_SIDE);
    // The short side is the long side's ratio of it, rounded up.
    const double ratio = static_cast<double>(std::max(out_width, out_height)) /
                         std::max(c.width, c.height);
    // The 1e-9 keeps a product that is exact on paper, such as 100 x 1.28 = 128, from rounding up
    // to 129 through floating-point error.
    EXPECT_EQ(std::min(out_width, out_height),
              static_cast<int>(std::ceil(std::min(c.width, c.height) * ratio - 1e-9)));
    // Every case has a side below 128, so resize_attachment also resizes and must reach the same
    // size.
    auto attachment = vexo_inference::Attachment::from_bytes(vexo::Bytes(png));
    EXPECT_EQ(decoded_size(resize_attachment(attachment, 128, 128)->data.data), expected);
  }
}

// 100 megapixels of RGBA16 in about a megabyte: shrinking it streams the
// decode instead of holding 800 MB of samples, and keeps its sample format
// and colour; decoding it whole (re-encoding) is refused from the header.
TEST(ResizeImageTest, ABombAtThePixelLimitShrinksWithoutBeingDecodedWhole) {
  // The image below is built with the vips API directly, so the codec is started first.
  image_codec::ensure_started();
  // 10000x10000 is exactly 100 megapixels, so it passes the pixel check, and four 16-bit bands
  // make 8 bytes per pixel. A single fill colour at maximum compression keeps the file small.
  const std::string bomb = vexo_multimodal::testing::encode(
      vips::VImage::black(10000, 10000, vips::VImage::option()->set("bands", 4))
          .cast(VIPS_FORMAT_USHORT)
          .new_from_image({30000, 20000, 10000, 65535})
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
      ".png", vips::VImage::option()->set("compression", 9));
  ASSERT_LT(bomb.size(), 2'000'000u);
  // Square to square, the cover factor is 128/10000 = 0.0128, giving 128x128.
  const vexo::Bytes out = resize_image(vexo::Bytes(bomb), 128, 128);
  const vips::VImage small = vexo_multimodal::testing::decode(out.data);
  EXPECT_EQ(std::make_pair(small.width(), small.height()), std::make_pair(128, 128));
  EXPECT_EQ(small.format(), VIPS_FORMAT_USHORT);
  const double expected[] = {30000, 20000, 10000, 65535};
  for (int b = 0; b < 4; ++b) {
    // With both the minimum and the maximum within 2 of the fill value, every band, the fourth
    // included, kept its uniform colour through the shrink.
    EXPECT_NEAR(small.extract_band(b).min(), expected[b], 2.0) << b;
    EXPECT_NEAR(small.extract_band(b).max(), expected[b], 2.0) << b;
  }
  // Decoding whole needs 10000 x 10000 x 4 bands x 2 bytes = 800,000,000 bytes, twice the
  // 400,000,000-byte limit.
  try {
    image_codec::Image::open(bomb).encode("PNG");
    ADD_FAILURE() << "decoded whole";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Image of 10000x10000 pixels takes 800000000 bytes decoded, above the limit of "
              "400000000 bytes.");
  }
}

// Large reductions of JPEG and WebP shrink while decoding; every format
// still lands on the exact size and keeps its colour.
TEST(ResizeImageTest, LargeReductionsKeepSizeAndColourInEveryFormat) {
  // 2400x1200 to exactly 50x20 reduces the width 48 times and the height 60 times; band averages
  // within 4 of 200, 120 and 40 show the colour survives.
  for (const char* suffix : {".jpg", ".webp", ".png", ".gif"}) {
    SCOPED_TRACE(suffix);
    const std::string input = make_image(2400, 1200, suffix);
    const vips::VImage out =
        vexo_multimodal::testing::decode(resize_image(vexo::Bytes(input), 50, 20, false).data);
    EXPECT_EQ(std::make_pair(out.width(), out.height()), std::make_pair(50, 20));
    // The cover-scaled call checks the format instead, so both modes are exercised.
    EXPECT_EQ(loader_of(resize_image(vexo::Bytes(input), 50, 20).data), loader_of(input));
    const double expected[] = {200, 120, 40};
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(out.extract_band(b).avg(), expected[b], 4.0) << b;
  }
}

// Formats the codec refuses to read are reported as not supported, with
// the list of those it reads, by both entry points.
TEST(ResizeImageTest, FormatsTheCodecDoesNotReadAreNamedUnsupported) {
  // Encodes v as `bytes` little-endian bytes, the byte order of the BMP and ICO headers built
  // below.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  // A 1x1 32-bit bitmap: the info header, then one pixel.
  const std::string dib = le(40, 4) + le(1, 4) + le(1, 4) + le(1, 2) + le(32, 2) +
                          std::string(24, '\0') + std::string("\x10\x20\x30\xff", 4);
  // The icon's copy of the bitmap declares height 2 for a one-pixel-high icon, because icon
  // bitmaps count the mask rows too, and it ends with four zero mask bytes.
  const std::string dib_in_icon = le(40, 4) + le(1, 4) + le(2, 4) + le(1, 2) + le(32, 2) +
                                  std::string(24, '\0') + std::string("\x10\x20\x30\xff", 4) +
                                  std::string(4, '\0');
  // For BMP, a 14-byte file header gives the pixel offset 54 (14 + 40) before the bitmap. For ICO,
  // a 6-byte directory and one 16-byte entry put the bitmap at offset 22.
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"BMP", "BM" + le(14 + dib.size(), 4) + le(0, 4) + le(54, 4) + dib},
      {"ICO", le(0, 2) + le(1, 2) + le(1, 2) + std::string("\x01\x01\x00\x00", 4) + le(1, 2) +
                  le(32, 2) + le(dib_in_icon.size(), 4) + le(22, 4) + dib_in_icon},
      {"SVG", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"></svg>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns the codec error's text, or a marker that fails the prefix check when nothing is
    // thrown.
    auto message = [](auto&& call) {
      try {
        call();
      } catch (const image_codec::ImageCodecError& e) {
        return std::string(e.what());
      }
      return std::string("no codec error");
    };
    const std::string resized = message([&] { resize_image(vexo::Bytes(c.bytes), 16, 16); });
    // rfind at position 0 tests for a prefix, since the message may go on after the listed
    // formats.
    EXPECT_EQ(
        resized.rfind("image format not supported; supported formats: JPEG, PNG, GIF, WEBP", 0),
        0u)
        << resized;
    auto attachment = vexo_inference::Attachment::from_bytes(vexo::Bytes(c.bytes));
    // Each image is smaller than 16x16, so resize_attachment also decodes it and must fail with
    // the same message.
    EXPECT_EQ(message([&] { resize_attachment(attachment, 16, 16); }), resized);
  }
}

// A PNG of a few dozen bytes whose header declares `width` x `height`.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  // This is the standard CRC-32 (reflected polynomial 0xedb88320), which PNG requires on every
  // chunk. The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise.
  auto crc32 = [](std::string_view data) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // Lays out a PNG chunk: the big-endian data length, then the type and data, then the CRC over
  // type and data.
  auto chunk = [&](std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
  };
  // 8-bit RGB; the image data is one empty zlib stream.
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // The signature and IHDR carry the declared size, and the IDAT holds no pixels, so any attempt
  // to decode the image would fail.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// A tiny JPEG whose frame header is rewritten to declare `width` x `height`.
std::string jpeg_declaring(int width, int height) {
  // Starts from a real 8x8 JPEG and patches its SOF0 frame header (marker FF C0). After the marker
  // come two length bytes and one precision byte, then the big-endian height and width.
  std::string jpeg = make_image(8, 8, ".jpg");
  const std::size_t sof = jpeg.find("\xff\xc0");
  // Without a baseline frame header, the empty string is returned.
  if (sof == std::string::npos) return {};
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

// 30000x30000 is 900 megapixels, while 10001x10000 is 100,010,000 pixels, one row over the limit.
TEST(ResizeImageTest, RefusesImagesDeclaringMoreThan100MegapixelsBeforeDecoding) {
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"png 30000x30000", png_declaring(30000, 30000)},
      {"jpeg 30000x30000", jpeg_declaring(30000, 30000)},
      {"png 10001x10000", png_declaring(10001, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file stays under a kilobyte, so its size can only come from its header.
    ASSERT_LT(c.bytes.size(), 1024u);
    // Image::open reads the declared size, confirming that each input declares more pixels than
    // the limit.
    ASSERT_GT(static_cast<std::int64_t>(image_codec::Image::open(c.bytes).width()) *
                  image_codec::Image::open(c.bytes).height(),
              image_codec::MAX_IMAGE_PIXELS);
    try {
      resize_image(vexo::Bytes(c.bytes), 16, 16);
      ADD_FAILURE() << "no error";
    } catch (const image_codec::ImageCodecError& e) {
      // A codec error here would mean the pixels were decoded rather than refused from the header.
      ADD_FAILURE() << "decoded instead of refused: " << e.what();
    } catch (const vexo_core::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("exceeds the limit of 100000000 pixels"),
                std::string::npos)
          << e.what();
    }
    // Too large to need enlarging: handed back without decoding.
    auto attachment = vexo_inference::Attachment::from_bytes(vexo::Bytes(c.bytes));
    // The comparison is by pointer, so it must be the very same attachment object.
    EXPECT_EQ(resize_attachment(attachment, 16, 16), attachment);
  }
}

// Runs of the damaged-JPEG check; scripts raise it (bench/run_damaged_image_resize.sh).
int damaged_image_runs() {
  // A positive VEXO_DAMAGED_IMAGE_RUNS sets the count; unset, zero, negative or non-numeric values
  // fall back to 400.
  const char* text = std::getenv("VEXO_DAMAGED_IMAGE_RUNS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 400;
}

std::string unhex(std::string_view hex) {
  std::string out;
  // Reads two hex digits per byte and ignores a trailing odd digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// libvips aborted the process now and then (an assertion in its thread pool)
// when this JPEG failed to decode inside a threaded resize, and sometimes
// reported success; its decoding failure must be the codec error, every time.
TEST(ResizeImageTest, DamagedJpegsRaiseTheCodecErrorAndNeverAbort) {
  const std::string damaged = unhex(
      "ffd8ffe10000303168673e4d71797064785c656763ffc0000b080009000601011116b4b5b6b7b8b9bac2414151"
      "5151515151515151514175010000ffda00080101710d000000000000004004f5ffc0000be4a861e637");
  ASSERT_EQ(damaged.size(), 86u);
  const std::string valid = make_image(24, 16, ".jpg");
  const int runs = damaged_image_runs();
  // The same damaged bytes must raise the codec error on every run, not just once.
  for (int i = 0; i < runs; ++i) {
    EXPECT_THROW(resize_image(vexo::Bytes(damaged), 16, 44), image_codec::ImageCodecError) << i;
  }
  // Mutations of the damaged and of a valid JPEG: each one either resizes or
  // raises the codec error, and always the same way.
  std::mt19937 random(8);
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    // Odd rounds mutate the damaged JPEG and even rounds the valid one, overwriting one to four
    // random bytes.
    std::string bytes = i % 2 ? damaged : valid;
    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
      bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    // The width runs from 1 to 64 and the height is 65 minus the width, so the targets range from
    // thin to wide.
    const int target = 1 + static_cast<int>(random() % 64);
    // A mutated header may declare a long side; resizing those is slow and
    // beside the point here.
    try {
      // A failing header read falls through, and the resize below decides the outcome.
      const image_codec::Image header = image_codec::Image::open(bytes);
      if (std::max(header.width(), header.height()) > 512) continue;
    } catch (const image_codec::ImageCodecError&) {
    }
    auto outcome = [&] {
      try {
        // Yields 1 for a non-empty result, 0 for an empty one and -1 for the codec error; a 0
        // fails the check below.
        return resize_image(vexo::Bytes(bytes), target, 64 - target + 1).size() > 0 ? 1 : 0;
      } catch (const image_codec::ImageCodecError&) {
        return -1;
      }
    };
    const int first = outcome();
    EXPECT_NE(first, 0) << i;
    // A second resize of the same bytes must end the same way.
    EXPECT_EQ(outcome(), first) << i;
    failures += first < 0;
  }
  // At least one mutation must fail, so the error path is actually exercised.
  EXPECT_GT(failures, 0);
}

// With target 128x128, 100x300 scales by 1.28 to 128x384, and exact sizing shrinks its 300 side to
// 128. 200x100 scales by 1.28 to 256x128.
TEST(ResizeAttachmentTest, EnlargesOnlySmallImages) {
  struct Case {
    int width, height;
    bool preserve;
    int out_width, out_height;
  } cases[] = {
      {100, 300, true, 128, 384},
      {100, 300, false, 128, 128},  // the long side shrinks
      {200, 100, true, 256, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The new attachment must carry over the file name and metadata given here.
    vexo::Map metadata{{"source", "camera"}};
    auto input = vexo_inference::Attachment::from_bytes(
        vexo::Bytes(make_image(c.width, c.height, ".png")), "photo.png", metadata);
    // The capture covers only this resize, so exactly one warning line is expected, in
    // LEVEL:logger:message form.
    vexo_testing::ScopedLogCapture capture(module_logger());
    auto out = resize_attachment(input, 128, 128, c.preserve);
    ASSERT_NE(out, input);
    EXPECT_EQ(decoded_size(out->data.data), std::make_pair(c.out_width, c.out_height));
    EXPECT_EQ(out->filename, "photo.png");
    EXPECT_EQ(out->metadata, metadata);
    // The re-encoded bytes are still PNG, so the MIME type stays image/png.
    EXPECT_EQ(out->mime_type, "image/png");
    EXPECT_EQ(capture.handler().lines(),
              std::vector<std::string>{"WARNING:vexo_multimodal.utils.image_utils:Image too small (" +
                                       std::to_string(c.width) + "x" + std::to_string(c.height) +
                                       "), resizing to at least 128x128."});
  }
  // 128x128 already meets the target, so the input comes back unchanged and nothing is logged.
  auto large = vexo_inference::Attachment::from_bytes(vexo::Bytes(make_image(128, 128, ".png")));
  vexo_testing::ScopedLogCapture capture(module_logger());
  EXPECT_EQ(resize_attachment(large, 128, 128), large);
  EXPECT_TRUE(capture.handler().lines().empty());
}

// The fence label must be exactly "yaml" or "json": "jsonc" leaves a "c" and "YAML" stays in the
// body, and neither body gives a mapping. Plain prose gives nothing, but a single "key: value"
// line is itself a mapping, while a top-level list is not. Scalars follow YAML 1.1: yes is true,
// 0x10 is 16, a quoted '007' stays text and ~ is null.
TEST(StructuredCaptionTest, ReadsBareAndFencedMappings) {
  const vexo::Map title{{"title", "Cat"}};
  struct Case {
    const char* name;
    std::string text;
    vexo::Map expected;
  } cases[] = {
      {"yaml fence", "```yaml\ntitle: Cat\n```", title},
      {"bare json", R"({"title": "Cat"})", title},
      {"json fence", "```json\n{\"title\": \"Cat\"}\n```", title},
      {"json fence, same line", "```json{\"title\": \"Cat\"}```", title},
      {"unlabelled fence", "```\ntitle: Cat\n```", title},
      {"CR LF line ends", "```yaml\r\ntitle: Cat\r\n```", title},
      {"lone CR line ends", "```yaml\rtitle: Cat\rcolour: grey\r```", {{"title", "Cat"}, {"colour", "grey"}}},
      {"prose around, first block only",
       "Here it is:\n```yaml\ntitle: Cat\n```\nand\n```yaml\ntitle: Dog\n```", title},
      {"jsonc keeps its c", "```jsonc\n  title: Cat\n```", {}},
      {"upper-case label is body", "```YAML\ntitle: Cat\n```", {}},
      {"four backticks", "````\ntitle: Cat\n```", {}},
      {"no closing fence", "```yaml title: Cat", {}},
      {"empty fence", "``````", {}},
      {"empty text", "", {}},
      {"blank text", "  \n ", {}},
      {"plain words", "A cat sleeps on a mat.", {}},
      {"words with a colon", "Caption: a cat sleeps.", {{"Caption", "a cat sleeps."}}},
      {"top-level list", "- a\n- b", {}},
      {"yaml 1.1 scalars", "a: yes\nb: 0x10\nc: '007'\nd: ~\ne: 1.5", {{"a", true}, {"b", 16},
                                                                        {"c", "007"},
                                                                        {"d", nullptr},
                                                                        {"e", 1.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_into_structured_caption(c.text), c.expected)
        << vexo::repr(vexo::Value(convert_into_structured_caption(c.text)));
  }
}

// A fence's body starts after the label and one optional line feed, and it ends before one
// optional line feed and the closing ticks. Only "\n" is optional, so with CR LF the CR after the
// label starts the body and the CR before the final feed stays at its end. Four ticks open on the
// first three and leave a tick in the body. In the last case the first complete block,
// "```\n\n```", has an empty body and wins over the later one.
TEST(StructuredCaptionTest, FenceBodyFollowsTheAnswerFormat) {
  struct Case {
    std::string text;
    std::string body;
  } cases[] = {
      {"```jsonc\n{}\n```", "c\n{}"},
      {"````yaml\nx: 1\n```", "`yaml\nx: 1"},
      {"```YAML\nx: 1\n```", "YAML\nx: 1"},
      {"```yaml\r\nx: 1\r\n```", "\r\nx: 1\r"},
      {"```yaml x: 1", "```yaml x: 1"},
      {"a ```\n\n``` b ```c```", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::structured_caption_body(c.text), c.body);
  }
}

// The unclosed flow sequence fails to parse, and the nested aliases would expand g alone to 10^7
// items. Each text must give an empty mapping with exactly one error record carrying the fixed
// prefix.
TEST(StructuredCaptionTest, MalformedYamlLogsOneErrorAndGivesNothing) {
  const std::string billion_laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n";
  for (const std::string& text : {std::string("title: [unclosed"), billion_laughs}) {
    vexo_testing::ScopedLogCapture capture(module_logger());
    EXPECT_TRUE(convert_into_structured_caption(text).empty());
    const auto lines = capture.handler().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR:vexo_multimodal.utils.image_utils:Failed to convert "
                             "structured text to dictionary: ",
                             0),
              0u)
        << lines[0];
  }
}

}  // namespace
