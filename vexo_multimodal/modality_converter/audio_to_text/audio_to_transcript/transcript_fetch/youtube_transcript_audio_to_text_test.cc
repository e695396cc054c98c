#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/imports.h"
#include "support/http/http.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "testing/youtube_fake.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch.h"

namespace vexo_multimodal::modality_converter {
namespace {

using namespace std::chrono_literals;
using vexo::Value;
using vexo::testing::FakeYouTube;
using Track = FakeYouTube::Track;
using Video = FakeYouTube::Video;
namespace ex = vexo_multimodal::exceptions;

constexpr const char* kId = "dQw4w9WgXcQ";

std::vector<vexo_core::AudioTranscript> run(FetchBasedYouTubeAudioToText& fetcher, Value source) {
  return vexo_core::run_blocking(fetcher.convert(std::move(source)));
}

FetchBasedYouTubeAudioToText::Options against(const FakeYouTube& yt,
                                              FetchBasedYouTubeAudioToText::Options o = {}) {
  o.platform.web_base_url = yt.base_url();
  return o;
}

// What an error raised by `call` looks like.
struct Failure {
  std::string type;
  std::string message;
  vexo::Map debug_info;
  bool has_cause = false;
};
Failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const vexo_core::BaseError& e) {
    return {e.type_name(), e.message(), e.debug_info, static_cast<bool>(e.cause())};
  } catch (const vexo_core::Exception& e) {
    return {e.type_name(), e.message(), {}, static_cast<bool>(e.cause())};
  }
  return {"no failure", "", {}, false};
}

