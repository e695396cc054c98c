/*
 * Serves a loopback HTTP fake with three routes (the watch page, the player POST and timed text)
 * whose answers come from Video records that add_video registers under a video ID. The handlers
 * and the public methods share one State through a shared_ptr, and its mutex guards the video map,
 * the log of seen requests and the server's base URL. Every request is logged first and refused
 * with 400 unless Accept-Language is exactly en-US; after that, each route makes its own checks
 * before it builds a reply. The base URL is stored once the server exists, and player replies use
 * it to point track URLs back at this fake's timed-text route.
 */
#include "testing/youtube_fake.h"

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>

namespace vexo::testing {

using nlohmann::json;

// The second snippet's tag is entity-escaped, so a client sees "<i>not</i>" only after it
// unescapes the text.
const char* const FakeYouTube::kSampleTimedText =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript>\n"
    "  <text start=\"0\" dur=\"1.54\">Hey, this is just a test</text>\n"
    "  <text start=\"1.54\" dur=\"4.16\">this is &lt;i>not&lt;/i> the original transcript</text>\n"
    "  <text start=\"5\" dur=\"0.5\"></text>\n"
    "  <text start=\"5.7\" dur=\"3.239\">just something shorter, I made up for testing</text>\n"
    "</transcript>";

// The handler lambdas hold their own shared_ptr copies, so this State is reachable from every
// route as well as from the public methods.
struct FakeYouTube::State {
  std::string client_name, client_version;
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex;
  std::map<std::string, Video> videos;
  // Every request is appended here in arrival order, including refused ones; clear_seen empties
  // it.
  std::vector<Seen> seen;
  // Empty until the constructor has created the server and copied its base URL in.
  std::string base;
};

namespace {

// Returns the HTML for one Page kind. Every kind shares the same head and filler, and only kNormal
// carries the API key.
std::string watch_page(const FakeYouTube::Video& video) {
  using Page = FakeYouTube::Page;
  std::string filler(video.page_padding, ' ');
  // Every 64th filler byte becomes 'x'. For example, a padding of 130 puts 'x' at 0, 64 and 128
  // and leaves the rest as spaces.
  for (std::size_t i = 0; i < filler.size(); i += 64) filler[i] = 'x';
  std::string head = "<!DOCTYPE html><html><head><title>Video &amp; more</title></head><body>" + filler;
  switch (video.page) {
    case Page::kConsent:
    // kConsentStuck renders the same wall as kConsent. The difference is in the watch handler,
    // which lifts only kConsent once the cookie is sent.
    case Page::kConsentStuck:
      return head + "<form action=\"https://consent.youtube.com/s\" method=\"POST\">"
                    "<input type=\"hidden\" name=\"gl\" value=\"DE\">"
                    "<input type=\"hidden\" name=\"v\" value=\"" +
             std::string(FakeYouTube::kConsentValue) + "\"></form></body></html>";
    // The same consent form without the hidden v input, so no consent value can be read from it.
    case Page::kConsentWithoutValue:
      return head + "<form action=\"https://consent.youtube.com/s\" method=\"POST\"></form></body></html>";
    case Page::kCaptcha:
      return head + "<form id=\"captcha-form\"><div class=\"g-recaptcha\" data-sitekey=\"x\"></div>"
                    "</form></body></html>";
    case Page::kNoKey:
      return head + "<script>var ytcfg = {};</script></body></html>";
    // Breaks out to the key-bearing page below.
    case Page::kNormal:
      break;
  }
  // Quotes escaped as the page's attributes escape them: found only after unescaping.
  return head + "<div data-config=\"{&quot;INNERTUBE_API_KEY&quot;: &quot;" +
         std::string(FakeYouTube::kApiKey) + "&quot;}\"></div></body></html>";
}

// Wraps text as {"runs":[{"text":text}]}, the shape used for track and language names.
json name_runs(const std::string& text) { return {{"runs", json::array({{{"text", text}}})}}; }

std::string player_reply(const std::string& base, const std::string& id,
                         const FakeYouTube::Video& video) {
  // A raw player_body is returned verbatim, and every other Video field is ignored.
  if (!video.player_body.empty()) return video.player_body;
  json reply = json::object();
  // Parsed as JSON, so the string must be valid JSON. An empty string leaves playabilityStatus out
  // entirely.
  if (!video.playability.empty()) reply["playabilityStatus"] = json::parse(video.playability);
  if (video.captions) {
    json tracks = json::array();
    for (const auto& t : video.tracks) {
      std::string url = t.url;
      if (url.empty()) {
        // Points at this fake's own timed-text route. For base B, id "abc", code "en" and a
        // generated track, the URL reads
        // "B/api/timedtext?v=abc&...&lang=en&kind=asr&sparams=...&fmt=srv3". Because the
        // timed-text route refuses fmt=srv3, a client must change or drop fmt before fetching.
        url = base + "/api/timedtext?v=" + id + "&ei=x&caps=asr&opi=1&xoaf=5&hl=en&lang=" + t.code +
              (t.generated ? "&kind=asr" : "") + (t.needs_po_token ? "&exp=xpe" : "") +
              "&sparams=ip,ipbits,expire&signature=s&key=yt8&fmt=srv3";
      }
      json track = {{"baseUrl", url},
                    {"name", name_runs(t.name)},
                    {"vssId", (t.generated ? "a." : ".") + t.code},
                    {"languageCode", t.code},
                    {"isTranslatable", t.translatable},
                    {"trackName", ""}};
      if (t.generated) track["kind"] = "asr";
      tracks.push_back(std::move(track));
    }
    // The translation languages are always German and French, whatever tracks the video has.
    reply["captions"] = {
        {"playerCaptionsTracklistRenderer",
         {{"captionTracks", tracks},
          {"audioTracks", json::array()},
          {"translationLanguages",
           json::array({{{"languageCode", "de"}, {"languageName", name_runs("German")}},
                        {{"languageCode", "fr"}, {"languageName", name_runs("French")}}})},
          {"defaultAudioTrackIndex", 0}}}};
  }
  // Every built reply carries videoDetails, even when playability and captions are both absent.
  reply["videoDetails"] = {{"videoId", id}};
  return reply.dump();
}

// Returns void, so handlers can write "return refuse(...)" to stop after it.
void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why, "text/plain");
}

}  // namespace

