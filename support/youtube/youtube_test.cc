/*
 * Tests TranscriptClient against a FakeYouTube server made fresh per test, and tests
 * parse_timed_text on its own. Each client test describes a Video, registers it under an ID and
 * points the client's web_base_url at the fake. It then checks the returned tracks or snippets and
 * the requests the fake recorded in seen(); clear_seen() empties that record between phases.
 * Failures are compared through outcome_of by type name and by the status and type of their cause,
 * so the table of cases needs no catch block per error type.
 */
#include "support/youtube/youtube.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/http/http.h"
#include "testing/youtube_fake.h"

namespace vexo::youtube {
namespace {

using namespace std::chrono_literals;
using vexo::testing::FakeYouTube;
using Video = FakeYouTube::Video;
using Track = FakeYouTube::Track;

// Eleven characters, a plain ID; the InvalidVideoId check below passes a URL instead.
constexpr const char* kId = "vid00000001";

// Four tracks but only three survive listing: the second "de" replaces the first in its place.
// tracks[3], "Deutsch (neu)", is therefore the track a fetch for {"de"} downloads, which is why
// the failure cases alter tracks[3].
Video three_tracks() {
  return {.tracks = {{.code = "en", .name = "English", .translatable = true},
                     {.code = "en", .name = "English (auto-generated)", .generated = true},
                     {.code = "de", .name = "Deutsch"},
                     {.code = "de", .name = "Deutsch (neu)"}}};
}

// Pairs code and display name so one comparison checks both fields and their order.
std::vector<std::string> codes(const std::vector<Transcript>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.language_code + "/" + t.language);
  return out;
}

// The failure `call` raised: its type name and the status of its cause.
struct Outcome {
  std::string type;
  // Stays 0 when there is no cause or the cause is not an HttpStatusError.
  long cause_status = 0;
  std::string cause_type = {};
};
// Rethrows the cause to classify it: an HttpStatusError cause gives status and type, any other
// vexo::Exception cause gives only its type. A call that throws nothing yields "no failure", so a
// missing throw shows as a type mismatch. Exceptions outside vexo::Exception escape and fail the
// test.
Outcome outcome_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const vexo::Exception& e) {
    Outcome o{e.type_name()};
    if (e.cause()) {
      try {
        std::rethrow_exception(e.cause());
      } catch (const vexo::http::HttpStatusError& s) {
        o.cause_status = s.status();
        o.cause_type = s.type_name();
      } catch (const vexo::Exception& c) {
        o.cause_type = c.type_name();
      }
    }
    return o;
  }
  return {"no failure"};
}

TEST(TranscriptClientTest, ListsTracksAndFetchesManualBeforeGenerated) {
  FakeYouTube yt;
  yt.add_video(kId, three_tracks());
  TranscriptClient client({.web_base_url = yt.base_url()});

  // Manual "de" reads "Deutsch (neu)" yet sits second, where the first "de" was.
  TranscriptList list = client.list(kId);
  // A later track of one code replaces the earlier one in its place.
  EXPECT_EQ(codes(list.manual()), (std::vector<std::string>{"en/English", "de/Deutsch (neu)"}));
  EXPECT_EQ(codes(list.generated()), (std::vector<std::string>{"en/English (auto-generated)"}));
  EXPECT_TRUE(list.manual()[0].is_translatable);
  ASSERT_EQ(list.manual()[0].translation_languages.size(), 2u);
  EXPECT_EQ(list.manual()[0].translation_languages[0].language, "German");
  EXPECT_TRUE(list.manual()[1].translation_languages.empty());  // not translatable
  EXPECT_EQ(list.manual()[0].url.find("fmt=srv3"), std::string::npos);

  // "fr" has no track, so the search falls through to "en", where the manual track wins over the
  // generated one.
  EXPECT_EQ(list.find_transcript({"fr", "en"}).language, "English");
  EXPECT_EQ(list.find_generated_transcript({"en"}).language, "English (auto-generated)");

  // From here on seen() holds only the three requests fetch makes.
  yt.clear_seen();
  FetchedTranscript t = client.fetch(kId, {"de", "en"});
  EXPECT_EQ(t.language_code, "de");
  EXPECT_FALSE(t.is_generated);
  ASSERT_EQ(t.snippets.size(), 3u);  // the empty element is dropped
  EXPECT_EQ(t.snippets[1].text, "this is not the original transcript");
  // Values come from the fake's sample timed text.
  EXPECT_DOUBLE_EQ(t.snippets[1].start, 1.54);
  EXPECT_DOUBLE_EQ(t.snippets[1].duration, 4.16);
  EXPECT_DOUBLE_EQ(t.snippets[2].start, 5.7);

  // The fake refuses a missing Accept-Language, a wrong player body and srv3.
  auto seen = yt.seen();
  // No consent page here, so the watch page is fetched once.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /watch");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /youtubei/v1/player");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "GET /api/timedtext");
}

