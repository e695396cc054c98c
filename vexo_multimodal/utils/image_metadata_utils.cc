/*
 * Reads the EXIF block of image bytes with exiv2 and turns its GPS latitude and longitude into
 * signed decimal degrees. read_exif_tags first calls start_reader, which once per process
 * initialises the XMP parser and routes exiv2's warnings and errors to this module's logger. It
 * then keys every tag of the plain directories by "<directory> <tag name>" with its values as
 * rationals and its printable text. get_image_metadata catches any reading failure, and
 * _extract_gps_coordinate combines each coordinate with its reference tag through dms_to_degrees.
 */
#include "vexo_multimodal/utils/image_metadata_utils.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/vexo_core/utils/logger_manager.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/utils/native_logs.h"

namespace vexo_multimodal::utils {
namespace {

using constants::ExifConstants;

constexpr std::string_view kLoggerName = "vexo_multimodal.utils.image_metadata_utils";

const std::shared_ptr<vexo_core::Logger>& module_logger() {
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger(kLoggerName);
  return logger;
}

// The EXIF reader's warnings and errors go to the module logger (and so to
// its handlers and, when it propagates, to its ancestors').
void forward_reader_log(int level, const char* text) noexcept {
  // Messages at exiv2's error level or above are forwarded as errors and all others as warnings; a
  // null text is sent as an empty string.
  native_logs::forward(*module_logger(), level >= Exiv2::LogMsg::error, text ? text : "");
}

void start_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The XMP parser must be initialised once before threads read metadata.
    Exiv2::XmpParser::initialize();
    // With the level at warn, exiv2 drops its info and debug messages before they reach the
    // handler.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(forward_reader_log);
  });
}

// The reader's type numbers of the video containers it can parse (RIFF,
// Matroska, QuickTime, ASF); its headers declare them only in builds with
// video support.
bool is_video_container(int image_type) {
  constexpr int kRiff = 20, kMatroska = 21, kQuickTime = 22, kAsf = 24;
  return image_type == kRiff || image_type == kMatroska || image_type == kQuickTime ||
         image_type == kAsf;
}

// An empty result marks a group whose tags the caller skips, such as maker notes.
std::string directory_of(const std::string& group) {
  if (group == "GPSInfo") return "GPS";
  if (group == "Image") return "Image";
  if (group == "Photo") return "EXIF";
  if (group == "Iop") return "Interoperability";
  if (group == "Thumbnail") return "Thumbnail";
  return {};
}

// Degrees, minutes and seconds as three rationals: "51/1 30/1 36/1" gives 51 + 30/60 + 36/3600 =
// 51.51. Any extra values past the third are ignored.
std::optional<double> dms_to_degrees(const detail::ExifTag& tag, std::string_view name) {
  if (tag.values.size() < 3) {
    module_logger()->debug("Ignoring %s: expected 3 values, found %d", std::string(name),
                           static_cast<std::int64_t>(tag.values.size()));
    return std::nullopt;
  }
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto& v = tag.values[i];
    if (!v) {
      module_logger()->debug("Ignoring %s: value %d is not a number", std::string(name), i);
      return std::nullopt;
    }
    // Checked before dividing, so a zero denominator is logged and refused instead of producing an
    // infinite or NaN part.
    if (v->second == 0) {
      module_logger()->debug("Ignoring %s: value %d has a zero denominator", std::string(name), i);
      return std::nullopt;
    }
    parts[i] = static_cast<double>(v->first) / static_cast<double>(v->second);
  }
  const double degrees = (parts[0] + parts[1] / 60.0) + parts[2] / 3600.0;
  if (!std::isfinite(degrees)) {
    module_logger()->debug("Ignoring %s: the coordinate is not finite", std::string(name));
    return std::nullopt;
  }
  return degrees;
}

}  // namespace