FakeYouTube::FakeYouTube(std::string client_name, std::string client_version)
    : state_(std::make_shared<State>()) {
  state_->client_name = std::move(client_name);
  state_->client_version = std::move(client_version);
  // A local copy lets each lambda capture shared ownership by value.
  std::shared_ptr<State> state = state_;
  auto record = [state](const httplib::Request& req) {
    std::lock_guard lock(state->mutex);
    std::string query;
    // The query is rebuilt from httplib's parsed params, ordered by key as that multimap stores
    // them rather than as sent, and without URL encoding.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    state->seen.push_back({req.method, req.path, query, req.get_header_value("Accept-Language"),
                           req.get_header_value("Cookie")});
    // Logging happens before this check, so refused requests still show up in seen().
    return req.get_header_value("Accept-Language") == "en-US";
  };
  // Copies the Video out under the lock, so a handler may change its copy (for example, page)
  // without touching the stored record.
  auto video_of = [state](const std::string& id, Video& out) {
    std::lock_guard lock(state->mutex);
    auto it = state->videos.find(id);
    if (it == state->videos.end()) return false;
    out = it->second;
    return true;
  };
  // The outer lambda captures by reference, but each route lambda captures record, video_of and
  // this by value, so the routes keep their own copies after the constructor returns.
  server_ = std::make_unique<HttpServer>([&](httplib::Server& s) {
    // Paths may arrive in proxy form ("http://host/watch").
    s.Get(R"((?:https?://[^/]+)?/watch)", [=, this](const httplib::Request& req, httplib::Response& res) {
      if (!record(req)) return refuse(res, 400, "Accept-Language");
      Video video;
      if (!video_of(req.get_param_value("v"), video)) {
        // An unknown ID still renders a normal watch page, because the default Video has page
        // kNormal.
        video.playability = playability("ERROR", "This video is unavailable");
      }
      if (video.stall_watch) {
        // Hands the request to the server's stall and sets no content on the response.
        server_->stall();
        return;
      }
      // Checked before the page is built, so any non-200 watch_status replaces the whole page.
      if (video.watch_status != 200) return refuse(res, video.watch_status, "watch");
      const std::string consent = std::string("CONSENT=YES+") + kConsentValue;
      // Only kConsent is lifted, and only when the Cookie header contains "CONSENT=YES+" followed
      // by kConsentValue. kConsentStuck keeps serving the wall.
      if (video.page == Page::kConsent &&
          req.get_header_value("Cookie").find(consent) != std::string::npos) {
        video.page = Page::kNormal;
      }
      res.set_content(watch_page(video), "text/html; charset=utf-8");
    });
    s.Post(R"((?:https?://[^/]+)?/youtubei/v1/player)",
           [=](const httplib::Request& req, httplib::Response& res) {
             if (!record(req)) return refuse(res, 400, "Accept-Language");
             if (req.get_param_value("key") != kApiKey) return refuse(res, 403, "key");
             // An exact match, so "application/json; charset=utf-8" also gets 415.
             if (req.get_header_value("Content-Type") != "application/json") {
               return refuse(res, 415, "content type");
             }
             // Parsing without exceptions gives a discarded value on malformed bodies. That value
             // is not an object, so it ends in the 400 below.
             json body = json::parse(req.body, nullptr, false);
             const json* client = nullptr;
             if (body.is_object() && body.contains("context") && body["context"].is_object() &&
                 body["context"].contains("client")) {
               client = &body["context"]["client"];
             }
             // value() yields "" for a missing name or version, which fails unless the constructor
             // was given an empty string.
             if (client == nullptr || !client->is_object() ||
                 client->value("clientName", "") != state->client_name ||
                 client->value("clientVersion", "") != state->client_version ||
                 !body.contains("videoId") || !body["videoId"].is_string()) {
               return refuse(res, 400, "Precondition check failed.");
             }
             const std::string id = body["videoId"];
             Video video;
             // An unknown ID gets an ERROR playability and no captions member at all.
             if (!video_of(id, video)) {
               video = Video{};
               video.playability = playability("ERROR", "This video is unavailable");
               video.captions = false;
             }
             if (video.player_status != 200) return refuse(res, video.player_status, "player");
             // The base is copied under the lock, because the constructor fills it in after the
             // server starts.
             std::string base;
             {
               std::lock_guard lock(state->mutex);
               base = state->base;
             }
             res.set_content(player_reply(base, id, video), "application/json");
           });
    s.Get(R"((?:https?://[^/]+)?/api/timedtext)", [=](const httplib::Request& req, httplib::Response& res) {
      if (!record(req)) return refuse(res, 400, "Accept-Language");
      // Every URL built by player_reply ends in fmt=srv3, so it is refused here unless the client
      // rewrites that parameter.
      if (req.get_param_value("fmt") == "srv3") return refuse(res, 400, "srv3 is not served");
      Video video;
      if (!video_of(req.get_param_value("v"), video)) return refuse(res, 404, "timedtext");
      if (video.timedtext_status != 200) return refuse(res, video.timedtext_status, "timedtext");
      const std::string lang = req.get_param_value("lang");
      // The last track of a code is the one clients keep.
      for (auto it = video.tracks.rbegin(); it != video.tracks.rend(); ++it) {
        const Track& t = *it;
        if (t.code != lang) continue;
        // A po-token track answers 200 with an empty body rather than an error status.
        if (t.needs_po_token) return res.set_content("", "text/xml");  // as the platform does
        return res.set_content(t.xml, "text/xml; charset=UTF-8");
      }
      // No track of the video has the requested lang code.
      refuse(res, 404, "no such track");
    });
  });
  // The base URL exists only after HttpServer is constructed, so until here handlers read an empty
  // base.
  state_->base = server_->base_url();
}

