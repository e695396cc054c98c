/*
 * Exercises the S3 client end to end against an in-process FakeS3 that records each request it
 * sees (key id, region, path, session token) and can check signatures, require a region or answer
 * with chosen errors. The client tests cover path-style addressing, the mapping of service replies
 * and transport failures onto the S3Error classes, the single retry in the region the service
 * names, put and head, and where the endpoint comes from. The credential tests drive
 * resolve_default_credentials and resolve_default_region through environment variables set per
 * case by ScopedEnv, with files written into a TempDir and a small HTTP server that plays instance
 * metadata.
 */
#include "support/s3/s3.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/http/http_testing.h"
#include "testing/cloud_fakes.h"

namespace vexo::s3 {
namespace {

using namespace std::chrono_literals;

using vexo::testing::FakeS3;
using vexo::testing::ScopedEnv;
using vexo::testing::TempDir;

// Credentials the fake accepts; the other key pairs in these tests are built to be refused.
const Credentials kGood{"AKIDGOOD", "good/secret", ""};

TEST(S3ClientTest, GetsObjectsPathStyleWithVerifiedSignature) {
  FakeS3 s3;
  s3.put("media-bucket", "folder/my image.png", "PNGDATA");
  s3.put("media-bucket", "a/../b.png", "DOTS");
  // The rule makes the fake answer InvalidToken unless the session token arrives exactly as given,
  // so the '+' and '/' in the token must survive signing and sending.
  s3.set_rule([](const FakeS3::Seen& seen) {
    return seen.session_token == "session+token/1" ? "" : "InvalidToken";
  });
  // The trailing '/' on the endpoint must not double up: the paths checked below start with a
  // single "/media-bucket".
  Client client({.credentials = Credentials{"AKIDGOOD", "good/secret", "session+token/1"},
                 .region = "eu-west-3",
                 .endpoint = s3.endpoint() + "/"});
  EXPECT_EQ(client.get_object("media-bucket", "folder/my image.png"), "PNGDATA");
  // A key holding ".." must reach the service unnormalised, as the path check on the second
  // request shows.
  EXPECT_EQ(client.get_object("media-bucket", "a/../b.png"), "DOTS");
  auto seen = s3.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].access_key_id, "AKIDGOOD");
  EXPECT_EQ(seen[0].region, "eu-west-3");
  EXPECT_EQ(seen[0].path, "/media-bucket/folder/my image.png");
  EXPECT_EQ(seen[1].path, "/media-bucket/a/../b.png");
}

// Every row names a key, the credentials to sign with, and the class name, service code and HTTP
// status the error must carry; keys of the form error/<code>/<status> produce those replies, with
// '-' where the expected code is empty.
TEST(S3ClientTest, MapsServiceErrorsToKindsWithoutSecretsInMessages) {
  FakeS3 s3;
  struct Case {
    std::string key;
    Credentials credentials;
    std::string type, code;
    long status;
  } cases[] = {
      {"missing.png", kGood, "S3NotFoundError", "NoSuchKey", 404},
      {"error/NoSuchBucket/404", kGood, "S3NotFoundError", "NoSuchBucket", 404},
      {"error/-/404", kGood, "S3NotFoundError", "", 404},
      {"error/AccessDenied/400", kGood, "S3AccessDeniedError", "AccessDenied", 400},
      {"error/ExpiredToken/400", kGood, "S3AccessDeniedError", "ExpiredToken", 400},
      {"error/-/401", kGood, "S3AccessDeniedError", "", 401},
      {"a.png", {"AKIDGOOD", "wrong/secret", ""}, "S3AccessDeniedError", "SignatureDoesNotMatch", 403},
      {"a.png", {"AKIDNOPE", "x", ""}, "S3AccessDeniedError", "InvalidAccessKeyId", 403},
      {"error/RequestTimeout/400", kGood, "S3TimeoutError", "RequestTimeout", 400},
      {"error/InternalError/500", kGood, "S3RequestError", "InternalError", 500},
      {"error/-/503", kGood, "S3RequestError", "", 503},
  };
  for (const auto& c : cases) {
    // A new client per case, since the credentials vary from row to row.
    Client client({.credentials = c.credentials, .region = "us-east-1", .endpoint = s3.endpoint()});
    try {
      client.get_object("b", c.key);
      ADD_FAILURE() << c.key;
    } catch (const S3Error& e) {
      // type_name() is reached through the virtual vexo::Exception base, which is what callers of
      // the wider error hierarchy see.
      const auto& base = dynamic_cast<const vexo::Exception&>(e);
      EXPECT_EQ(base.type_name(), c.type) << c.key;
      EXPECT_EQ(e.code(), c.code) << c.key;
      EXPECT_EQ(e.status(), c.status) << c.key;
      // None of these fragments of the keys and secrets used may appear in the message, whatever
      // the case.
      for (const char* secret : {"secret", "AKID", "quote", "4442587F"}) {
        EXPECT_EQ(std::string(base.what()).find(secret), std::string::npos) << base.what();
      }
      // Each class is also its standard kind.
      const bool kind_matches =
          c.type == "S3NotFoundError"       ? dynamic_cast<const vexo::FileNotFoundError*>(&e) != nullptr
          : c.type == "S3AccessDeniedError" ? dynamic_cast<const vexo::PermissionError*>(&e) != nullptr
          : c.type == "S3TimeoutError"      ? dynamic_cast<const vexo::TimeoutError*>(&e) != nullptr
                                            : dynamic_cast<const vexo::OSError*>(&e) != nullptr;
      EXPECT_TRUE(kind_matches) << c.key;
    }
  }
}

