#include "vexo_multimodal/utils/s3_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/http/http_testing.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::utils {
namespace {

using testing::as_library_error;
using testing::thrown;
using vexo::testing::FakeS3;
using vexo::testing::ScopedEnv;
using vexo::testing::TempDir;

TEST(ParseS3UrlTest, RecognisesUrisVirtualHostedAndPathStyleUrls) {
  using Parsed = std::pair<std::optional<std::string>, std::optional<std::string>>;
  const Parsed none{};
  auto both = [](std::string b, std::string k) { return Parsed{std::move(b), std::move(k)}; };
  struct Case {
    std::string url;
    Parsed expected;
  } cases[] = {
      {"s3://media-bucket/folder/image.png", both("media-bucket", "folder/image.png")},
      {"S3://media-bucket/folder/image.png", both("media-bucket", "folder/image.png")},
      {" s3://media-bucket/a.png", both("media-bucket", "a.png")},
      {"s3://media-bucket", none},
      {"s3://media-bucket/", none},
      {"s3://media-bucket///", none},
      {"s3:///a.png", none},
      {"s3://media-bucket//a.png", both("media-bucket", "a.png")},
      {"s3://media-bucket/dir/", both("media-bucket", "dir/")},
      {"s3://media-bucket/a.png?versionId=3", both("media-bucket", "a.png")},
      {"s3://media-bucket/a.png#frag", both("media-bucket", "a.png")},
      {"s3://media-bucket/a;v.png", both("media-bucket", "a;v.png")},
      {"s3://media-bucket/a%20b.png", both("media-bucket", "a%20b.png")},
      {"s3://media-bucket:8080/a.png", both("media-bucket:8080", "a.png")},
      {"https://media-bucket.s3.amazonaws.com/a;v.png", both("media-bucket", "a")},
      {"https://media-bucket.s3.amazonaws.com/img/a.jpg", both("media-bucket", "img/a.jpg")},
      {"http://media-bucket.s3.amazonaws.com/img/a.jpg", both("media-bucket", "img/a.jpg")},
      {"https://media-bucket.s3.eu-west-1.amazonaws.com/a%2Bb%20c.png", both("media-bucket", "a+b c.png")},
      {"https://media-bucket.s3-accelerate.amazonaws.com/a.png", both("media-bucket", "a.png")},
      {"https://media-bucket.s3.dualstack.us-east-1.amazonaws.com/a.png", both("media-bucket", "a.png")},
      // Dotted bucket names stay whole, and path-style URLs take the bucket from the path.
      {"https://my.media.bucket.s3.amazonaws.com/a.jpg", both("my.media.bucket", "a.jpg")},
      {"https://s3.amazonaws.com/media-bucket/a.jpg", both("media-bucket", "a.jpg")},
      {"https://s3.eu-west-1.amazonaws.com/media-bucket/dir/a%20b.jpg", both("media-bucket", "dir/a b.jpg")},
      {"https://s3-eu-west-1.amazonaws.com/media-bucket/a.jpg", both("media-bucket", "a.jpg")},
      {"https://s3.amazonaws.com/media-bucket", none},
      {"https://s3.amazonaws.com/media-bucket/", none},
      {"https://media-bucket.s3.amazonaws.com:443/a.png", none},
      {"https://MEDIA-BUCKET.S3.AMAZONAWS.COM/a.png", none},
      {"https://.amazonaws.com/a.png", none},
      {"https://ec2.amazonaws.com/a.png", none},
      {"https://media-bucket.s3.amazonaws.com/", none},
      {"ftp://media-bucket.s3.amazonaws.com/a.png", none},
      {"https://example.org/a.png", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_parse_s3_url(c.url), c.expected) << c.url;
  }
  for (const char* bad : {"s3://[media-bucket/a.png", "s3://media\uff0fbucket/a.png",
                          "https://exa\uff0fmple.s3.amazonaws.com/a.png"})
    EXPECT_THROW(_parse_s3_url(bad), vexo_core::ValueError) << bad;
}

class GetFileFromS3Test : public ::testing::Test {
 protected:
  GetFileFromS3Test()
      : missing_(dir_.path() + "/missing"),
        env_({{"AWS_ACCESS_KEY_ID", nullptr}, {"AWS_SECRET_ACCESS_KEY", nullptr},
              {"AWS_SESSION_TOKEN", nullptr}, {"AWS_PROFILE", nullptr}, {"AWS_DEFAULT_PROFILE", nullptr},
              {"AWS_SHARED_CREDENTIALS_FILE", missing_.c_str()}, {"AWS_CONFIG_FILE", missing_.c_str()},
              {"HOME", dir_.path().c_str()}}),
        saved_(s3_settings()) {
    S3Settings settings;
    settings.client.endpoint = s3_.endpoint();
    settings.client.region = "us-east-1";
    set_s3_settings(settings);
    s3_.put("media-bucket", "dir/a.png", "PNGDATA");
    s3_.put("media-bucket", "empty.png", "");
  }
  ~GetFileFromS3Test() override { set_s3_settings(saved_); }

