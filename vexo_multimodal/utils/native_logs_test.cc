/*
 * Checks forward on its own for levels, dropped blank lines and redaction of credentials and line
 * ends. It then checks three native libraries fed damaged media: nothing may reach standard error,
 * and each module's logger must receive at least one line, only at DEBUG or WARNING.
 */
#include "vexo_multimodal/utils/native_logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/image_metadata_utils.h"
#include "vexo_multimodal/utils/image_utils.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace vexo_multimodal::utils {
namespace {

// Loggers are looked up by name, so a capture installed here also sees what a library module logs
// under the same name.
std::shared_ptr<vexo_core::Logger> logger_of(const char* name) {
  return vexo_core::LoggerManager().get_logger(name);
}

TEST(NativeLogsTest, WarningsAtDebugErrorsAtWarningRedacted) {
  auto logger = logger_of("vexo_multimodal.tests.native_logs");
  vexo_testing::ScopedLogCapture capture(logger);
  native_logs::forward(*logger, false, "cannot open https://user:pw@example.org/a.jpg?sig=abc\n");
  native_logs::forward(*logger, true, "failed with password=hunter2\r\n");
  // Only a line end: trimming leaves nothing, so nothing is logged, which is why exactly two lines
  // are expected below.
  native_logs::forward(*logger, true, "\n");
  const std::vector<std::string> lines = capture.handler().lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind at position 0 tests a prefix: level and logger name come first, and the redacted tail
  // after the fixed words is not pinned down.
  EXPECT_EQ(lines[0].rfind("DEBUG:vexo_multimodal.tests.native_logs:cannot open ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("WARNING:vexo_multimodal.tests.native_logs:failed with ", 0), 0u) << lines[1];
  for (const std::string& line : lines) {
    // Every credential fragment and both line-end characters must be gone from every captured
    // line.
    for (const char* secret : {"pw@", "sig=abc", "hunter2", "\n", "\r"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// Runs `call` and returns what reached standard error meanwhile.
template <class F>
std::string standard_error_of(F call) {
  ::testing::internal::CaptureStderr();
  call();
  return ::testing::internal::GetCapturedStderr();
}

TEST(NativeLogsTest, LibrariesReportThroughTheModuleLoggers) {
  // A damaged JPEG (libvips relays its JPEG decoder's warnings).
  const std::string damaged(
      "\xff\xd8\xff\xe1\x00\x00\x30\x31\x68\x67\x3e\x4d\x71\x79\x70\x64\x78\x5c\x65\x67\x63\xff\xc0\x00"
      "\x0b\x08\x00\x09\x00\x06\x01\x01\x11\x16\xb4\xb5\xb6\xb7\xb8\xb9\xba\xc2\x41\x41\x51\x51"
      "\x51\x51\x51\x51\x51\x51\x51\x51\x51\x41\x75\x01\x00\x00\xff\xda\x00\x08\x01\x01\x71\x0d"
      "\x00\x00\x00\x00\x00\x00\x00\x40\x04\xf5\xff\xc0\x00\x0b\xe4\xa8\x61\xe6\x37",
      86);
  // A valid 16x16 JPEG; the EXIF case below inserts its segment right after this image's first two
  // bytes.
  const std::string jpeg = testing::make_image(16, 16, ".jpg");
  // An MP4 file type box and nothing else (libavformat finds no movie).
  const std::string mp4("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00" "mp42isom"
                        "\x00\x00\x00\x08" "free", 32);
  // A JPEG whose EXIF directory claims 65535 entries (exiv2 refuses it).
  const std::string exif_jpeg = jpeg.substr(0, 2) + std::string("\xff\xe1\x00\x10" "Exif\0\0" "II*\0"
                                                                "\x08\x00\x00\x00\xff\xff", 18) +
                                jpeg.substr(2);
  // Pairs the logger name a module reports under with a call that makes its native library emit a
  // diagnostic.
  struct Case {
    const char* logger;
    std::function<void()> call;
  } cases[] = {
      {"vexo_multimodal.utils.image_codec",
       [&] { EXPECT_THROW(resize_image(vexo::Bytes(damaged), 16, 44), image_codec::ImageCodecError); }},
      {"vexo_multimodal.utils.media_profiler",
       [&] { profile_media(vexo::Bytes(mp4), {.include_rich_metadata = true}); }},
      {"vexo_multimodal.utils.image_metadata_utils",
       [&] { get_image_metadata(vexo::Bytes(exif_jpeg)); }},
  };
  for (const Case& c : cases) {
    // Names the logger in any failure reported inside this iteration.
    SCOPED_TRACE(c.logger);
    vexo_testing::ScopedLogCapture capture(logger_of(c.logger));
    // Empty standard error shows the library's message was routed to the logger rather than
    // printed.
    EXPECT_EQ(standard_error_of(c.call), "");
    // Fails the case if the library stayed silent or its message went to another logger.
    EXPECT_FALSE(capture.handler().lines().empty());
    for (const std::string& line : capture.handler().lines()) {
      // forward only ever uses these two levels.
      EXPECT_TRUE(line.starts_with("DEBUG:") || line.starts_with("WARNING:")) << line;
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::utils