std::string text_of(const vexo::Map& map, const char* key) {
  const Value* v = map.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

// ------------------------------------------------------------- construction --


// The fetcher is part of the audio extra; a build without it can only test
// the refusal.
#define SKIP_WITHOUT_AUDIO_EXTRA() \
  if (!VEXO_WITH_AUDIO) GTEST_SKIP() << "built without the audio extra (-DVEXO_WITH_AUDIO=OFF)"

TEST(FetchBasedYouTubeSettingsTest, ValidatesEachSettingInOrder) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    vexo::Kwargs kwargs;
    std::string parameter;  // empty: accepted
  } cases[] = {
      {"bare text", {{"preferred_lang_ids", Value("en")}}, "preferred_lang_ids"},
      {"mapping", {{"preferred_lang_ids", Value(vexo::Map{{"en", Value(1)}})}}, "preferred_lang_ids"},
      {"number entry", {{"preferred_lang_ids", Value(vexo::List{Value("en"), Value(1)})}}, "preferred_lang_ids"},
      {"empty entry", {{"preferred_lang_ids", Value(vexo::List{Value("")})}}, "preferred_lang_ids"},
      {"blank entry", {{"preferred_lang_ids", Value(vexo::List{Value(" \t\n")})}}, "preferred_lang_ids"},
      {"empty proxy", {{"proxy", Value("")}}, "proxy"},
      {"space in proxy", {{"proxy", Value("http://pro xy:3128")}}, "proxy"},
      {"ftp proxy", {{"proxy", Value("ftp://proxy:21")}}, "proxy"},
      {"no scheme", {{"proxy", Value("proxy:3128")}}, "proxy"},
      {"no host", {{"proxy", Value("http://:3128")}}, "proxy"},
      {"port too big", {{"proxy", Value("http://proxy:65536")}}, "proxy"},
      {"letters in port", {{"proxy", Value("http://proxy:31a8")}}, "proxy"},
      {"unbalanced bracket", {{"proxy", Value("http://[::1:3128")}}, "proxy"},
      {"proxy not text", {{"proxy", Value(3128)}}, "proxy"},
      {"capital scheme", {{"proxy", Value("HTTP://proxy:3128")}}, ""},
      {"user and password", {{"proxy", Value("https://user:pw@proxy:3128")}}, ""},
      {"socks5h", {{"proxy", Value("socks5h://proxy:1080")}}, ""},
      {"empty port", {{"proxy", Value("http://proxy:")}}, ""},
      // Any count of ASCII digits for a value from 0 to 65535.
      {"leading zeros", {{"proxy", Value("http://h:065535")}}, ""},
      {"many leading zeros", {{"proxy", Value("http://h:00000000000000000000080")}}, ""},
      {"port zero", {{"proxy", Value("http://h:0")}}, ""},
      {"zeros before a big port", {{"proxy", Value("http://h:0065536")}}, "proxy"},
      {"port past the int range", {{"proxy", Value("http://h:99999999999999999999")}}, "proxy"},
      {"IPv6 host, zero-led port", {{"proxy", Value("http://[::1]:03128")}}, ""},
      {"timeout true", {{"timeout", Value(true)}}, "timeout"},
      {"timeout zero", {{"timeout", Value(0)}}, "timeout"},
      {"timeout negative", {{"timeout", Value(-1.5)}}, "timeout"},
      {"timeout NaN", {{"timeout", Value(nan)}}, "timeout"},
      {"timeout infinite", {{"timeout", Value(inf)}}, "timeout"},
      {"timeout numeral", {{"timeout", Value("30")}}, "timeout"},
      // Any finite length is taken; the client's limit saturates at a century.
      {"timeout 9.3e15 s", {{"timeout", Value(9.3e15)}}, ""},
      {"timeout 1e300 s", {{"timeout", Value(1e300)}}, ""},
      // The first failing setting reports: languages, then proxy, then time-out.
      {"languages before proxy", {{"proxy", Value("")}, {"preferred_lang_ids", Value("en")}}, "preferred_lang_ids"},
      {"proxy before timeout", {{"timeout", Value(0)}, {"proxy", Value("ftp://p")}}, "proxy"},
  };
  for (const auto& c : cases) {
    Failure f = failure_of([&] { FetchBasedYouTubeAudioToText::from_kwargs(c.kwargs); });
    if (c.parameter.empty()) {
      EXPECT_EQ(f.type, "no failure") << c.name;
      continue;
    }
    EXPECT_EQ(f.type, "ComponentConfigError") << c.name;
    EXPECT_EQ(text_of(f.debug_info, "parameter"), c.parameter) << c.name;
    EXPECT_EQ(text_of(f.debug_info, "component"), "FetchBasedYouTubeAudioToText") << c.name;
    EXPECT_EQ(text_of(f.debug_info, "stage"), "configure") << c.name;
    EXPECT_FALSE(f.has_cause) << c.name;
  }
  Failure timeout = failure_of([] { FetchBasedYouTubeAudioToText({.timeout = 0}); });
  EXPECT_EQ(timeout.message,
            "FetchBasedYouTubeAudioToText needs a valid timeout. Pass a positive number of seconds, "
            "for example 30.");
  EXPECT_EQ(failure_of([] { FetchBasedYouTubeAudioToText::from_kwargs({{"langs", Value(1)}}); }).type,
            "TypeError");
}

TEST(FetchBasedYouTubeSettingsTest, StoresNormalisedSettings) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FetchBasedYouTubeAudioToText defaults;
  EXPECT_EQ(defaults.preferred_lang_ids(), (std::vector<std::string>{"id", "en"}));
  EXPECT_FALSE(defaults.allow_non_preferred_lang_ids());
  EXPECT_FALSE(defaults.allow_auto_generated_transcripts());
  EXPECT_EQ(defaults.proxy(), std::nullopt);
  EXPECT_EQ(defaults.timeout(), 30.0);
  EXPECT_EQ(defaults.transcript_client().options().default_timeout, 30s);

  auto empty = FetchBasedYouTubeAudioToText::from_kwargs({{"preferred_lang_ids", Value(vexo::List{})}});
  EXPECT_EQ(empty->preferred_lang_ids(), (std::vector<std::string>{"id", "en"}));

  auto custom = FetchBasedYouTubeAudioToText::from_kwargs(
      {{"preferred_lang_ids", Value(vexo::List{Value(" en "), Value("de"), Value("de")})},
       {"allow_auto_generated_transcripts", Value(true)},
       {"proxy", Value("HTTP://proxy:3128")},
       {"timeout", Value(30)}});
  EXPECT_EQ(custom->preferred_lang_ids(), (std::vector<std::string>{" en ", "de", "de"}));
  EXPECT_TRUE(custom->allow_auto_generated_transcripts());
  EXPECT_EQ(custom->proxy(), "HTTP://proxy:3128");
  EXPECT_EQ(custom->transcript_client().options().proxy, "HTTP://proxy:3128");
  EXPECT_EQ(custom->timeout(), 30.0);
  EXPECT_EQ(FetchBasedYouTubeAudioToText({.timeout = 0.25}).timeout(), 0.25);

  std::vector<std::string> names;
  for (const auto& p : FetchBasedYouTubeAudioToText::init_spec().params()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"preferred_lang_ids", "allow_non_preferred_lang_ids",
                                             "allow_auto_generated_transcripts", "proxy", "timeout"}));
}