TEST(TranscriptClientTest, PlayerClientVersionIsASetting) {
  // The fake expects version 21.02.35, while the default options send 20.10.38. The player POST
  // then answers 400, which surfaces as the failure's cause status.
  FakeYouTube yt("ANDROID", "21.02.35");
  yt.add_video(kId, three_tracks());
  EXPECT_EQ(outcome_of([&] { TranscriptClient({.web_base_url = yt.base_url()}).list(kId); }).cause_status,
            400);
  TranscriptClient client({.web_base_url = yt.base_url(), .player_client_version = "21.02.35"});
  EXPECT_EQ(client.list(kId).manual().size(), 2u);
}

// Expects three requests: two watch GETs, the second carrying the cookie built from the form's
// value, then the player POST. list never requests timed text.
TEST(TranscriptClientTest, ConsentWallSetsTheCookieAndFetchesAgain) {
  FakeYouTube yt;
  Video video = three_tracks();
  video.page = FakeYouTube::Page::kConsent;
  yt.add_video(kId, video);
  TranscriptClient client({.web_base_url = yt.base_url()});
  EXPECT_EQ(client.list(kId).manual().size(), 2u);
  auto seen = yt.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].cookie, "");
  EXPECT_EQ(seen[1].cookie, std::string("CONSENT=YES+") + FakeYouTube::kConsentValue);
}

