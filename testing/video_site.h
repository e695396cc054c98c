// A short generated video (H.264 + AAC in MP4) served on loopback, for tests
// of the video-URL source path: the converters hand such a URL to the video
// downloader, which fetches it as a platform page would be fetched.
//
//   if (auto why = vexo_testing::VideoSite::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   vexo_testing::VideoSite site;
//   convert(vexo::Value(site.url()));          // http://127.0.0.1:<port>/clip.mp4
//   EXPECT_EQ(site.requests(), 1);
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace vexo::testing {
class HttpServer;
}

namespace vexo_testing {

class VideoSite {
 public:
  // Why the path cannot run here (missing GStreamer elements for the
  // fixture, a downloader that does not run), or empty.
  static std::string unavailable();
  // The clip's length; its audio is a 440 Hz sine, 44.1 kHz stereo.
  static constexpr double kSeconds = 2.0;

  VideoSite();
  ~VideoSite();
  VideoSite(const VideoSite&) = delete;
  VideoSite& operator=(const VideoSite&) = delete;

  std::string url() const;
  // Requests for the clip so far.
  int requests() const { return requests_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> requests_;
  std::unique_ptr<vexo::testing::HttpServer> server_;
};

}  // namespace vexo_testing