TEST(FetchBasedYouTubeSettingsTest, MissingClientIsReportedAfterTheSettings) {
  vexo_core::ScopedUnavailablePackagesForTesting off({"youtube"});
  EXPECT_EQ(failure_of([] { FetchBasedYouTubeAudioToText({.timeout = -1}); }).type,
            "ComponentConfigError");
  Failure f = failure_of([] { FetchBasedYouTubeAudioToText(); });
  EXPECT_EQ(f.type, "MediaBackendUnavailableError");
  EXPECT_NE(f.message.find("YouTube transcript"), std::string::npos);
  EXPECT_FALSE(f.has_cause);
}

// ------------------------------------------------------------------ sources --

TEST(FetchBasedYouTubeSourceTest, RecognisesVideoUrlsByHostAndPattern) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FakeYouTube yt;
  yt.add_video(kId, {.tracks = {{.code = "en", .name = "English"}}});
  FetchBasedYouTubeAudioToText fetcher(against(yt, {.preferred_lang_ids = {{"en"}}}));
  struct Case {
    const char* source;
    bool ok;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://m.youtube.com/watch?feature=share&v=dQw4w9WgXcQ", true},  // v not first
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", true},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=3", true},
      {"youtu.be/dQw4w9WgXcQ", true},  // no scheme
      {"https://WWW.YouTube.COM/watch?v=dQw4w9WgXcQ", true},
      {"https://youtu.be/dQw4w9WgXcQX", true},  // a 12-character run: its first 11
      {"  https://youtu.be/dQw4w9WgXcQ\n", true},
      // A port passes the host test, but no pattern reads past it.
      {"http://youtube.com:8080/watch?v=dQw4w9WgXcQ", false},
      {"https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ", false},
      {"https://notyoutube.com/watch?v=dQw4w9WgXcQ", false},
      {"https://www.youtu.be/dQw4w9WgXcQ", false},
      {"https://youtube.com./watch?v=dQw4w9WgXcQ", false},
      {"ftp://youtube.com/watch?v=dQw4w9WgXcQ", false},
      {"https://example.org/?u=https://youtu.be/dQw4w9WgXcQ", false},
      {"https://www.youtube.com/playlist?list=PL123", false},
      {"https://[youtube.com/watch?v=dQw4w9WgXcQ", false},
  };
  EXPECT_TRUE(_is_youtube_url("http://user@youtube.com:8080/watch?v=dQw4w9WgXcQ"));
  EXPECT_TRUE(_is_youtube_url("https://a.b.youtubekids.com/x"));
  EXPECT_FALSE(_is_youtube_url("https://youtubekids.com.evil/x"));
  for (const auto& c : cases) {
    yt.clear_seen();
    Failure f = failure_of([&] { run(fetcher, Value(c.source)); });
    if (c.ok) {
      EXPECT_EQ(f.type, "no failure") << c.source;
      EXPECT_EQ(yt.seen().at(0).query, std::string("v=") + kId) << c.source;
    } else {
      EXPECT_EQ(f.type, "MediaInputInvalidError") << c.source;
      EXPECT_NE(f.message.find(detail::youtube_transcript::VALID_YOUTUBE_URL), std::string::npos);
      EXPECT_TRUE(yt.seen().empty()) << c.source;
    }
  }
}