// Both failures happen below the service: a read that stalls past read_timeout, and a connection
// nobody accepts.
TEST(S3ClientTest, TransportFailuresAndStallsAreTyped) {
  FakeS3 s3;
  Client stalled({.credentials = kGood, .region = "us-east-1", .endpoint = s3.endpoint(),
                  .read_timeout = 1s});
  // The read limit is 1 s, so the stalling key must end as S3TimeoutError rather than hang.
  EXPECT_THROW(stalled.get_object("b", "stall"), S3TimeoutError);
  // A port nothing listens on: no reply ever comes, so the status is 0 and the class is the
  // OSError kind.
  Client refused({.credentials = kGood, .region = "us-east-1", .endpoint = "http://127.0.0.1:1"});
  try {
    refused.get_object("b", "a.png");
    ADD_FAILURE();
  } catch (const S3RequestError& e) {
    EXPECT_EQ(e.status(), 0);
    EXPECT_NE(dynamic_cast<const vexo::OSError*>(&e), nullptr);
  }
}

// The fake refuses any region but eu-central-1 and names it in its reply; exactly two requests
// prove the client signs again once, in the named region, and does not loop.
TEST(S3ClientTest, SignsAgainForTheRegionTheServiceNames) {
  FakeS3 s3;
  s3.put("b", "k", "data");
  s3.require_region("eu-central-1");
  Client client({.credentials = kGood, .region = "us-east-1", .endpoint = s3.endpoint()});
  EXPECT_EQ(client.get_object("b", "k"), "data");
  auto seen = s3.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].region, "us-east-1");
  EXPECT_EQ(seen[1].region, "eu-central-1");
}

// Endpoint precedence: AWS_ENDPOINT_URL_S3, then AWS_ENDPOINT_URL, then the profile's
// endpoint_url, with an endpoint given in code ahead of all three.
TEST(S3ClientTest, EndpointComesFromTheEnvironmentThenTheProfile) {
  FakeS3 s3;
  s3.put("media-bucket", "dir/a.png", "PNGDATA");
  TempDir dir;
  const std::string store = s3.endpoint();
  const std::string dead = "http://127.0.0.1:1";  // nothing listens there
  const std::string config = dir.write(
      "config", "[default]\nregion = us-east-1\n[profile store]\nendpoint_url = " + store +
                    "\n[profile elsewhere]\nendpoint_url = " + dead + "\n");
  // Without an endpoint the request would go to AWS: keep it on loopback.
  vexo::http::testing::ScopedConnectTo no_aws({"media-bucket.s3.us-east-1.amazonaws.com:443:127.0.0.1:1"});
  struct Case {
    const char* name;
    const char *service_variable, *variable, *profile;
    std::string in_code;
  } cases[] = {
      {"AWS_ENDPOINT_URL_S3 first", store.c_str(), dead.c_str(), "elsewhere", ""},
      {"then AWS_ENDPOINT_URL", nullptr, store.c_str(), "elsewhere", ""},
      {"then the profile's endpoint_url", nullptr, nullptr, "store", ""},
      {"an endpoint set in code wins", dead.c_str(), dead.c_str(), "elsewhere", store},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or clears every variable that takes part, so no value leaks in from the
    // previous case or the real environment.
    ScopedEnv env({{"AWS_ENDPOINT_URL_S3", c.service_variable}, {"AWS_ENDPOINT_URL", c.variable},
                  {"AWS_PROFILE", c.profile}, {"AWS_DEFAULT_PROFILE", nullptr},
                  {"AWS_CONFIG_FILE", config.c_str()}, {"AWS_REGION", "us-east-1"}});
    Client client({.credentials = kGood, .endpoint = c.in_code});
    EXPECT_EQ(client.get_object("media-bucket", "dir/a.png"), "PNGDATA");
    ASSERT_FALSE(s3.seen().empty());
    // An endpoint from any source addresses objects path-style.
    EXPECT_EQ(s3.seen().back().path, "/media-bucket/dir/a.png");  // path-style
  }
  ScopedEnv nothing({{"AWS_ENDPOINT_URL_S3", nullptr}, {"AWS_ENDPOINT_URL", nullptr},
                     {"AWS_PROFILE", nullptr}, {"AWS_CONFIG_FILE", config.c_str()}});
  // With no variables and a default profile lacking endpoint_url, the result is empty, which makes
  // the client use the regional AWS endpoint.
  EXPECT_EQ(resolve_default_endpoint(), "");
}