  TempDir dir_;
  std::string missing_;
  ScopedEnv env_;
  S3Settings saved_;
  FakeS3 s3_;
};

TEST_F(GetFileFromS3Test, NotALocationGivesNullWithoutARequest) {
  for (const vexo::Value& url : {vexo::Value(), vexo::Value(vexo::Bytes(std::string("s3://b/k"))),
                                 vexo::Value(""), vexo::Value("s3://media-bucket"),
                                 vexo::Value("https://example.org/a.png")}) {
    EXPECT_FALSE(get_file_from_s3(url)) << vexo::repr(url);
  }
  EXPECT_TRUE(s3_.seen().empty());
}

TEST_F(GetFileFromS3Test, DefaultChainFirst) {
  const std::string credentials =
      dir_.write("credentials", "[default]\naws_access_key_id=AKIDOTHER\naws_secret_access_key=other/secret\n");
  ScopedEnv env({{"AWS_SHARED_CREDENTIALS_FILE", credentials.c_str()}});
  EXPECT_EQ(get_file_from_s3("s3://media-bucket/dir/a.png")->data, "PNGDATA");
  EXPECT_EQ(get_file_from_s3("https://media-bucket.s3.amazonaws.com/empty.png")->data, "");
  auto seen = s3_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].access_key_id, "AKIDOTHER");
  EXPECT_EQ(seen[0].path, "/media-bucket/dir/a.png");
}

TEST_F(GetFileFromS3Test, ReachesAStoreNamedOnlyByTheEnvironment) {
  set_s3_settings(S3Settings{});
  const std::string store = s3_.endpoint();
  ScopedEnv env({{"AWS_ENDPOINT_URL_S3", store.c_str()}, {"AWS_ENDPOINT_URL", nullptr},
                 {"AWS_REGION", "us-east-1"}, {"AWS_ACCESS_KEY_ID", "AKIDGOOD"},
                 {"AWS_SECRET_ACCESS_KEY", "good/secret"}});
  // Were the variable ignored, the request would go to AWS: keep it on loopback.
  vexo::http::testing::ScopedConnectTo no_aws({"media-bucket.s3.us-east-1.amazonaws.com:443:127.0.0.1:1"});
  EXPECT_EQ(get_file_from_s3("s3://media-bucket/dir/a.png")->data, "PNGDATA");
  ASSERT_EQ(s3_.seen().size(), 1u);
  EXPECT_EQ(s3_.seen()[0].path, "/media-bucket/dir/a.png");
}