TEST(FetchBasedYouTubeSourceTest, RefusesBytesFilesAndOtherValuesBeforeAnyRequest) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FakeYouTube yt;
  FetchBasedYouTubeAudioToText fetcher(against(yt));
  vexo::testing::TempDir dir;
  std::string file = dir.write("talk.mp3", "ID3");
  // A relative name that is both an existing file and a video URL is a path.
  std::filesystem::create_directory(dir.path() + "/youtu.be");
  dir.write("youtu.be/dQw4w9WgXcQ", "ID3");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Failure url_named = failure_of([&] { run(fetcher, Value("youtu.be/dQw4w9WgXcQ")); });
  std::filesystem::current_path(previous);
  EXPECT_EQ(url_named.type, "MediaInputUnsupportedError");

  Failure bytes = failure_of([&] { run(fetcher, Value(vexo::Bytes("abc"))); });
  EXPECT_EQ(bytes.type, "MediaInputUnsupportedError");
  EXPECT_EQ(bytes.debug_info.find("size_bytes")->as_int(), 3);
  EXPECT_EQ(failure_of([&] { run(fetcher, Value(file)); }).type, "MediaInputUnsupportedError");
  EXPECT_EQ(failure_of([&] { run(fetcher, Value(dir.path())); }).type, "MediaInputInvalidError");
  for (Value bad : {Value(vexo::Bytes()), Value("   "), Value(42)}) {
    Failure f = failure_of([&] { run(fetcher, bad); });
    EXPECT_EQ(f.type, "MediaInputInvalidError");
    EXPECT_NE(f.message.find(detail::youtube_transcript::VALID_YOUTUBE_URL), std::string::npos);
  }
  EXPECT_TRUE(yt.seen().empty());
}

// --------------------------------------------------------- language choice --

TEST(FetchBasedYouTubeLanguageTest, ChoosesByPreferenceAndPermission) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  auto manual = [](const char* code) { return Track{.code = code, .name = code}; };
  auto asr = [](const char* code) { return Track{.code = code, .name = code, .generated = true}; };
  struct Case {
    const char* name;
    std::vector<Track> tracks;
    std::vector<std::string> preferred;
    bool non_preferred, generated;
    std::string chosen;  // empty: no transcript matches
  } cases[] = {
      {"preference order, not listing order", {manual("en"), manual("id")}, {}, false, false, "id"},
      {"generated in a preferred language", {manual("fr"), asr("en")}, {}, false, true, "en"},
      {"manual in any language first", {manual("fr"), asr("en")}, {}, true, true, "fr"},
      {"generated needs its flag", {asr("de")}, {}, false, true, ""},
      {"any generated with both flags", {asr("de")}, {}, true, true, "de"},
      {"non-preferred alone allows no generated", {asr("en")}, {}, true, false, ""},
      {"codes compare exactly", {manual("en-GB"), manual("EN")}, {"en"}, false, false, ""},
  };
  for (const auto& c : cases) {
    FakeYouTube yt;
    yt.add_video(kId, {.tracks = c.tracks});
    FetchBasedYouTubeAudioToText::Options o{.allow_non_preferred_lang_ids = c.non_preferred,
                                            .allow_auto_generated_transcripts = c.generated};
    if (!c.preferred.empty()) o.preferred_lang_ids = c.preferred;
    FetchBasedYouTubeAudioToText fetcher(against(yt, o));
    if (c.chosen.empty()) {
      Failure f = failure_of([&] { run(fetcher, Value("https://youtu.be/dQw4w9WgXcQ")); });
      EXPECT_EQ(f.type, "MediaOperationFailedError") << c.name;
      EXPECT_NE(f.message.find("no transcript matches the configured languages"), std::string::npos);
      continue;
    }
    auto segments = run(fetcher, Value("https://youtu.be/dQw4w9WgXcQ"));
    ASSERT_EQ(segments.size(), 3u) << c.name;
    EXPECT_EQ(segments[0].lang_id, c.chosen) << c.name;
  }
}

