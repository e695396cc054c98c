/*
 * Serves one generated MP4 clip (H.264 + AAC, 160×120) at /clip.mp4 on a loopback HTTP server and
 * counts the requests for it. unavailable() reports what stops the fixture from being built or
 * fetched. The constructor reads the clip into memory once, and the request handler shares both
 * the bytes and the counter through shared pointers.
 */
#include "testing/video_site.h"

#include <httplib.h>

#include "support/video_download/video_download.h"
#include "testing/http_server.h"
#include "testing/media_fixtures.h"

namespace vexo_testing {

namespace {

// unavailable() and the constructor both use this one spec, so the elements checked are the ones
// the fixture needs.
MediaSpec clip_spec() {
  MediaSpec spec = h264_aac_mp4(VideoSite::kSeconds);
  spec.width = 160;
  spec.height = 120;
  return spec;
}

}  // namespace

std::string VideoSite::unavailable() {
  if (const auto missing = missing_elements(clip_spec()); !missing.empty()) {
    std::string names;
    // Joins with ", ", so {"a", "b"} gives "a, b".
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    return "GStreamer elements missing for the video fixture: " + names;
  }
  if (!vexo::video_download::downloader_runs())
    return "the video downloader (" + vexo::video_download::downloader_executable() +
           ") does not run here";
  return {};
}

VideoSite::VideoSite() : requests_(std::make_shared<std::atomic<int>>(0)) {
  auto video = std::make_shared<const std::string>(read_file(media_fixture(clip_spec())));
  // The handler holds its own references to the bytes and the counter rather than pointing into
  // this object.
  server_ = std::make_unique<vexo::testing::HttpServer>([video, count = requests_](httplib::Server& s) {
    s.Get("/clip.mp4", [video, count](const httplib::Request&, httplib::Response& res) {
      count->fetch_add(1);
      res.set_content(*video, "video/mp4");
    });
  });
}

VideoSite::~VideoSite() = default;

std::string VideoSite::url() const { return server_->base_url() + "/clip.mp4"; }

}  // namespace vexo_testing
