// The GPS position recorded in the EXIF data of image bytes, as signed
// decimal degrees (negative for south and west).
//
//   vexo::Map gps = vexo_multimodal::utils::get_image_metadata(jpeg_bytes);
//   // {"latitude": 51.51, "longitude": -10.5}, or fewer keys, or {}
//
// The EXIF data are read in memory. A coordinate is left out when its tags
// are missing or malformed (fewer than three values, a zero denominator, a
// result that is not finite) and the position is empty when the EXIF block
// cannot be read (or the bytes are a video container, which is not parsed);
// each such case but the last writes a debug line to the module logger
// "vexo_multimodal.utils.image_metadata_utils", whose level and handlers the
// EXIF reader's own diagnostics follow.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/value/value.h"

namespace vexo_multimodal::utils {

// "latitude" then "longitude", each present only when it could be read.
vexo::Map get_image_metadata(const vexo::Bytes& image_binary);

namespace detail {

// One EXIF tag: its values as rationals (nullopt for a value that is not
// numeric) and its printable text.
struct ExifTag {
  std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> values;
  std::string printable;
};
// Tags by "<directory> <tag name>" ("GPS GPSLatitude"; directories "Image",
// "EXIF", "GPS", "Interoperability", "Thumbnail").
using ExifTags = std::map<std::string, ExifTag, std::less<>>;

// The tags of the image's plain EXIF directories (maker notes are skipped);
// empty for an image without EXIF data. Throws for bytes the reader cannot
// open.
ExifTags read_exif_tags(const vexo::Bytes& image_binary);

// The signed coordinate of `coordinate_tag` (degrees, minutes, seconds),
// negated for the reference text "S" or "W"; nullopt when either tag is
// missing or the values are malformed.
std::optional<double> _extract_gps_coordinate(const ExifTags& tags,
                                              std::string_view coordinate_tag,
                                              std::string_view reference_tag);

}  // namespace detail
}  // namespace vexo_multimodal::utils