// Credential chain order: environment pair, the profile in the shared credentials file, the same
// profile in the config file, then instance metadata only when turned on.
TEST(S3CredentialsTest, DefaultChainOrder) {
  TempDir dir;
  const std::string credentials = dir.write("credentials",
      "[default]\naws_access_key_id = FILEDEFAULT\naws_secret_access_key = s1\n"
      "[work]\naws_access_key_id=FILEWORK\naws_secret_access_key=s2\naws_session_token=t2\n"
      "  nested = ignored\n");
  const std::string config = dir.write("config",
      "[default]\nregion = ap-south-1\n"
      "[profile cfg]\naws_access_key_id = CONFIGKEY\naws_secret_access_key = s3\nregion=sa-east-1\n");
  // A path that does not exist, standing for an absent file.
  const std::string none = dir.path() + "/missing";

  // IMDSv2: a token first, then the role, then its credentials.
  vexo::testing::HttpServer imds([](httplib::Server& s) {
    s.Put("/latest/api/token", [](const httplib::Request& req, httplib::Response& res) {
      // The token PUT must carry a TTL header, as IMDSv2 requires; without it the fake answers
      // 400.
      if (req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) res.status = 400;
      else res.set_content("imds-token", "text/plain");
    });
    // Both metadata reads answer 401 unless the token from the PUT is sent back.
    auto guarded = [](const httplib::Request& req, httplib::Response& res, const std::string& body) {
      if (req.get_header_value("X-aws-ec2-metadata-token") != "imds-token") res.status = 401;
      else res.set_content(body, "text/plain");
    };
    s.Get("/latest/meta-data/iam/security-credentials/", [guarded](const auto& req, auto& res) {
      guarded(req, res, "role-a\n");
    });
    s.Get("/latest/meta-data/iam/security-credentials/role-a", [guarded](const auto& req, auto& res) {
      guarded(req, res, R"({"Code":"Success","AccessKeyId":"IMDSKEY","SecretAccessKey":"s4","Token":"t4"})");
    });
  });
  CredentialChainOptions with_imds{.use_instance_metadata = true,
                                   .instance_metadata_endpoint = imds.base_url()};

  struct Case {
    const char* name;
    const char *key, *secret, *profile, *credentials_file, *config_file;
    bool imds;
    std::optional<std::string> expected_key;
    std::string expected_token;
  } cases[] = {
      {"environment first", "ENVKEY", "envsecret", nullptr, credentials.c_str(), config.c_str(), true, "ENVKEY", "envtoken"},
      {"half an env pair is skipped", "ENVKEY", nullptr, nullptr, credentials.c_str(), config.c_str(), false, "FILEDEFAULT", ""},
      {"profile of the credentials file", nullptr, nullptr, "work", credentials.c_str(), config.c_str(), false, "FILEWORK", "t2"},
      {"then the config file", nullptr, nullptr, "cfg", credentials.c_str(), config.c_str(), false, "CONFIGKEY", ""},
      {"no files, instance metadata off", nullptr, nullptr, nullptr, none.c_str(), none.c_str(), false, std::nullopt, ""},
      {"instance metadata when turned on", nullptr, nullptr, nullptr, none.c_str(), none.c_str(), true, "IMDSKEY", "t4"},
  };
  for (const auto& c : cases) {
    // AWS_SESSION_TOKEN is set only when a key is, so only the environment case expects
    // "envtoken"; HOME points at the temp dir so no real ~/.aws file takes part.
    ScopedEnv env({{"AWS_ACCESS_KEY_ID", c.key}, {"AWS_SECRET_ACCESS_KEY", c.secret},
                  {"AWS_SESSION_TOKEN", c.key ? "envtoken" : nullptr}, {"AWS_PROFILE", c.profile},
                  {"AWS_DEFAULT_PROFILE", nullptr}, {"AWS_SHARED_CREDENTIALS_FILE", c.credentials_file},
                  {"AWS_CONFIG_FILE", c.config_file}, {"AWS_EC2_METADATA_DISABLED", nullptr},
                  {"HOME", dir.path().c_str()}});
    auto found = resolve_default_credentials(c.imds ? with_imds : CredentialChainOptions{});
    ASSERT_EQ(found.has_value(), c.expected_key.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(found->access_key_id, *c.expected_key) << c.name;
      EXPECT_EQ(found->session_token, c.expected_token) << c.name;
    }
  }

  ScopedEnv env({{"AWS_ACCESS_KEY_ID", nullptr}, {"AWS_SECRET_ACCESS_KEY", nullptr}, {"AWS_PROFILE", "cfg"},
                {"AWS_SHARED_CREDENTIALS_FILE", none.c_str()}, {"AWS_CONFIG_FILE", config.c_str()},
                {"AWS_REGION", nullptr}, {"AWS_DEFAULT_REGION", nullptr}});
  // The region comes from the cfg profile's "region" in the config file once no variable names
  // one.
  EXPECT_EQ(resolve_default_region(), "sa-east-1");
  {
    // AWS_DEFAULT_REGION wins over the config file.
    ScopedEnv region({{"AWS_DEFAULT_REGION", "eu-north-1"}});
    EXPECT_EQ(resolve_default_region(), "eu-north-1");
  }
  ScopedEnv nothing({{"AWS_PROFILE", nullptr}, {"AWS_CONFIG_FILE", none.c_str()}});
  // No variable and no config file: the fixed fallback.
  EXPECT_EQ(resolve_default_region(), "us-east-1");
  // Constructing the client succeeds; the missing credentials surface only on the first request.
  EXPECT_THROW(Client({.endpoint = "http://127.0.0.1:1"}).get_object("b", "k"), NoCredentialsError);
}

}  // namespace
}  // namespace vexo::s3

