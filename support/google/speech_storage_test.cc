/*
 * Tests the Google Storage and Speech REST clients against in-process fakes. The fixture makes
 * service-account credentials from a key file written by the fake auth server and gives the fake
 * cloud an "audio" bucket. Each SpeechClient gets a clock that reads `now_` and a sleep that
 * records its duration and advances `now_`, so operation polling runs at once and the backoff
 * schedule can be checked exactly. Beyond Storage upload and delete, the tests cover how failures
 * are typed, the request body, result parsing, timeouts, redirects and base64.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "support/google/speech.h"
#include "support/google/storage.h"
#include "testing/cloud_fakes.h"
#include "testing/google_cloud_fakes.h"
#include "testing/run_awaitable.h"

namespace vexo::google {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vexo::testing::FakeGoogleAuth;
using vexo::testing::FakeGoogleCloud;
using vexo::testing::run;
using vexo::testing::TempDir;

class GoogleRestTest : public ::testing::Test {
 protected:
  GoogleRestTest() {
    creds_ = std::make_shared<ServiceAccountCredentials>(
        ServiceAccountKey::from_file(auth_.write_key_file(dir_)),
        std::vector<std::string>{std::string(kCloudPlatformScope)});
    cloud_.add_bucket("audio");
  }
  StorageClient Storage(std::shared_ptr<ServiceAccountCredentials> creds) {
    return StorageClient(std::move(creds), {.endpoint = cloud_.base_url()});
  }
  // Builds a new client per call, so every test sees the current fake clock and sleep log through
  // `this`.
  SpeechClient Speech() {
    return SpeechClient(creds_, {.endpoint = cloud_.base_url(),
                                 .clock = [this] { return now_; },
                                 .sleep = [this](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
                                   // Durations are truncated to milliseconds before recording, so
                                   // expectations compare whole milliseconds.
                                   sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
                                   now_ += d;
                                   co_return;
                                 }});
  }
  // Sends the same Indonesian-with-English config and tiny inline audio each time; only the fake's
  // replies vary between tests.
  LongRunningRecognizeResponse Recognize(std::chrono::milliseconds timeout = 300s) {
    RecognitionConfig config{.language_code = "id-ID", .alternative_language_codes = {"en-US"}, .model = "latest_long"};
    auto audio = RecognitionAudio::from_content("fLaC");
    return run(Speech().long_running_recognize(config, audio, timeout));
  }

  TempDir dir_;
  FakeGoogleAuth auth_;
  FakeGoogleCloud cloud_;
  std::shared_ptr<ServiceAccountCredentials> creds_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(GoogleRestTest, UploadsAndDeletesObjectsWithEncodedNames) {
  auto storage = Storage(creds_);
  run(storage.upload("audio", "audio-files/a b.flac", "bytes"));
  EXPECT_EQ(cloud_.objects("audio"), (std::set<std::string>{"audio-files/a b.flac"}));
  run(storage.remove("audio", "audio-files/a b.flac"));
  EXPECT_TRUE(cloud_.objects("audio").empty());
  // Every request the fake saw carried tok-1, so the second call reused the credentials' token
  // rather than getting a different one.
  for (const auto& auth : cloud_.authorizations()) EXPECT_EQ(auth, "Bearer tok-1");
  EXPECT_EQ(auth_.last_scope(), kCloudPlatformScope);
  // A second delete finds nothing.
  EXPECT_THROW(run(storage.remove("audio", "audio-files/a b.flac")), NotFound);
}

TEST_F(GoogleRestTest, StorageFailuresAreTypedWithoutProviderText) {
  cloud_.add_bucket("read-only", /*writable=*/false);
  cloud_.add_bucket("denied", /*writable=*/false, /*permission_denied=*/true);
  struct Case {
    std::string bucket;
    int status;
    std::string type;
  } cases[] = {{"missing", 0, "NotFound"},
               {"read-only", 0, "Forbidden"},
               {"denied", 0, "PermissionDenied"},
               {"audio", 401, "Unauthenticated"},
               {"audio", 400, "InvalidArgument"},
               {"audio", 503, "GoogleAPICallError"}};
  for (const auto& c : cases) {
    // A status of 0 leaves the fake to answer from the bucket's own state; a nonzero one forces
    // that HTTP status on the upload.
    cloud_.upload_status = c.status;
    try {
      run(Storage(creds_).upload(c.bucket, "o", "x"));
      ADD_FAILURE() << c.type;
    } catch (const GoogleAPICallError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      // The message must not contain the word "provider", so the errors are typed by kind without
      // carrying that text.
      EXPECT_EQ(std::string(e.what()).find("provider"), std::string::npos);
    }
  }
}

