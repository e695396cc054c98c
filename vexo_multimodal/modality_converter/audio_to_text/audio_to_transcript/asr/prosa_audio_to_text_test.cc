/*
 * Tests drive the Prosa engine against FakeProsa, a local HTTP server that records each submit
 * body, poll target, poll time and x-api-key header, and answers with replies the test can swap.
 * ProsaEngineTest gives every engine a clock that reads prosa_.now and a sleep that only advances
 * it, so polling finishes at once and poll times are exact. Probe makes the protected steps
 * callable, so URL checks, duration checks, single polls and result parsing can be tested without
 * a whole conversion. The remaining tests go through convert() and check request bodies, error
 * messages and types, that refused sources never reach the server, and that captured logs hold
 * neither the key nor the file name.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/value/value_json.h"
#include "testing/audio_fixtures.h"
#include "testing/cloud_fakes.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

using ::testing::HasSubstr;
using vexo::Value;
using vexo::testing::run;
using vexo_core::AudioTranscript;

// A distinctive key value, so header checks can compare it exactly and the log test can search
// every captured line for it.
constexpr const char* kKey = "prosa-key-SECRET";

// Exposes the protected steps.
class Probe : public ASRBasedProsaAudioToText {
 public:
  // Goes through the protected constructor that takes a class name; the using declarations below
  // make the protected steps public.
  explicit Probe(Options o) : ASRBasedProsaAudioToText("Probe", std::move(o)) {}
  using ASRBasedProsaAudioToText::_check_inline_duration;
  using ASRBasedProsaAudioToText::_is_valid_url;
  using ASRBasedProsaAudioToText::_query_stt_result;
  using ASRBasedProsaAudioToText::_result_to_audio_transcript;
};

// One canned HTTP answer; answer() adds a Location header only when the status is 302.
struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
};

// The job API: POST <base> submits, GET <base>/<id> polls.
class FakeProsa {
 public:
  // The handlers take mutex_ because the HTTP server runs them on its own threads while the test
  // thread drives the engine.
  FakeProsa()
      : server_([this](httplib::Server& s) {
          // Each submit records the raw body and the key header, then answers with whatever
          // submit_reply holds at that moment.
          s.Post("/v2/speech/stt", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            submits.push_back(req.body);
            keys.push_back(req.get_header_value("x-api-key"));
            answer(res, submit_reply);
          });
          // The pattern accepts any job id after the base path; recording req.target keeps it
          // undecoded, so a test can check that "../x y" arrived as "..%2Fx%20y".
          s.Get(R"(/v2/speech/stt/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            poll_targets.push_back(req.target);
            // Records the test clock at each poll, which is how the timeout test shows polls at 0,
            // 5 and 10 seconds.
            poll_times.push_back(now);
            keys.push_back(req.get_header_value("x-api-key"));
            answer(res, poll_reply);
          });
          // Counts requests that followed the 302 reply's Location; the submit test expects this
          // to stay at 0.
          s.Get("/elsewhere", [this](const httplib::Request&, httplib::Response&) { ++redirected; });
        }) {}
  // Handed to the engine as base_url: submits are posted to this path and polls are GETs of this
  // path plus "/" and the job id.
  std::string base() const { return server_.base_url() + "/v2/speech/stt"; }

  static void answer(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    if (r.status == 302) res.set_header("Location", "/elsewhere");
    res.set_content(r.body, r.type);
  }

  std::mutex mutex_;
  // The defaults make a plain conversion succeed: job "job-1", then a complete poll with one
  // segment "halo" from 0.5 to 1.25.
  Reply submit_reply{201, "application/json", R"({"job_id":"job-1","status":"created"})"};
  Reply poll_reply{200, "application/json",
                   R"({"status":"complete","result":{"data":[{"channel":0,"time_start":0.5,"time_end":1.25,"transcript":"halo"}]}})"};
  std::vector<std::string> submits, keys, poll_targets;
  std::vector<double> poll_times;
  std::atomic<int> redirected{0};
  // Starts at 0 and only moves when the engine sleeps through the fake sleep in Options().
  double now = 0;  // the test clock, read by the engine and the fake

 private:
  vexo::testing::HttpServer server_;
};

// The frame count is seconds × 8000 at 8000 Hz, so wav(56) holds 448000 frames and measures 56
// seconds, one over the inline limit.
vexo::Bytes wav(double seconds) {
  return vexo_testing::make_audio({.sample_rate = 8000, .frames = static_cast<long>(seconds * 8000)});
}

class ProsaEngineTest : public ::testing::Test {
 protected:
  // The sleep turns the pause into seconds and adds it to prosa_.now without waiting: a 5000 ms
  // pause at now 0 leaves now at 5.0.
  ProsaAudioToTextOptions Options(Value key = Value(kKey)) {
    return {.api_key = std::move(key),
            .base_url = prosa_.base(),
            .timing = {.clock = [this] { return prosa_.now; },
                       .sleep = [this](std::chrono::milliseconds pause) -> asio::awaitable<void> {
                         prosa_.now += static_cast<double>(pause.count()) / 1000.0;
                         co_return;
                       }}};
  }
  // Returns the exception thrown by convert(); if none is thrown it records a test failure and
  // returns nullptr.
  std::exception_ptr Failure(ASRBasedProsaAudioToText& engine, Value source) {
    try {
      run(engine.convert(std::move(source)));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
  }
  // Only vexo_core::Exception is caught here, so any other exception type escapes the test as an
  // error.
  static std::string Message(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const vexo_core::Exception& error) {
      return error.message();
    }
  }

  FakeProsa prosa_;
  vexo::testing::TempDir dir_;
};

TEST_F(ProsaEngineTest, SubmitsInlineAudioThenPollsTheJob) {
  ASRBasedProsaAudioToText engine(Options());
  const vexo::Bytes clip = wav(10);
  // Inline sources must all produce this same body: bytes and a file are encoded here, while
  // base64 text is sent unchanged.
  const std::string encoded = utils::encode_file_to_base64(clip);
  const std::string expected_body =
      R"({"config":{"model":"stt-general","wait":false,"auto_punctuation":true},"request":{"data":")" + encoded +
      R"("}})";

  // Bytes, a file (freshly encoded) and base64 text (sent as given).
  for (Value source : {Value(clip), Value(dir_.write("clip.wav", clip.data)), Value(encoded)}) {
    // Each of the three sources is one submit followed by one poll that answers complete at once.
    auto segments = run(engine.convert(source));
    EXPECT_EQ(segments, (BaseAudioToText::Segments{AudioTranscript{.text = "halo", .start_time = 0.5, .end_time = 1.25}}));
  }
  ASSERT_EQ(prosa_.submits.size(), 3u);
  for (const auto& body : prosa_.submits) EXPECT_EQ(body, expected_body);
  EXPECT_EQ(prosa_.poll_targets, std::vector<std::string>(3, "/v2/speech/stt/job-1"));
  // Six requests in all, three submits and three polls, and every one carries the key.
  EXPECT_EQ(prosa_.keys, std::vector<std::string>(6, kKey));

  // An https URL goes as a URI, not downloaded and not measured.
  prosa_.submit_reply.body = R"({"job_id":"../x y"})";
  // The URL is sent as a uri and never fetched; the odd job id is percent-encoded in the poll
  // path, so it stays a single segment under the base path.
  run(engine.convert(Value("https://media.example/long.mp3")));
  EXPECT_EQ(prosa_.submits.back(),
            R"({"config":{"model":"stt-general","wait":false,"auto_punctuation":true},"request":{"uri":"https://media.example/long.mp3"}})");
  EXPECT_EQ(prosa_.poll_targets.back(), "/v2/speech/stt/..%2Fx%20y");
}

TEST_F(ProsaEngineTest, PollsUntilMaxWaitTimeThenTimesOut) {
  prosa_.poll_reply.body = R"({"status":"processing"})";
  auto options = Options();
  options.max_wait_time = Value(std::int64_t{10});
  ASRBasedProsaAudioToText engine(std::move(options));
  auto failure = Failure(engine, Value(wav(1)));
  // Trace with interval 5 and max_wait_time 10: poll at 0, sleep to 5, poll, sleep to 10, poll,
  // and the job is still processing at the limit, so a timeout is thrown.
  EXPECT_EQ(prosa_.poll_times, (std::vector<double>{0, 5, 10}));
  EXPECT_EQ(Message(failure),
            "The audio transcription operation failed due to timeout: the Prosa job did not finish within "
            "max_wait_time (10 seconds). Try again later, or increase max_wait_time.");
  EXPECT_THROW(std::rethrow_exception(failure), exceptions::MediaOperationTimeoutError);
}

TEST_F(ProsaEngineTest, SubmitRepliesByStatusAndBody) {
  const std::string rejected = "The audio transcription operation failed: the transcription service rejected the "
                               "request. Check the audio and the converter's model, then try again.";
  const std::string invalid = "The audio transcription operation failed: the transcription service returned an "
                              "invalid response. Try again later.";
  const std::string refused = "The audio transcription operation failed: the transcription service did not accept "
                              "the request. Try again later.";
  const std::string key = "ASRBasedProsaAudioToText needs a valid api_key. Check the Prosa API key and try again.";
  // The table shows the submit rules: a 2xx JSON reply needs a non-empty string or non-zero job_id
  // inside an object; media types with parameters count as JSON; 401 and 403 become the key error
  // whatever the body; a 500 with JSON is "did not accept"; non-JSON replies or an unfollowed 302
  // are "invalid"; 404 is "rejected".
  struct Case {
    Reply reply;
    std::string message;  // "" accepted
  } cases[] = {
      {{201, "application/json", R"({"job_id":"a"})"}, ""},
      {{202, "application/vnd.prosa+json; charset=utf-8", R"({"job_id":7})"}, ""},
      {{200, "application/json", R"({"job_id":""})"}, refused},
      {{200, "application/json", R"({"job_id":0})"}, refused},
      {{200, "application/json", R"(["job_id"])"}, refused},
      {{500, "application/json", R"({"job_id":"a"})"}, refused},
      {{502, "text/html", "<html>Bad gateway</html>"}, invalid},
      {{200, "text/plain", R"({"job_id":"a"})"}, invalid},
      {{302, "text/plain", ""}, invalid},
      {{404, "application/json", "{}"}, rejected},
      {{401, "application/json", R"({"job_id":"a"})"}, key},
      {{403, "text/html", "no"}, key},
  };
  ASRBasedProsaAudioToText engine(Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    prosa_.submit_reply = c.reply;
    if (c.message.empty()) {
      EXPECT_NO_THROW(run(engine.convert(Value(wav(1)))));
    } else {
      EXPECT_EQ(Message(Failure(engine, Value(wav(1)))), c.message);
    }
  }
  // The 302 case was reported as an invalid response and never redirected.
  EXPECT_EQ(prosa_.redirected, 0);
}

TEST_F(ProsaEngineTest, PollRepliesTellFinishedFailedAndRunning) {
  Probe engine(Options());
  const std::string failed = "The audio transcription operation failed: the transcription job failed. Check the "
                             "audio, then try again.";
  const std::string malformed = "The audio transcription result is missing or has an unexpected format. Try again later.";
  const std::string unreadable = "The audio transcription operation failed: the transcription result could not be "
                                 "retrieved. Try again later.";
  // Failure statuses match regardless of case ("FAILED", "Canceled"), but only lowercase
  // "complete" finishes the job; "Complete", other text, a number or null all count as still
  // running; a 200 JSON reply with no status is malformed; a 404 or non-JSON reply cannot be read.
  struct Case {
    Reply reply;
    std::string outcome;  // "running", "complete" or the message
  } cases[] = {
      {{200, "application/json", R"({"status":"FAILED"})"}, failed},
      {{200, "application/json", R"({"status":"Canceled"})"}, failed},
      {{200, "application/json", R"({"status":"Complete"})"}, "running"},
      {{200, "application/json", R"({"status":"processing"})"}, "running"},
      {{200, "application/json", R"({"status":3})"}, "running"},
      {{200, "application/json", R"({"status":null})"}, "running"},
      {{200, "application/json", R"({"status":"complete"})"}, "complete"},
      {{200, "application/json", "{}"}, malformed},
      {{200, "application/json", "[]"}, malformed},
      {{404, "application/json", R"({"status":"complete"})"}, unreadable},
      {{200, "text/plain", R"({"status":"complete"})"}, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    prosa_.poll_reply = c.reply;
    try {
      // A null result means the job is still running; otherwise the whole complete reply comes
      // back.
      Value result = run(engine._query_stt_result(Value("j")));
      EXPECT_EQ(result.is_null() ? "running" : "complete", c.outcome);
    } catch (const vexo_core::Exception& e) {
      EXPECT_EQ(e.message(), c.outcome);
    }
  }
}

TEST_F(ProsaEngineTest, ResultItemsAreSortedAndRepeatedChannelsDropped) {
  Probe engine(Options());
  auto segments = [&](const char* data) {
    // Wraps an item list in {"result":{"data":…}}, the shape a complete poll reply carries.
    return engine._result_to_audio_transcript(vexo::parse_json(std::string(R"({"result":{"data":)") + data + "}}"));
  };
  auto seg = [](std::string text, double start, double end) {
    return AudioTranscript{.text = std::move(text), .start_time = start, .end_time = end};
  };
  using S = BaseAudioToText::Segments;
  // Identical channels: only the lowest stays; one word apart: both, lower first.
  EXPECT_EQ(segments(R"([{"channel":1,"time_start":0,"time_end":1,"transcript":"a"},
                         {"channel":0,"time_start":0,"time_end":1,"transcript":"a"}])"),
            (S{seg("a", 0, 1)}));
  EXPECT_EQ(segments(R"([{"channel":1,"time_start":0,"time_end":1,"transcript":"b"},
                         {"channel":0,"time_start":0,"time_end":1,"transcript":"a"}])"),
            (S{seg("a", 0, 1), seg("b", 0, 1)}));
  // Reverse time order, a missing channel first, missing end and text.
  EXPECT_EQ(segments(R"([{"channel":0,"time_start":5,"time_end":6,"transcript":"late"},
                         {"channel":0,"time_start":1,"time_end":2,"transcript":"early"},
                         {"time_start":9,"transcript":"none"}])"),
            (S{seg("none", 9, 0), seg("early", 1, 2), seg("late", 5, 6)}));
  // An item that has only time_start still becomes a segment: the text is empty and the end time
  // is 0.
  EXPECT_EQ(segments(R"([{"channel":0,"time_start":2}])"), (S{seg("", 2, 0)}));
  // An empty data list gives no segments rather than an error.
  EXPECT_TRUE(segments("[]").empty());

  // A missing or null result, or data that is null or an object, all give the same
  // MediaResultOperationError with this message.
  for (const char* shape : {R"({})", R"({"result":null})", R"({"result":{"data":{}}})", R"({"result":{"data":null}})"}) {
    try {
      engine._result_to_audio_transcript(vexo::parse_json(shape));
      ADD_FAILURE() << shape;
    } catch (const exceptions::MediaResultOperationError& e) {
      EXPECT_EQ(e.message(), "The audio transcription result is missing or has an unexpected format. Try again, "
                             "and contact the application owner if it persists.");
    }
  }
  // Items the record rejects end the conversion as an invalid result, without a cause.
  prosa_.poll_reply.body = R"({"status":"complete","result":{"data":[{"channel":"a"},{"channel":0}]}})";
  // A real engine, not Probe, so the bad channel is met through submit, poll and parse inside
  // convert().
  ASRBasedProsaAudioToText real(Options());
  auto failure = Failure(real, Value(wav(1)));
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::MediaResultOperationError& e) {
    EXPECT_FALSE(e.cause());
  }
}

TEST_F(ProsaEngineTest, ConstructorValidatesIntervalThenWaitTime) {
  const std::string interval = "ASRBasedProsaAudioToText needs a valid polling_interval. Use a whole number of "
                               "seconds, 5 or more.";
  const std::string wait = "ASRBasedProsaAudioToText needs a valid max_wait_time. Use a number of seconds greater "
                           "than 0, or None for no limit.";
  // The rows show the checking order and rules: interval 4 with wait 0 reports the interval; 5.0
  // and true are refused as intervals; waits of 0, -1.0 and true are refused; a wait of 0.5 and a
  // null wait are both accepted.
  struct Case {
    Value polling_interval, max_wait_time;
    std::string message;
  } cases[] = {
      {Value(std::int64_t{4}), Value(), interval},    {Value(5.0), Value(), interval},
      {Value(true), Value(), interval},               {Value(std::int64_t{5}), Value(std::int64_t{0}), wait},
      {Value(std::int64_t{5}), Value(-1.0), wait},    {Value(std::int64_t{5}), Value(true), wait},
      {Value(std::int64_t{4}), Value(std::int64_t{0}), interval},
      {Value(std::int64_t{5}), Value(0.5), ""},       {Value(std::int64_t{60}), Value(), ""},
  };
  for (const auto& c : cases) {
    auto options = Options();
    options.polling_interval = c.polling_interval;
    options.max_wait_time = c.max_wait_time;
    try {
      ASRBasedProsaAudioToText engine(std::move(options));
      EXPECT_EQ(c.message, "");
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  ASRBasedProsaAudioToText engine(Options());
  // A refused setter call leaves the earlier interval of 5 in place.
  EXPECT_THROW(engine.set_polling_interval(Value(std::int64_t{3})), exceptions::ComponentConfigError);
  EXPECT_EQ(engine.polling_interval(), 5);
}

TEST_F(ProsaEngineTest, DeprecatedUrlGivesANoticeAndYieldsToBaseUrl) {
  std::vector<std::string> notices;
  vexo_core::ScopedDeprecationHandler handler(
      [&](const vexo_core::DeprecationNotice& n) { notices.push_back(n.options.details); });
  // With neither option given the default base URL is used and no notice is sent.
  ASRBasedProsaAudioToText neither({.api_key = Value(kKey)});
  EXPECT_EQ(neither.url, prosa_audio_to_text::DEFAULT_PROSA_STT_BASE_URL);
  EXPECT_TRUE(notices.empty());
  // An empty base_url counts as unset here, so the deprecated url is used and one notice is
  // recorded.
  ASRBasedProsaAudioToText url_only({.api_key = Value(kKey), .base_url = "", .url = "https://a.example/stt"});
  EXPECT_EQ(url_only.url, "https://a.example/stt");
  EXPECT_EQ(notices, std::vector<std::string>{"Parameter 'url' is deprecated. Use 'base_url' instead."});
  // When both are given base_url wins, and its trailing slash is kept.
  ASRBasedProsaAudioToText both({.api_key = Value(kKey), .base_url = "https://b.example/", .url = "https://a.example"});
  EXPECT_EQ(both.url, "https://b.example/");

  std::vector<std::string> names;
  // The keyword spec lists exactly these six names, in this order.
  for (const auto& p : ASRBasedProsaAudioToText::init_spec().params()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"api_key", "base_url", "url", "model", "polling_interval",
                                             "max_wait_time"}));
  // An unknown keyword such as "language" is refused with TypeError rather than ignored.
  EXPECT_THROW(ASRBasedProsaAudioToText::from_kwargs({{"api_key", Value(kKey)}, {"language", Value("id")}}),
               vexo_core::TypeError);
  EXPECT_EQ(ASRBasedProsaAudioToText::from_kwargs({{"api_key", Value(kKey)}})->model, "stt-general");
}

TEST_F(ProsaEngineTest, SourcesAreCheckedBeforeTheKeyAndBeforeAnyRequest) {
  // An empty key does not stop the source checks: the 56-second clip fails on duration first.
  ASRBasedProsaAudioToText keyless(Options(Value("")));
  EXPECT_THAT(Message(Failure(keyless, Value(wav(56)))),
              HasSubstr("the audio is 56 seconds long, over the 55-second limit for audio sent directly to Prosa. Use "
                        "audio of 55 seconds or less, or pass an https URL to the audio."));
  // Plain http is not accepted as a URL, so the text falls through to the unresolved-source error.
  EXPECT_EQ(Message(Failure(keyless, Value("http://media.example/a.mp3"))),
            "No media could be loaded from the supplied input. Provide audio bytes, the path of an audio file, a "
            "base64 string of audio, or an https URL to the audio.");
  try {
    // Bytes that do not decode as audio raise MediaProfilingError; its debug info gives the stage,
    // the source kind and the byte count, 21 for this text.
    std::rethrow_exception(Failure(keyless, Value(vexo::Bytes(std::string("not audio, only words")))));
  } catch (const exceptions::MediaProfilingError& e) {
    EXPECT_TRUE(e.cause());
    EXPECT_EQ(e.debug_info.at("stage"), Value("decode"));
    EXPECT_EQ(e.debug_info.at("source_kind"), Value("bytes"));
    EXPECT_EQ(e.debug_info.at("size_bytes"), Value(std::int64_t{21}));
  }
  // A key of only spaces is refused before any request, with a message that differs from the one
  // for a 401 or 403 reply.
  ASRBasedProsaAudioToText spaces(Options(Value("   ")));
  EXPECT_EQ(Message(Failure(spaces, Value(wav(55)))),
            "ASRBasedProsaAudioToText needs a valid api_key. Pass the Prosa API key.");
  // None of the refusals above reached the fake server.
  EXPECT_TRUE(prosa_.submits.empty());
  ASRBasedProsaAudioToText engine(Options());
  // Exactly 55 seconds is within the inline limit.
  EXPECT_NO_THROW(run(engine.convert(Value(wav(55)))));
}

TEST_F(ProsaEngineTest, AudioIsMeasuredWholeAndRefusedBeforeAnyRequest) {
  ASRBasedProsaAudioToText engine(Options());
  // A variable-bit-rate MP3 whose header claims less than 55 seconds while the audio runs 60; the
  // engine must measure all of it to refuse it.
  const vexo::Bytes vbr = vexo_testing::vbr_mp3_without_header(60.0, 16000);
  ASSERT_LT(vexo_testing::decode_audio(vbr).frames, 55 * 16000) << "the header should claim less";
  // Too long, empty, and an M4A header: each must be refused with this text both as bytes and as a
  // file path.
  const std::pair<vexo::Bytes, const char*> cases[] = {
      {vbr, "seconds long, over the 55-second limit"},
      {vexo_testing::make_audio({.frames = 0}), "The audio holds no samples."},
      {vexo::Bytes(std::string("\0\0\0\x14" "ftypM4A \0\0\0\0" "M4A ", 20)),
       "the audio is M4A (AAC in an MP4 container), which cannot be decoded here. Convert it"},
  };
  for (const auto& [audio, refusal] : cases) {
    EXPECT_THAT(Message(Failure(engine, Value(audio))), HasSubstr(refusal));
    const std::string path = dir_.write("take.audio", audio.data);
    EXPECT_THAT(Message(Failure(engine, Value(path))), HasSubstr(refusal)) << path;
  }
  // No submit was sent for any of these six refusals.
  EXPECT_TRUE(prosa_.submits.empty());
}

TEST_F(ProsaEngineTest, UrlAndDurationChecks) {
  Probe engine(Options());
  for (auto [url, valid] : std::initializer_list<std::pair<const char*, bool>>{
           {"https://h.example/a.mp3", true}, {"HTTPS://h.example/a", true}, {"http://h.example/a", false},
           {"https:///path", false}, {"/tmp/a.mp3", false}, {"https://[::1/a", false}}) {
    // Accepted only with an https scheme (any case) and a parseable host; http, an empty host, a
    // plain path and an unclosed IPv6 bracket are all refused.
    EXPECT_EQ(engine._is_valid_url(url), valid) << url;
  }
  EXPECT_NO_THROW(engine._check_inline_duration(55, "bytes"));
  // The message shows 55.01 as 55.1 and 120 as 120, while debug_info keeps the exact duration and
  // the given source kind.
  for (auto [duration, shown] : std::initializer_list<std::pair<double, const char*>>{{55.01, "55.1"}, {120, "120"}}) {
    try {
      engine._check_inline_duration(duration, "string");
      ADD_FAILURE();
    } catch (const exceptions::MediaOperationFailedError& e) {
      EXPECT_THAT(e.message(), HasSubstr(std::string("the audio is ") + shown + " seconds long"));
      EXPECT_EQ(e.debug_info.at("source_kind"), Value("string"));
      EXPECT_EQ(e.debug_info.at("duration_seconds"), Value(duration));
    }
  }
}

TEST_F(ProsaEngineTest, UnreachableServiceKeepsTheCauseAndLogsHoldNoSecrets) {
  auto options = Options();
  // Nothing listens on port 1, so the submit fails to connect.
  options.base_url = "http://127.0.0.1:1/stt";
  ASRBasedProsaAudioToText engine(std::move(options));
  auto root = vexo_core::LoggerManager().get_logger();
  vexo_testing::ScopedLogCapture capture(root);
  vexo_testing::ScopedLogCapture engine_capture(engine.logger);
  auto failure = Failure(engine, Value(dir_.write("private-call.wav", wav(2).data)));
  EXPECT_THAT(Message(failure), HasSubstr("the transcription service could not be reached"));
  try {
    std::rethrow_exception(failure);
  } catch (const vexo_core::Exception& e) {
    // The connection error stays attached as the cause, though the message has its own wording.
    EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "HttpConnectError");
  }
  ASRBasedProsaAudioToText ok(Options());
  vexo_testing::ScopedLogCapture ok_capture(ok.logger);
  // A successful run is added so that normal request logging is checked as well.
  run(ok.convert(Value(utils::encode_file_to_base64(wav(1)))));
  auto lines = capture.handler().lines();
  for (auto* c : {&engine_capture, &ok_capture})
    for (const auto& l : c->handler().lines()) lines.push_back(l);
  // Guards against an empty capture, which would let the check below pass without checking
  // anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    // No captured line from the root logger or either engine's logger may contain the key, the
    // audio file's name, or the third listed string.
    for (const char* secret : {kKey, "private-call", "UklGR"}) EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