namespace detail {

ExifTags read_exif_tags(const vexo::Bytes& image_binary) {
  start_reader();
  const auto* data = image_binary.bytes();
  // exiv2 takes the buffer length as a long.
  const auto size = static_cast<long>(image_binary.size());
  // Video containers carry no EXIF position, and the reader's video parsers
  // can loop forever on damaged input: they are never handed over.
  if (is_video_container(Exiv2::ImageFactory::getType(data, size))) return {};
  auto image = Exiv2::ImageFactory::open(data, size);
  // This runtime_error, like any exception from readMetadata, is caught by get_image_metadata and
  // turned into an empty position.
  if (image.get() == nullptr) throw std::runtime_error("the EXIF reader could not open the image");
  image->readMetadata();
  ExifTags tags;
  for (const Exiv2::Exifdatum& datum : image->exifData()) {
    const std::string directory = directory_of(datum.groupName());
    if (directory.empty()) continue;  // maker notes and other sub-directories
    ExifTag tag;
    const Exiv2::Value& value = datum.value();
    // GPS positions are unsigned rationals: read them as stored, since the
    // reader's signed conversion turns parts above 2^31 negative.
    const auto* unsigned_rationals = dynamic_cast<const Exiv2::URationalValue*>(&value);
    // Unsigned rationals are copied straight from the stored vector; every other type goes through
    // toRational, and a value whose conversion fails (ok() false) is stored as nullopt, which
    // dms_to_degrees reports as "not a number".
    for (long i = 0; i < value.count(); ++i) {
      if (unsigned_rationals != nullptr) {
        const Exiv2::URational& r = unsigned_rationals->value_[static_cast<std::size_t>(i)];
        tag.values.emplace_back(std::make_pair<std::int64_t, std::int64_t>(r.first, r.second));
        continue;
      }
      const Exiv2::Rational r = value.toRational(i);
      if (value.ok()) {
        tag.values.emplace_back(std::make_pair<std::int64_t, std::int64_t>(r.first, r.second));
      } else {
        tag.values.emplace_back(std::nullopt);
      }
    }
    // Trailing NUL bytes are removed so an ASCII reference stored as "N\0" compares equal to "N".
    tag.printable = value.toString();
    while (!tag.printable.empty() && tag.printable.back() == '\0') tag.printable.pop_back();
    // When two data map to the same key, the later one replaces the earlier.
    tags.insert_or_assign(directory + " " + datum.tagName(), std::move(tag));
  }
  return tags;
}

std::optional<double> _extract_gps_coordinate(const ExifTags& tags,
                                              std::string_view coordinate_tag,
                                              std::string_view reference_tag) {
  const auto coordinate = tags.find(coordinate_tag);
  const auto reference = tags.find(reference_tag);
  // Both tags are needed: a latitude without its reference is left out while the longitude can
  // still be returned.
  if (coordinate == tags.end() || reference == tags.end()) return std::nullopt;
  std::optional<double> value = dms_to_degrees(coordinate->second, coordinate_tag);
  if (!value) return std::nullopt;
  const std::string& ref = reference->second.printable;
  // The match is exact, so a lower-case "s" or "w" leaves the value positive.
  if (ref == ExifConstants::GPS_WEST || ref == ExifConstants::GPS_SOUTH) *value = -*value;
  return value;
}

}  // namespace detail

vexo::Map get_image_metadata(const vexo::Bytes& image_binary) {
  vexo::Map result;
  detail::ExifTags tags;
  // Any std::exception from reading, including the one for unopenable bytes, yields an empty map
  // and a debug line.
  try {
    tags = detail::read_exif_tags(image_binary);
  } catch (const std::exception& e) {
    module_logger()->debug("Ignoring unreadable EXIF data: %s", std::string(e.what()));
    return result;
  }
  if (auto latitude = detail::_extract_gps_coordinate(tags, ExifConstants::GPS_LATITUDE,
                                                      ExifConstants::GPS_LATITUDE_REF)) {
    result.set(ExifConstants::LATITUDE, *latitude);
  }
  if (auto longitude = detail::_extract_gps_coordinate(tags, ExifConstants::GPS_LONGITUDE,
                                                       ExifConstants::GPS_LONGITUDE_REF)) {
    result.set(ExifConstants::LONGITUDE, *longitude);
  }
  return result;
}

}  // namespace vexo_multimodal::utils
