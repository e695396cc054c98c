/*
 * Checks GPS extraction end to end by writing EXIF tags into a small JPEG with exiv2 and reading
 * them back through get_image_metadata, and checks the malformed-value paths of
 * _extract_gps_coordinate directly on hand-built tag maps while capturing the module logger.
 * Unreadable and empty bytes, and a truncated AVI header, must give an empty position.
 */
#include "vexo_multimodal/utils/image_metadata_utils.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace {

using vexo_multimodal::utils::get_image_metadata;
namespace detail = vexo_multimodal::utils::detail;

using Tags = std::vector<std::pair<std::string, std::string>>;

// A small JPEG carrying the given EXIF tags ("Exif.GPSInfo.GPSLatitude" =
// "51/1 30/1 36/1"), written with exiv2 in memory.
vexo::Bytes jpeg_with_exif(const Tags& tags) {
  const std::string jpeg = vexo_multimodal::testing::make_image(16, 16, ".jpg");
  // With no tags the JPEG is returned untouched, giving the "no exif" case an image with no EXIF
  // block at all.
  if (tags.empty()) return vexo::Bytes(jpeg);
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                         static_cast<long>(jpeg.size()));
  image->readMetadata();
  // Each value is assigned as text and parsed by exiv2 into the tag's own type, so "51/1 30/1
  // 36/1" becomes three rationals.
  for (const auto& [key, value] : tags) image->exifData()[key] = value;
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  // Rewinds the in-memory io so the read returns the whole rewritten file from its first byte.
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  return vexo::Bytes(buf.pData_, static_cast<std::size_t>(buf.size_));
}

const char* const kLat = "Exif.GPSInfo.GPSLatitude";
const char* const kLatRef = "Exif.GPSInfo.GPSLatitudeRef";
const char* const kLon = "Exif.GPSInfo.GPSLongitude";
const char* const kLonRef = "Exif.GPSInfo.GPSLongitudeRef";

// Each case builds a fresh JPEG; the expected map holds only the keys that must be present, so a
// missing coordinate shows up as an absent key.
TEST(GetImageMetadataTest, ReadsSignedCoordinatesFromExif) {
  struct Case {
    const char* name;
    Tags tags;
    vexo::Map expected;
  } cases[] = {
      {"no exif", {}, {}},
      {"exif without gps", {{"Exif.Image.Make", "Camera"}}, {}},
      {"north and west",
       {{kLat, "51/1 30/1 36/1"}, {kLatRef, "N"}, {kLon, "10/1 30/1 0/1"}, {kLonRef, "W"}},
       {{"latitude", (51.0 + 30.0 / 60) + 36.0 / 3600}, {"longitude", -10.5}}},
      {"south and east",
       {{kLat, "33/1 52/1 0/1"}, {kLatRef, "S"}, {kLon, "10/1 30/1 0/1"}, {kLonRef, "E"}},
       {{"latitude", -(33.0 + 52.0 / 60)}, {"longitude", 10.5}}},
      {"latitude without reference", {{kLat, "51/1 30/1 36/1"}, {kLon, "1/1 0/1 0/1"},
                                      {kLonRef, "E"}},
       {{"longitude", 1.0}}},
      {"lower-case reference stays positive", {{kLat, "1/1 0/1 0/1"}, {kLatRef, "s"}},
       {{"latitude", 1.0}}},
      {"zero is kept", {{kLat, "0/1 0/1 0/1"}, {kLatRef, "N"}}, {{"latitude", 0.0}}},
      {"parts above 2^31", {{kLat, "3000000000/100000000 0/1 0/1"}, {kLatRef, "N"}},
       {{"latitude", 30.0}}},
      {"fractional seconds", {{kLat, "10/1 0/1 396/10"}, {kLatRef, "N"}},
       {{"latitude", (10.0 + 0.0 / 60) + 39.6 / 3600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_image_metadata(jpeg_with_exif(c.tags)), c.expected);
  }
}

// A malformed coordinate is left out with a debug line; the other one and
// the caller are unaffected.
TEST(GetImageMetadataTest, MalformedCoordinatesAreLeftOut) {
  using R = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    std::vector<R> values;
    const char* logged;
  } cases[] = {
      {"two values", {R({51, 1}), R({30, 1})}, "expected 3 values"},
      {"zero denominator", {R({51, 1}), R({30, 0}), R({0, 1})}, "zero denominator"},
      {"not a number", {R({51, 1}), std::nullopt, R({0, 1})}, "not a number"},
  };
  // The same logger name as the module's, so the capture sees the debug lines that dms_to_degrees
  // writes.
  auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_metadata_utils");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexo_testing::ScopedLogCapture capture(logger);
    // The tags bypass the EXIF reader; the reference has no values and only its printable text
    // "N", which is all _extract_gps_coordinate reads from it.
    detail::ExifTags tags{{"GPS GPSLatitude", {c.values, ""}}, {"GPS GPSLatitudeRef", {{}, "N"}}};
    EXPECT_EQ(detail::_extract_gps_coordinate(tags, "GPS GPSLatitude", "GPS GPSLatitudeRef"),
              std::nullopt);
    // Exactly one message is expected, so each malformed case must log once and stop.
    ASSERT_EQ(capture.handler().messages().size(), 1u);
    EXPECT_NE(capture.handler().messages()[0].find(c.logged), std::string::npos);
  }
  // Through the EXIF reader: a two-value latitude beside a good longitude.
  EXPECT_EQ(get_image_metadata(jpeg_with_exif(
                {{kLat, "51/1 30/1"}, {kLatRef, "N"}, {kLon, "2/1 0/1 0/1"}, {kLonRef, "W"}})),
            (vexo::Map{{"longitude", -2.0}}));
}

TEST(GetImageMetadataTest, UnreadableBytesGiveAnEmptyPosition) {
  auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_metadata_utils");
  vexo_testing::ScopedLogCapture capture(logger);
  // Text that is no image and empty bytes both fail in the reader and fall back to an empty map,
  // each writing a debug line.
  EXPECT_TRUE(get_image_metadata(vexo::Bytes(std::string("definitely not an image"))).empty());
  EXPECT_TRUE(get_image_metadata(vexo::Bytes()).empty());
  EXPECT_FALSE(capture.handler().messages().empty());
  // A truncated AVI header, on which the reader's video parser never ends:
  // video containers are not handed to it.
  auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // A RIFF header declaring an AVI with an avih chunk followed by zeros; it is recognised as a
  // video container before exiv2 parses it.
  const std::string avi = "RIFF" + le32(1000) + "AVI LIST" + le32(500) + "hdrlavih" + le32(56) +
                          std::string(56, '\0');
  EXPECT_TRUE(get_image_metadata(vexo::Bytes(avi)).empty());
}

}  // namespace