FakeYouTube::~FakeYouTube() = default;

void FakeYouTube::add_video(const std::string& id, Video video) {
  std::lock_guard lock(state_->mutex);
  // A later call with the same ID replaces the earlier video.
  state_->videos[id] = std::move(video);
}

std::vector<FakeYouTube::Seen> FakeYouTube::seen() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so callers can read it while requests keep arriving.
  return state_->seen;
}

void FakeYouTube::clear_seen() {
  std::lock_guard lock(state_->mutex);
  state_->seen.clear();
}

// Builds the playabilityStatus JSON. An errorScreen is added only when there are sub-reasons, and
// it repeats the reason as simpleText. For example, ("ERROR", "Gone", {"a","b"}) gives status and
// reason plus subreason runs [{"text":"a"},{"text":"b"}].
std::string FakeYouTube::playability(const std::string& status, const std::string& reason,
                                     const std::vector<std::string>& sub_reasons) {
  json p = {{"status", status}};
  if (!reason.empty()) p["reason"] = reason;
  if (!sub_reasons.empty()) {
    json runs = json::array();
    for (const auto& s : sub_reasons) runs.push_back({{"text", s}});
    p["errorScreen"] = {{"playerErrorMessageRenderer",
                         {{"reason", {{"simpleText", reason}}}, {"subreason", {{"runs", runs}}}}}};
  }
  return p.dump();
}

}  // namespace vexo::testing
