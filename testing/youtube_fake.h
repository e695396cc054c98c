// A loopback fake of the video platform's web host as transcript clients
// reach it: watch pages (plain, consent wall, captcha), the player API and
// timed text. It checks what the real host relies on: Accept-Language: en-US
// on every request, the consent cookie after a consent page, the player body
// (client name and version, video ID) and the API key, and it refuses the
// srv3 format.
//
//   vexo::testing::FakeYouTube yt;
//   yt.add_video("vid00000001", {.tracks = {{.code = "en", .name = "English"}}});
//   vexo::youtube::TranscriptClient client({.web_base_url = yt.base_url()});
//
// Requests also arrive in proxy form (absolute URLs), so the fake can stand
// in for a forward proxy in front of any web host.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace vexo::testing {

class FakeYouTube {
 public:
  // The three snippets of the timed-text sample, from four elements (one empty).
  static const char* const kSampleTimedText;
  static constexpr const char* kApiKey = "AIzaFake_Key-1";
  static constexpr const char* kConsentValue = "cb.20210328-17-p0.de+FX+119";

  struct Track {
    std::string code;
    std::string name;
    bool generated = false;
    bool translatable = false;
    std::string xml = kSampleTimedText;
    bool needs_po_token = false;  // its URL carries exp=xpe
    // The baseUrl as given, in place of the fake's own timed-text URL.
    std::string url{};
  };

  enum class Page { kNormal, kConsent, kConsentStuck, kConsentWithoutValue, kCaptcha, kNoKey };

  struct Video {
    std::vector<Track> tracks{};
    // JSON of playabilityStatus; empty: the member is absent.
    std::string playability = R"({"status":"OK"})";
    bool captions = true;  // false: the reply has no captions member
    // A raw player reply body in place of the built one (malformed replies).
    std::string player_body{};
    Page page = Page::kNormal;
    int watch_status = 200;
    int player_status = 200;
    int timedtext_status = 200;
    std::size_t page_padding = 0;  // bytes of filler in the watch page
    bool stall_watch = false;
  };

  struct Seen {
    std::string method, path, query, accept_language, cookie;
  };

  explicit FakeYouTube(std::string client_name = "ANDROID", std::string client_version = "20.10.38");
  ~FakeYouTube();
  FakeYouTube(const FakeYouTube&) = delete;
  FakeYouTube& operator=(const FakeYouTube&) = delete;

  void add_video(const std::string& id, Video video);
  std::string base_url() const { return server_->base_url(); }
  HttpServer& server() { return *server_; }
  std::vector<Seen> seen() const;
  void clear_seen();

  // playabilityStatus JSON with a status, a reason (omitted when empty) and
  // the sub-reasons of its error screen.
  static std::string playability(const std::string& status, const std::string& reason,
                                 const std::vector<std::string>& sub_reasons = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vexo::testing