TEST(FetchBasedYouTubeLanguageTest, SegmentsAddStartAndDuration) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FakeYouTube yt;
  yt.add_video(kId, {.tracks = {{.code = "id", .name = "Indonesia",
                                 .xml = "<transcript><text start=\"1.5\" dur=\"2.25\">it&amp;#39;s</text></transcript>"}}});
  yt.add_video("emptyvideo1", {.tracks = {{.code = "id", .name = "Indonesia", .xml = "<transcript/>"}}});
  FetchBasedYouTubeAudioToText fetcher(against(yt));
  auto segments = run(fetcher, Value("https://youtu.be/dQw4w9WgXcQ"));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "it's");  // double-escaped by the platform
  EXPECT_EQ(segments[0].start_time, 1.5);
  EXPECT_EQ(segments[0].end_time, 3.75);
  EXPECT_EQ(segments[0].lang_id, "id");
  EXPECT_TRUE(run(fetcher, Value("https://youtu.be/emptyvideo1")).empty());
}

// -------------------------------------------------------------- translation --

TEST(FetchBasedYouTubeFailureTest, PlatformFailuresBecomeLibraryErrors) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  using Page = FakeYouTube::Page;
  auto video = [](std::function<void(Video&)> change) {
    Video v{.tracks = {{.code = "id", .name = "Indonesia"}}};
    change(v);
    return v;
  };
  struct Case {
    const char* name;
    Video video;
    std::string type;
    std::string error_type;
    long status = 0;
  } cases[] = {
      {"time-out", video([](Video& v) { v.stall_watch = true; }), "MediaSourceReadTimeoutError",
       "HttpTimeoutError"},
      {"no API key", video([](Video& v) { v.page = Page::kNoKey; }), "MediaResultOperationError",
       "YouTubeDataUnparsable"},
      {"consent stuck", video([](Video& v) { v.page = Page::kConsentStuck; }),
       "MediaResultOperationError", "FailedToCreateConsentCookie"},
      {"timed text not XML", video([](Video& v) { v.tracks[0].xml = "<<<"; }),
       "MediaResultOperationError", "TimedTextParseError"},
      {"unavailable", video([](Video& v) {
         v.playability = FakeYouTube::playability("ERROR", "This video is unavailable");
       }),
       "MediaSourceNotFoundError", "VideoUnavailable"},
      {"captions disabled", video([](Video& v) { v.captions = false; }), "MediaOperationFailedError",
       "TranscriptsDisabled"},
      {"age restricted", video([](Video& v) {
         v.playability = FakeYouTube::playability("LOGIN_REQUIRED",
                                                  "This video may be inappropriate for some users.");
       }),
       "MediaSourceAccessDeniedError", "AgeRestricted"},
      {"unplayable", video([](Video& v) { v.playability = FakeYouTube::playability("UNPLAYABLE", "Gone"); }),
       "MediaSourceAccessDeniedError", "VideoUnplayable"},
      {"watch 404", video([](Video& v) { v.watch_status = 404; }), "MediaSourceReadError",
       "YouTubeRequestFailed", 404},
      {"player 429", video([](Video& v) { v.player_status = 429; }), "MediaSourceReadError",
       "IpBlocked", 429},
      {"captcha", video([](Video& v) { v.page = Page::kCaptcha; }), "MediaSourceReadError", "IpBlocked",
       429},
      {"bot check", video([](Video& v) {
         v.playability =
             FakeYouTube::playability("LOGIN_REQUIRED", "Sign in to confirm you\u2019re not a bot");
       }),
       "MediaSourceReadError", "RequestBlocked"},
      {"proof-of-origin token", video([](Video& v) { v.tracks[0].needs_po_token = true; }),
       "MediaSourceReadError", "PoTokenRequired"},
  };
  for (auto& c : cases) {
    FakeYouTube yt;
    yt.add_video(kId, c.video);
    // Only the stalled page is meant to run into the limit; a busy machine
    // must not turn the others' prompt answers into time-outs.
    const bool stalls = c.video.stall_watch;
    FetchBasedYouTubeAudioToText fetcher(against(yt, {.timeout = stalls ? 0.3 : 30.0}));
    Failure f = failure_of([&] { run(fetcher, Value("https://youtu.be/dQw4w9WgXcQ")); });
    EXPECT_EQ(f.type, c.type) << c.name;
    EXPECT_FALSE(f.has_cause) << c.name;
    EXPECT_EQ(text_of(f.debug_info, "error_type"), c.error_type) << c.name;
    const Value* status = f.debug_info.find("status_code");
    EXPECT_EQ(status != nullptr ? status->as_int() : 0, c.status) << c.name;
    EXPECT_EQ(text_of(f.debug_info, "modality"), "audio") << c.name;
    // Nothing of the platform's own text reaches the error.
    EXPECT_EQ(f.message.find("Could not retrieve"), std::string::npos) << c.name;
  }
}