TEST_F(GetFileFromS3Test, ThreeCredentialAttemptsInOrder) {
  ScopedEnv env({{"AWS_ACCESS_KEY_ID", "AKIDGOOD"}, {"AWS_SECRET_ACCESS_KEY", "good/secret"},
                 {"AWS_SESSION_TOKEN", "SESSIONTOKEN9"}});
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.s3_utils"));

  // Requests with the token are refused: the plain key pair (attempt 2) works.
  s3_.set_rule([](const FakeS3::Seen& seen) { return seen.session_token.empty() ? "" : "InvalidToken"; });
  EXPECT_EQ(get_file_from_s3("s3://media-bucket/dir/a.png")->data, "PNGDATA");
  ASSERT_EQ(s3_.seen().size(), 2u);

  // Everything refused: default chain (env key with token), key pair, key pair with token.
  s3_.set_rule([](const FakeS3::Seen&) { return "AccessDenied"; });
  auto error = thrown([] { get_file_from_s3("s3://media-bucket/dir/a.png"); });
  auto seen = s3_.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].session_token, "SESSIONTOKEN9");
  EXPECT_EQ(seen[3].session_token, "");
  EXPECT_EQ(seen[4].session_token, "SESSIONTOKEN9");
  const auto* e = as_library_error(error);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type_name(), "MediaSourceAccessDeniedError");
  EXPECT_EQ(e->message(), "We could not access s3://media-bucket. Check the application's permissions.");
  EXPECT_EQ(e->debug_info.get("component", {}), vexo::Value("S3 source AccessDenied"));
  EXPECT_EQ(e->debug_info.get("status_code", {}), vexo::Value(403));

  const std::vector<std::string> expected_tail = {
      "S3 retrieval with default credentials failed (S3AccessDeniedError).",
      "S3 retrieval with configured access key failed (S3AccessDeniedError).",
      "S3 retrieval with configured session token failed (S3AccessDeniedError).",
      "Failed to retrieve S3 object s3://media-bucket (S3AccessDeniedError)."};
  auto messages = capture.handler().messages();
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()), expected_tail);
  for (const auto& m : messages) {
    for (const char* secret : {"good/secret", "AKIDGOOD", "SESSIONTOKEN9", "dir/a.png"}) {
      EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
  }
}

TEST_F(GetFileFromS3Test, NoCredentialsAnywhere) {
  struct Case {
    const char *key, *secret, *token;
  } cases[] = {{nullptr, nullptr, nullptr}, {"AKIDGOOD", nullptr, "tok"}};
  for (const auto& c : cases) {
    ScopedEnv env({{"AWS_ACCESS_KEY_ID", c.key}, {"AWS_SECRET_ACCESS_KEY", c.secret},
                   {"AWS_SESSION_TOKEN", c.token}});
    auto error = thrown([] { get_file_from_s3("s3://media-bucket/dir/a.png"); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type_name(), "MediaSourceReadError");
    try {
      std::rethrow_exception(e->cause());
    } catch (const vexo::s3::NoCredentialsError& cause) {
      EXPECT_EQ(cause.message(),
                "No AWS credentials were found. Configure AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, "
                "or provide credentials through a supported default AWS credential provider.");
      EXPECT_TRUE(cause.cause());
    }
  }
  EXPECT_TRUE(s3_.seen().empty());
}

TEST_F(GetFileFromS3Test, ServiceErrorsBecomeSourceErrors) {
  ScopedEnv env({{"AWS_ACCESS_KEY_ID", "AKIDGOOD"}, {"AWS_SECRET_ACCESS_KEY", "good/secret"}});
  struct Case {
    std::string key;
    std::string type;
    std::optional<long> status;
  } cases[] = {
      {"missing.png", "MediaSourceNotFoundError", 404},
      {"error/NoSuchBucket/400", "MediaSourceNotFoundError", 404},
      {"error/AccessDenied/400", "MediaSourceAccessDeniedError", 403},
      {"error/ExpiredToken/400", "MediaSourceAccessDeniedError", 400},
      {"error/RequestTimeout/400", "MediaSourceReadTimeoutError", 400},
      {"error/InternalError/500", "MediaSourceReadError", 500},
  };
  for (const auto& c : cases) {
    auto error = thrown([&] { get_file_from_s3("s3://media-bucket/" + c.key); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << c.key;
    EXPECT_EQ(e->type_name(), c.type) << c.key;
    EXPECT_EQ(e->debug_info.get("status_code", {}), c.status ? vexo::Value(*c.status) : vexo::Value())
        << c.key;
    EXPECT_EQ(e->message().find(c.key), std::string::npos);
  }
}

}  // namespace
}  // namespace vexo_multimodal::utils