namespace vexo::s3 {
namespace {

// PutObject streams a 100,000-byte body through a callback, carries signed headers, and
// head_object reports the object before and after.
TEST(S3ClientTest, PutsStreamedObjectsWithSignedMetadataAndHeadsThem) {
  vexo::testing::FakeS3 s3;
  Client client({.credentials = Credentials{"AKIDGOOD", "good/secret", "tok"},
                 .region = "us-west-2",
                 .endpoint = s3.endpoint()});
  const std::string data(100'000, 'x');
  std::size_t offset = 0, calls = 0;
  Client::PutObject put{.bucket = "stage-bucket",
                        .key = "dir/a b.wav",
                        .size = data.size(),
                        .body = [&](char* buffer, std::size_t size) {
                          ++calls;
                          // At most 4096 bytes per call: 24 full reads reach offset 98,304, the
                          // 25th gives the remaining 1,696, so the body needs many reads.
                          std::size_t n = std::min<std::size_t>({size, 4096, data.size() - offset});
                          data.copy(buffer, n, offset);
                          offset += n;
                          return n;
                        },
                        .headers = {{"Content-Type", "application/octet-stream"},
                                    {"x-amz-meta-sfc-digest", "abc="}}};
  // An absent object is false, not an exception.
  EXPECT_FALSE(client.head_object("stage-bucket", "dir/a b.wav"));
  client.put_object(put);
  // More than two reads shows the body was pulled in pieces rather than at once.
  EXPECT_GT(calls, 2u);
  EXPECT_EQ(s3.object("stage-bucket", "dir/a b.wav"), data);
  auto headers = s3.object_headers("stage-bucket", "dir/a b.wav");
  // Header names come back lower-cased from the fake, so lookups use lower case.
  EXPECT_EQ(headers["x-amz-meta-sfc-digest"], "abc=");
  EXPECT_EQ(headers["content-type"], "application/octet-stream");
  EXPECT_TRUE(client.head_object("stage-bucket", "dir/a b.wav"));

  // A source that fails aborts the upload with its own error.
  Client::PutObject failing = put;
  failing.key = "broken";
  // The source's own exception must reach the caller unchanged, and no object may be left under
  // the key.
  failing.body = [](char*, std::size_t) -> std::size_t { throw vexo::ValueError("disk gone"); };
  EXPECT_THROW(client.put_object(failing), vexo::ValueError);
  EXPECT_FALSE(s3.object("stage-bucket", "broken"));

  Client wrong({.credentials = Credentials{"AKIDGOOD", "bad", ""}, .region = "us-west-2",
                .endpoint = s3.endpoint()});
  // A zero-size body is enough to reach the signature check with a wrong secret.
  Client::PutObject small{.bucket = "b", .key = "k", .size = 0, .body = [](char*, std::size_t) { return std::size_t{0}; }};
  EXPECT_THROW(wrong.put_object(small), S3AccessDeniedError);
}

}  // namespace
}  // namespace vexo::s3