// A transport failure that is also a bad value.
class HttpValueError : public vexo::http::HttpRequestError, public vexo_core::ValueError {
 public:
  HttpValueError() : vexo::http::HttpRequestError("secret detail") {}
  std::string type_name() const override { return "HttpValueError"; }
};

TEST(FetchBasedYouTubeFailureTest, TranslationReadsTheCauseStatusAndKindOnly) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FetchBasedYouTubeAudioToText fetcher;
  auto translate = [&](std::exception_ptr e) {
    return failure_of([&] { std::rethrow_exception(fetcher._translate_fetch_error(e, "a b")); });
  };
  auto with_cause = [](auto error, std::exception_ptr cause) {
    error.set_cause(std::move(cause));
    return std::make_exception_ptr(error);
  };
  auto status = [](long s) { return std::make_exception_ptr(vexo::http::HttpStatusError(s)); };

  Failure blocked = translate(with_cause(vexo::youtube::IpBlocked("v", "w", "secret detail"), status(403)));
  EXPECT_EQ(blocked.type, "MediaSourceReadError");
  EXPECT_EQ(blocked.debug_info.find("status_code")->as_int(), 429);
  EXPECT_NE(blocked.message.find("https://www.youtube.com/watch?v=a%20b"), std::string::npos);

  Failure not_found = translate(
      with_cause(vexo::youtube::NoTranscriptFound("v", "w", {"en"}, {}), status(404)));
  EXPECT_EQ(not_found.type, "MediaOperationFailedError");
  EXPECT_EQ(not_found.debug_info.find("status_code")->as_int(), 404);
  EXPECT_NE(not_found.message.find("no transcript is available in the selected language"),
            std::string::npos);

  Failure shape = translate(std::make_exception_ptr(vexo_core::KeyError("secret detail")));
  EXPECT_EQ(shape.type, "MediaResultOperationError");
  EXPECT_EQ(shape.debug_info.find("status_code"), nullptr);
  // Every look-up, type or value failure that is no HTTP failure is a reply of
  // the wrong shape, and the listing and fetching guards catch exactly those.
  struct Kind {
    const char* name;
    std::exception_ptr error;
    std::string type;
  } kinds[] = {
      {"KeyError", std::make_exception_ptr(vexo_core::KeyError("k")), "MediaResultOperationError"},
      {"IndexError", std::make_exception_ptr(vexo_core::IndexError("i")), "MediaResultOperationError"},
      {"LookupError", std::make_exception_ptr(vexo_core::LookupError("l")), "MediaResultOperationError"},
      {"TypeError", std::make_exception_ptr(vexo_core::TypeError("t")), "MediaResultOperationError"},
      {"ValueError", std::make_exception_ptr(vexo_core::ValueError("v")), "MediaResultOperationError"},
      {"RuntimeError", std::make_exception_ptr(vexo_core::RuntimeError("r")), "MediaSourceReadError"},
  };
  for (const Kind& k : kinds) {
    EXPECT_EQ(translate(k.error).type, k.type) << k.name;
    EXPECT_EQ(detail::youtube_transcript::is_response_shape_error(*vexo_core::std_exception(k.error)),
              k.type == "MediaResultOperationError")
        << k.name;
  }
  EXPECT_EQ(translate(std::make_exception_ptr(HttpValueError())).type, "MediaSourceReadError");
  EXPECT_EQ(translate(std::make_exception_ptr(vexo::youtube::NotTranslatable("v", "w", "x"))).type,
            "MediaSourceReadError");
  for (const Failure& f : {blocked, not_found, shape}) {
    EXPECT_EQ(f.message.find("secret detail"), std::string::npos);
    for (const auto& [key, value] : f.debug_info) {
      EXPECT_FALSE(value.is_string() && value.as_string().find("secret") != std::string::npos) << key;
    }
  }
}