TEST_F(GoogleRestTest, TokenFailuresAreAuthKinds) {
  // Null credentials, a token server that refuses, and a token URI on an unreachable port each
  // fail as their own error kind.
  EXPECT_THROW(run(Storage(nullptr).upload("audio", "o", "x")), DefaultCredentialsError);
  auth_.mode = "refuse";
  EXPECT_THROW(run(Storage(creds_).upload("audio", "o", "x")), RefreshError);
  auto unreachable = std::make_shared<ServiceAccountCredentials>(
      ServiceAccountKey::from_file(auth_.write_key_file(dir_)), std::vector<std::string>{"s"},
      CredentialsOptions{.token_uri = "http://127.0.0.1:1/token"});
  EXPECT_THROW(run(Storage(unreachable).upload("audio", "o", "x")), TransportError);
  // None of the three failed token attempts left an object behind.
  EXPECT_TRUE(cloud_.objects("audio").empty());
}

TEST_F(GoogleRestTest, RecognitionSendsTheConfigAndPollsUntilDone) {
  cloud_.results = R"([{"alternatives":[{"transcript":" halo ","confidence":0.9}],
                        "resultEndTime":"12.900s","languageCode":"id-id"},
                       {"resultEndTime":"13s","languageCode":"en-us"}])";
  auto response = Recognize();
  ASSERT_EQ(response.results.size(), 2u);
  // The transcript keeps its surrounding spaces; no trimming happens on the way in.
  EXPECT_EQ(response.results[0].alternatives.at(0).transcript, " halo ");
  // "12.900s" parses to 12900 ms; the second result's "13s" has no fraction at all.
  EXPECT_EQ(response.results[0].result_end_time, 12900ms);
  EXPECT_EQ(response.results[0].language_code, "id-id");
  EXPECT_TRUE(response.results[1].alternatives.empty());
  EXPECT_EQ(response.results[1].result_end_time, 13s);

  json body = json::parse(cloud_.recognize_bodies().at(0));
  // The client adds automatic punctuation and a single audio channel on its own, and inline
  // content travels base64-encoded.
  EXPECT_EQ(body, json::parse(R"({"config":{"enableAutomaticPunctuation":true,"languageCode":"id-ID",
      "alternativeLanguageCodes":["en-US"],"model":"latest_long","audioChannelCount":1},
      "audio":{"content":"ZkxhQw=="}})"));
  EXPECT_EQ(cloud_.operation_polls(), 1);
  // An operation that is done at its first poll needs no sleep, so no sleep comes before the first
  // poll.
  EXPECT_TRUE(sleeps_.empty());

  RecognitionConfig bare{.language_code = "en-US", .model = "m"};
  json uri_body = json::parse(SpeechClient::request_body(bare, RecognitionAudio::from_uri("gs://b/o.flac")));
  // An empty alternative-language list is left out of the body rather than sent as an empty array.
  EXPECT_FALSE(uri_body["config"].contains("alternativeLanguageCodes"));
  EXPECT_EQ(uri_body["audio"], json::parse(R"({"uri":"gs://b/o.flac"})"));
}

TEST_F(GoogleRestTest, ResultEndTimesOutsideWhatADurationHoldsAreAMalformedReply) {
  struct Case {
    std::string text;
    // Bounds are those of nanoseconds: 9223372036.854775807 s is exactly the maximum count, so one
    // more nanosecond, or any whole second past it, must be refused.
    std::optional<std::chrono::nanoseconds> end;  // nullopt: refused
  } cases[] = {{"9223372036.854775807s", std::chrono::nanoseconds::max()},
               {"-9223372036.854775807s", -std::chrono::nanoseconds::max()},
               {"0.000000001s", 1ns},
               {"9223372036.854775808s", std::nullopt},
               {"9223372037s", std::nullopt},
               {"999999999999s", std::nullopt},
               {"-999999999999.999999999s", std::nullopt},
               {"1.s", std::nullopt},
               {"s", std::nullopt}};
  for (const auto& c : cases) {
    cloud_.results = R"([{"resultEndTime":")" + c.text + R"(","languageCode":"en-us"}])";
    if (c.end) {
      auto response = Recognize();
      ASSERT_EQ(response.results.size(), 1u) << c.text;
      EXPECT_EQ(response.results[0].result_end_time, *c.end) << c.text;
      continue;
    }
    try {
      Recognize();
      ADD_FAILURE() << c.text;
    } catch (const vexo::ValueError& e) {
      // Every refused duration gives the same fixed message, whatever its text.
      EXPECT_STREQ(e.what(), "The speech service answered with a malformed duration.") << c.text;
    }
  }
}

TEST_F(GoogleRestTest, APendingOperationTimesOutWithinTheLimit) {
  cloud_.operation_mode = "pending";
  try {
    Recognize(5s);
    ADD_FAILURE();
  } catch (const vexo::TimeoutError& e) {
    EXPECT_EQ(e.type_name(), "OperationTimeoutError");
  }
  // Sleeps grow by half each time, 1000, 1500 and 2250 ms, which makes 4750 ms, and the last is
  // cut to the 250 ms left of the 5 s limit; four polls, one after each sleep.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{1000ms, 1500ms, 2250ms, 250ms}));
  EXPECT_EQ(cloud_.operation_polls(), 4);
}

TEST_F(GoogleRestTest, OperationAndCallErrorsMapByStatus) {
  struct Case {
    std::string mode;
    int status;
    std::string grpc;
    std::string type;
    long http;
  } cases[] = {{"error:3", 0, "", "InvalidArgument", 400},
               {"error:7", 0, "", "PermissionDenied", 403},
               {"error:16", 0, "", "Unauthenticated", 401},
               {"error:14", 0, "", "GoogleAPICallError", 503},
               {"done", 403, "PERMISSION_DENIED", "PermissionDenied", 403},
               {"done", 403, "", "Forbidden", 403},
               {"done", 400, "INVALID_ARGUMENT", "InvalidArgument", 400},
               {"done", 503, "UNAVAILABLE", "GoogleAPICallError", 503}};
  for (const auto& c : cases) {
    cloud_.operation_mode = c.mode;
    cloud_.recognize_status = c.status;
    cloud_.recognize_grpc_status = c.grpc;
    try {
      Recognize();
      ADD_FAILURE() << c.type;
    } catch (const GoogleAPICallError& e) {
      EXPECT_EQ(e.type_name(), c.type) << c.mode << " " << c.status;
      EXPECT_EQ(e.http_status(), c.http);
    }
  }
}

TEST(GoogleRestRedirects, AreNeverFollowedAndNamesAreEncoded) {
  TempDir dir;
  FakeGoogleAuth auth;
  std::vector<std::string> targets;
  std::mutex mutex;
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Post("/v1/speech:longrunningrecognize", [&](const httplib::Request&, httplib::Response& res) {
      // The operation name contains a dot segment and a space, to check that it cannot climb the
      // path.
      res.set_content(R"({"name":"../x y"})", "application/json");
    });
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      targets.push_back(req.target);
      // Every GET is redirected; one recorded target shows the redirect was never followed.
      res.set_redirect("/elsewhere");
    });
  });
  auto creds = std::make_shared<ServiceAccountCredentials>(ServiceAccountKey::from_file(auth.write_key_file(dir)),
                                                           std::vector<std::string>{"s"});
  // The trailing slash on the endpoint still yields a single slash before "v1", as the expected
  // target shows.
  SpeechClient speech(creds, {.endpoint = server.base_url() + "/"});
  RecognitionConfig config{.language_code = "en-US", .model = "m"};
  auto audio = RecognitionAudio::from_uri("gs://b/o");
  try {
    run(speech.long_running_recognize(config, audio, 10s));
    ADD_FAILURE();
  } catch (const GoogleAPICallError& e) {
    EXPECT_EQ(e.http_status(), 302);
  }
  // Dots are percent-encoded so ".." cannot act as a parent segment; the slash inside the name
  // stays as it is.
  EXPECT_EQ(targets, (std::vector<std::string>{"/v1/operations/%2E%2E/x%20y"}));
}

TEST(GoogleBase64, EncodesEveryTailLength) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // Bytes above 0x7f and an embedded zero byte must encode as raw bytes, not as text.
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

}  // namespace
}  // namespace vexo::google