TEST(TranscriptClientTest, FailuresAreTypedWithTheStatusAsCause) {
  using Page = FakeYouTube::Page;
  // Each case starts from three_tracks and changes one thing.
  auto with = [](std::function<void(Video&)> change) {
    Video v = three_tracks();
    change(v);
    return v;
  };
  // The reason is matched as English text, so the apostrophe must be the exact U+2019 character
  // the reply uses.
  const std::string bot = "Sign in to confirm you\u2019re not a bot";
  struct Case {
    const char* name;
    Video video;
    std::string type;
    long cause_status = 0;
    std::string cause_type = {};
  } cases[] = {
      {"watch 429", with([](Video& v) { v.watch_status = 429; }), "IpBlocked", 429, "HttpStatusError"},
      {"watch 404", with([](Video& v) { v.watch_status = 404; }), "YouTubeRequestFailed", 404,
       "HttpStatusError"},
      {"player 429", with([](Video& v) { v.player_status = 429; }), "IpBlocked", 429},
      {"player 500", with([](Video& v) { v.player_status = 500; }), "YouTubeRequestFailed", 500},
      {"timed text 403", with([](Video& v) { v.timedtext_status = 403; }), "YouTubeRequestFailed", 403},
      {"captcha", with([](Video& v) { v.page = Page::kCaptcha; }), "IpBlocked"},
      {"no API key", with([](Video& v) { v.page = Page::kNoKey; }), "YouTubeDataUnparsable"},
      {"consent stuck", with([](Video& v) { v.page = Page::kConsentStuck; }),
       "FailedToCreateConsentCookie"},
      {"consent without value", with([](Video& v) { v.page = Page::kConsentWithoutValue; }),
       "FailedToCreateConsentCookie"},
      {"player not JSON", with([](Video& v) { v.player_body = "<html>oops"; }), "YouTubeDataUnparsable"},
      {"player JSON array", with([](Video& v) { v.player_body = "[1]"; }), "YouTubeDataUnparsable"},
      {"track without URL",
       with([](Video& v) {
         v.player_body = R"({"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[)"
                         R"({"languageCode":"en","name":{"runs":[{"text":"English"}]}}]}}})";
       }),
       "YouTubeDataUnparsable"},
      {"bot check", with([&](Video& v) { v.playability = FakeYouTube::playability("LOGIN_REQUIRED", bot); }),
       "RequestBlocked"},
      {"age", with([](Video& v) {
         v.playability = FakeYouTube::playability("LOGIN_REQUIRED",
                                                  "This video may be inappropriate for some users.");
       }),
       "AgeRestricted"},
      {"unavailable", with([](Video& v) {
         v.playability = FakeYouTube::playability("ERROR", "This video is unavailable");
       }),
       "VideoUnavailable"},
      {"other reason", with([](Video& v) {
         // The status alone does not decide the type: LOGIN_REQUIRED with an unknown reason falls
         // to VideoUnplayable.
         v.playability = FakeYouTube::playability("LOGIN_REQUIRED", "CUSTOM");
       }),
       "VideoUnplayable"},
      {"no captions", with([](Video& v) { v.captions = false; }), "TranscriptsDisabled"},
      {"no tracks", with([](Video& v) { v.tracks.clear(); }), "TranscriptsDisabled"},
      {"proof-of-origin token", with([](Video& v) { v.tracks[3].needs_po_token = true; }),
       "PoTokenRequired"},
      {"timed text off the web host",
       with([](Video& v) { v.tracks[3].url = "https://example.org/api/timedtext?v=x&lang=de"; }),
       "YouTubeDataUnparsable"},
      {"timed text with user info",
       with([](Video& v) { v.tracks[3].url = "http://127.0.0.1@example.org/api/timedtext"; }),
       "YouTubeDataUnparsable"},
      {"timed text not XML", with([](Video& v) { v.tracks[3].xml = "not xml"; }), "TimedTextParseError"},
      {"timed text empty", with([](Video& v) { v.tracks[3].xml = ""; }), "TimedTextParseError"},
  };
  // A fresh fake and client per case keep cookies and recorded requests from leaking between
  // cases.
  for (auto& c : cases) {
    FakeYouTube yt;
    yt.add_video(kId, c.video);
    TranscriptClient client({.web_base_url = yt.base_url()});
    Outcome o = outcome_of([&] { client.fetch(kId, {"de"}); });
    EXPECT_EQ(o.type, c.type) << c.name;
    EXPECT_EQ(o.cause_status, c.cause_status) << c.name;
    // Cases that name no cause type leave it unchecked.
    if (!c.cause_type.empty()) {
      EXPECT_EQ(o.cause_type, c.cause_type) << c.name;
    }
    // These refusals must happen before any timed-text request is sent, not after one fails.
    if (c.type == "PoTokenRequired" || c.type == "YouTubeDataUnparsable") {
      for (const auto& s : yt.seen()) EXPECT_NE(s.path, "/api/timedtext") << c.name;
    }
  }
}

