// Test-only helpers of the image-caption tests: the loopback model server of
// testing/model_fakes.h and tiny generated images (a PNG, a JPEG with EXIF GPS
// tags).
//
//   FakeModelServer server;
//   server.reply({.text = R"({"captions": ["a cat"]})"});
//   auto captioner = LMBasedImageToCaption::from_preset("default", openai().kwargs(server.url()));
//   server.requests()[0].media[0].data;   // the image bytes, sent first
//
// Include from test files only: it brings in httplib, nlohmann-json and libvips.
#pragma once

#include <exiv2/exiv2.hpp>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/value/value.h"
#include "testing/http_server.h"
#include "testing/model_fakes.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace vexo_multimodal::testing {

using vexo::testing::base64_decode;
using vexo::testing::base64_encode;
using vexo::testing::fast_retry;
using vexo::testing::FakeModelServer;
using vexo::testing::FakeReply;
using vexo::testing::gemini_provider;
using vexo::testing::ModelRequest;
using vexo::testing::openai_provider;
using vexo::testing::ProviderCase;

// A JPEG whose EXIF data place it at 51°30'36" N, 0°7'12" W.
inline std::string jpeg_with_gps() {
  const std::string jpeg = make_image(16, 16, ".jpg");
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                         static_cast<long>(jpeg.size()));
  image->readMetadata();
  image->exifData()["Exif.GPSInfo.GPSLatitude"] = "51/1 30/1 36/1";
  image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  image->exifData()["Exif.GPSInfo.GPSLongitude"] = "0/1 7/1 12/1";
  image->exifData()["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  return std::string(reinterpret_cast<const char*>(buf.pData_), static_cast<std::size_t>(buf.size_));
}

}  // namespace vexo_multimodal::testing