TEST(FetchBasedYouTubeProxyTest, TalksThroughTheProxyAndNeverLogsIt) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FakeYouTube proxy;  // a forward proxy in front of an unresolvable web host
  Video video{.tracks = {{.code = "id", .name = "Indonesia",
                          .url = "http://www.youtube.test/api/timedtext?v=dQw4w9WgXcQ&lang=id"}}};
  proxy.add_video(kId, video);
  const std::string proxy_url = "http://user:s3cr3t-pw@127.0.0.1:" + std::to_string(proxy.server().port());
  FetchBasedYouTubeAudioToText::Options options{.proxy = proxy_url};
  options.platform.web_base_url = "http://www.youtube.test";
  FetchBasedYouTubeAudioToText fetcher(options);
  vexo_testing::ScopedLogCapture capture(fetcher.logger());
  EXPECT_EQ(run(fetcher, Value("https://www.youtube.com/watch?v=dQw4w9WgXcQ")).size(), 3u);
  EXPECT_EQ(proxy.seen().at(0).path, "http://www.youtube.test/watch");
  const auto lines = capture.handler().lines();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("dQw4w9WgXcQ?"), std::string::npos) << line;
  }
  // The source is logged as its scheme and host only.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG:FetchBasedYouTubeAudioToText:Converting YouTube source: https://www.youtube.com"),
            lines.end());
}

// ------------------------------------------------------------------ surface --

class BareFetcher : public TranscriptFetchAudioToTranscript {
 public:
  BareFetcher() : TranscriptFetchAudioToTranscript("BareFetcher") {}
};

TEST(FetchBasedYouTubeSurfaceTest, TheFetchLayerAddsNothing) {
  BareFetcher bare;
  EXPECT_EQ(failure_of([&] { vexo_core::run_blocking(bare.convert(Value("https://youtu.be/x"))); }).type,
            "NotImplementedError");
}

TEST(FetchBasedYouTubeSurfaceTest, OldNamesAreTheSameClass) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  static_assert(std::is_same_v<TranscriptFetchBasedYouTubeAudioToText, FetchBasedYouTubeAudioToText>);
  static_assert(std::is_same_v<YouTubeTranscriptAudioToText, FetchBasedYouTubeAudioToText>);
  static_assert(std::is_base_of_v<TranscriptFetchAudioToTranscript, FetchBasedYouTubeAudioToText>);
  static_assert(std::is_base_of_v<BaseAudioToTranscript, TranscriptFetchAudioToTranscript>);
  YouTubeTranscriptAudioToText old;
  EXPECT_EQ(old.valid_input_hint(), detail::youtube_transcript::VALID_YOUTUBE_URL);
  EXPECT_EQ(old.empty_bytes_hint(), detail::youtube_transcript::VALID_YOUTUBE_URL);
}

TEST(FetchBasedYouTubeConcurrencyTest, ConversionLeavesTheEventLoopFree) {
  SKIP_WITHOUT_AUDIO_EXTRA();
  FakeYouTube yt;
  Video slow{.tracks = {{.code = "id", .name = "Indonesia"}}, .stall_watch = true};
  yt.add_video(kId, slow);
  FetchBasedYouTubeAudioToText fetcher(against(yt, {.timeout = 0.5}));
  asio::io_context loop;
  int ticks = 0;
  bool done = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        try {
          co_await fetcher.convert(Value("https://youtu.be/dQw4w9WgXcQ"));
        } catch (const ex::MediaSourceReadTimeoutError&) {
        }
        done = true;
      },
      asio::detached);
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(loop);
        while (!done) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(done);
  EXPECT_GT(ticks, 5);  // the loop kept running while the request waited
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