TEST(TranscriptClientTest, FailuresCarryTheirDetails) {
  FakeYouTube yt;
  Video video = three_tracks();
  // An empty reason exercises the "No reason specified!" fallback; the sub-reasons pass through in
  // order.
  video.playability = FakeYouTube::playability("UNPLAYABLE", "", {"Not in your country", "Sorry"});
  yt.add_video("unplayable1", video);
  yt.add_video(kId, three_tracks());
  TranscriptClient client({.web_base_url = yt.base_url()});
  try {
    client.list("unplayable1");
    FAIL();
  } catch (const VideoUnplayable& e) {
    EXPECT_EQ(e.reason(), "No reason specified!");
    EXPECT_EQ(e.sub_reasons(), (std::vector<std::string>{"Not in your country", "Sorry"}));
    EXPECT_EQ(e.video_id(), "unplayable1");
  }
  try {
    client.fetch(kId, {"fr", "it"});
    FAIL();
  } catch (const NoTranscriptFound& e) {
    EXPECT_EQ(e.requested_language_codes(), (std::vector<std::string>{"fr", "it"}));
    // Manual codes come first, then generated ones, as all() orders them, so "en" appears twice.
    EXPECT_EQ(e.available_language_codes(), (std::vector<std::string>{"en", "de", "en"}));
    // The whole family is a RuntimeError kind, not a lookup or value kind.
    const vexo::RuntimeError& runtime = e;
    EXPECT_EQ(dynamic_cast<const vexo::LookupError*>(&runtime), nullptr);
  }
  // A URL in place of an ID: InvalidVideoId, and the ID is percent-encoded.
  const std::string url_id = "https://youtu.be/x?a=1&b=2";
  yt.clear_seen();
  EXPECT_EQ(outcome_of([&] { client.list(url_id); }).type, "InvalidVideoId");
  EXPECT_EQ(yt.seen().at(0).query, "v=" + url_id);
  // The space becomes %20 and & becomes %26, so the ID cannot open a second query parameter.
  EXPECT_EQ(client.watch_url("a b&c"), yt.base_url() + "/watch?v=a%20b%26c");
}

TEST(TranscriptClientTest, TranslatesOfferedLanguagesOnly) {
  FakeYouTube yt;
  yt.add_video(kId, three_tracks());
  TranscriptClient client({.web_base_url = yt.base_url()});
  TranscriptList list = client.list(kId);
  // The translated track takes the translation language's display name and counts as generated.
  Transcript german = client.translate(list.manual()[0], "de");
  EXPECT_EQ(german.language, "German");
  EXPECT_TRUE(german.is_generated);
  yt.clear_seen();
  EXPECT_EQ(client.fetch(german).snippets.size(), 3u);
  // The translation is requested by adding tlang to the listed track's URL.
  EXPECT_NE(yt.seen().at(0).query.find("tlang=de"), std::string::npos);

  // "ja" is not among the offered translation languages; manual()[1] is a track that is not
  // translatable at all.
  EXPECT_EQ(outcome_of([&] { client.translate(list.manual()[0], "ja"); }).type,
            "TranslationLanguageNotAvailable");
  EXPECT_EQ(outcome_of([&] { client.translate(list.manual()[1], "de"); }).type, "NotTranslatable");
}

TEST(TranscriptClientTest, RequestsAreBoundedInTimeAndSize) {
  FakeYouTube yt;
  Video stalled = three_tracks();
  stalled.stall_watch = true;
  yt.add_video("stalled0001", stalled);
  Video big = three_tracks();
  big.page_padding = 4096;
  yt.add_video(kId, big);

  // The default time-out applies to requests that set none; the transport's
  // failure passes as it is.
  TranscriptClient quick({.web_base_url = yt.base_url(), .default_timeout = 200ms});
  // The stalled watch page outlasts 200 ms; the timeout error is not wrapped in a client error.
  EXPECT_EQ(outcome_of([&] { quick.list("stalled0001"); }).type, "HttpTimeoutError");
  // A request with a limit of its own keeps it.
  TranscriptClient patient({.web_base_url = yt.base_url(), .default_timeout = 600s});
  // Its own 200 ms limit wins over the client's 600 s default.
  vexo::http::Request own{.url = yt.base_url() + "/watch?v=stalled0001", .timeout = 200ms};
  EXPECT_EQ(outcome_of([&] { patient.request(own); }).type, "HttpTimeoutError");

  // The 4096 bytes of padding push the watch page past the 1024-byte cap.
  TranscriptClient capped({.web_base_url = yt.base_url(), .max_reply_bytes = 1024});
  Outcome o = outcome_of([&] { capped.list(kId); });
  EXPECT_EQ(o.type, "YouTubeRequestFailed");
  EXPECT_EQ(o.cause_type, "HttpTooLargeError");
}

