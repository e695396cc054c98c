/*
 * Checks that --max-filesize follows the media download cap in force when an AudioDownload is
 * built, and that an explicit max_bytes overrides it.
 */
#include "support/video_download/video_download.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/media_download/media_download.h"

namespace vexo::video_download {
namespace {

TEST(DownloaderArgvTest, FileSizeLimitIsTheMediaDownloadCap) {
  const auto dir = tempfiles::TempDir::create("vexo-video-test-");
  // The argument after --max-filesize, or empty when the flag or its value is missing.
  auto limit_of = [&](const AudioDownload& request) {
    const std::vector<std::string> argv = downloader_argv(request, dir);
    auto flag = std::find(argv.begin(), argv.end(), "--max-filesize");
    return flag == argv.end() || flag + 1 == argv.end() ? std::string() : *(flag + 1);
  };
  EXPECT_EQ(limit_of({.url = "https://video.example/watch?v=a"}), "1073741824");

  // The cap is read by max_bytes' default initializer when capped is built, so restoring the
  // setting right after still leaves 5000 in the request.
  const std::size_t saved = media_download::set_max_download_bytes(5000);
  const AudioDownload capped{.url = "https://video.example/watch?v=a"};
  media_download::set_max_download_bytes(saved);
  EXPECT_EQ(limit_of(capped), "5000");
  EXPECT_EQ(limit_of({.url = "https://video.example/watch?v=a", .max_bytes = 42}), "42");
}

}  // namespace
}  // namespace vexo::video_download