TEST(TranscriptClientTest, TalksThroughTheProxyWithADomainConsentCookie) {
  FakeYouTube proxy;  // answers absolute-form requests as a forward proxy would
  Video video = three_tracks();
  video.page = FakeYouTube::Page::kConsent;
  // The host equals web_base_url's, so the host check passes; fmt=srv3 is removed before the
  // request.
  video.tracks[3].url = "http://www.youtube.test/api/timedtext?v=vid00000001&lang=de&fmt=srv3";
  proxy.add_video(kId, video);
  // The web host does not resolve: every byte must go through the proxy.
  TranscriptClient client({.web_base_url = "http://www.youtube.test", .proxy = proxy.base_url()});
  EXPECT_EQ(client.fetch(kId, {"de"}).snippets.size(), 3u);
  auto seen = proxy.seen();
  // Two watch GETs (consent), the player POST and the timed text.
  ASSERT_EQ(seen.size(), 4u);
  // Through a proxy the request line carries the absolute URL, which the fake records as the path.
  EXPECT_EQ(seen[0].path, "http://www.youtube.test/watch");
  // The consent cookie is set for the whole domain, the timed-text request included.
  EXPECT_NE(seen[3].cookie.find("CONSENT=YES+"), std::string::npos);
}

TEST(TimedTextTest, ParsesTextThroughTheUnescapeAndTagPipeline) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> texts;
    std::vector<double> durations = {};
  } cases[] = {
      {"sample", FakeYouTube::kSampleTimedText,
       {"Hey, this is just a test", "this is not the original transcript",
        "just something shorter, I made up for testing"}},
      {"double-escaped", R"(<transcript><text start="1" dur="2">it&amp;#39;s &amp;amp; &lt;b&gt;bold&lt;/b&gt;</text></transcript>)",
       {"it's & bold"}},
      {"whitespace kept, dur defaults to 0", "<transcript><text start=\"1\"> </text></transcript>", {" "}, {0.0}},
      {"unclosed tag kept", "<transcript><text start=\"1\" dur=\"1\">a &lt; b</text></transcript>", {"a < b"}},
      {"HTML 5 names", "<transcript><text start=\"0\" dur=\"1\">caf&amp;eacute; &amp;hellip;</text></transcript>",
       {"caf\u00e9 \u2026"}},
  };
  for (const auto& c : cases) {
    std::vector<Snippet> snippets = parse_timed_text(c.xml, "v", "w");
    std::vector<std::string> texts;
    for (const auto& s : snippets) texts.push_back(s.text);
    EXPECT_EQ(texts, c.texts) << c.name;
    // Only the listed durations are compared; cases without any skip this check.
    for (std::size_t i = 0; i < c.durations.size() && i < snippets.size(); ++i) {
      EXPECT_EQ(snippets[i].duration, c.durations[i]) << c.name;
    }
  }
}

TEST(TimedTextTest, RefusesDoctypesAndBadDocuments) {
  // Cases in order: a DOCTYPE declaring nested entities, an empty body, an unclosed root, a
  // missing start, a non-numeric start, and a dur with a unit suffix.
  const char* bad[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;\">]>"
      "<transcript><text start=\"0\">&lol2;</text></transcript>",
      "",
      "<transcript><text start=\"0\">a</text>",
      "<transcript><text>no start</text></transcript>",
      "<transcript><text start=\"one\">a</text></transcript>",
      "<transcript><text start=\"1\" dur=\"2s\">a</text></transcript>",
  };
  for (const char* xml : bad) {
    EXPECT_THROW(parse_timed_text(xml, "v", "w"), TimedTextParseError) << xml;
  }
}

}  // namespace
}  // namespace vexo::youtube
