#include "support/google/service_account.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "support/value/value_json.h"
#include "testing/cloud_fakes.h"

namespace vexo::google {
namespace {

using namespace std::chrono_literals;
using vexo::testing::FakeGoogleAuth;
using vexo::testing::TempDir;

class ServiceAccountTest : public ::testing::Test {
 protected:
  ServiceAccountTest() : key_path_(auth_.write_key_file(dir_)) {}

  void WriteKey(const std::string& text) { dir_.write("key.json", text); }
  ServiceAccountCredentials Credentials(CredentialsOptions options = {}) {
    return ServiceAccountCredentials::from_file(key_path_, {"https://scope/a", "https://scope/b"}, options);
  }
  std::string AsyncToken(ServiceAccountCredentials& creds) {
    asio::io_context io;
    http::Client client(io.get_executor());
    auto future = asio::co_spawn(io, creds.async_token(client), asio::use_future);
    io.run();
    return future.get();
  }

  TempDir dir_;
  FakeGoogleAuth auth_;
  std::string key_path_;
};

TEST_F(ServiceAccountTest, ExchangesAVerifiedAssertionAndCachesTheToken) {
  auto creds = Credentials();
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(auth_.last_scope(), "https://scope/a https://scope/b");
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(AsyncToken(creds), "tok-1");
  EXPECT_EQ(auth_.requests, 1);
}

TEST_F(ServiceAccountTest, RenewsATokenCloseToItsExpiry) {
  auth_.expires_in = 30;  // inside the 60-second margin
  auto creds = Credentials();
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(AsyncToken(creds), "tok-2");
  EXPECT_EQ(creds.token(), "tok-3");
}

TEST_F(ServiceAccountTest, AnEndlessLifetimeSaturatesAndANegativeOneIsOver) {
  struct Case {
    long expires_in;
    bool kept;  // the second call reuses the first token
  } cases[] = {{std::numeric_limits<long>::max(), true}, {-5, false}};
  for (const Case& c : cases) {
    auth_.expires_in = c.expires_in;
    auto creds = Credentials();
    const std::string first = creds.token();
    EXPECT_EQ(creds.token() == first, c.kept) << c.expires_in;
  }
}

TEST_F(ServiceAccountTest, RefusalsAndStallsAreTypedAndCarryNoSecrets) {
  auth_.mode = "refuse";
  try {
    Credentials().token();
    ADD_FAILURE();
  } catch (const AuthError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_STREQ(e.what(), "Token exchange failed: invalid_grant (HTTP status 400)");
  }
  auth_.mode = "no-token";
  EXPECT_THROW(Credentials().token(), AuthError);
  auth_.mode = "stall";
  EXPECT_THROW(Credentials({.timeout = 300ms}).token(), vexo::TimeoutError);
}

TEST_F(ServiceAccountTest, RejectsUnusableKeysOnLoad) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "The service account key file is not a JSON object."},
      {R"({"client_email": "a@b"})", "The service account key file has no private_key."},
      {R"({"private_key": "x"})", "The service account key file has no client_email."},
      {R"({"type": "authorized_user", "client_email": "a@b", "private_key": "x"})",
       "The key file is not a service account key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteKey(c.text);
    try {
      Credentials();
      ADD_FAILURE();
    } catch (const CredentialsError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A private key that does not parse is a plain ValueError, raised on load,
  // whose text holds nothing of the key.
  const std::string bad_pem = R"({"client_email": "a@b", "private_key": "-----BEGIN PRIVATE KEY-----\nSECRETBITS\n"})";
  WriteKey(bad_pem);
  for (auto load : std::vector<std::function<void()>>{
           [&] { Credentials(); },
           [&] { ServiceAccountKey::from_json(bad_pem); },
           [&] { ServiceAccountKey::from_mapping({{"client_email", "a@b"}, {"private_key", "-----BEGIN x"}}); }}) {
    try {
      load();
      ADD_FAILURE();
    } catch (const CredentialsError&) {
      ADD_FAILURE() << "an unparsable key is no CredentialsError";
    } catch (const vexo::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("SECRETBITS"), std::string::npos);
    }
  }
  EXPECT_EQ(auth_.requests, 0);
  EXPECT_THROW(ServiceAccountKey::from_mapping({{"client_email", "a@b"}}), CredentialsError);
  EXPECT_THROW(ServiceAccountKey::from_file("/nonexistent/key.json"), vexo::FileNotFoundError);
}

TEST_F(ServiceAccountTest, LoadsAMappingOfKeyContents) {
  std::ifstream in(key_path_);
  const vexo::Value info = vexo::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  const auto key = ServiceAccountKey::from_mapping(info.as_map());
  EXPECT_EQ(key.client_email, ServiceAccountKey::from_file(key_path_).client_email);
  // A NUL would cut the path short: the key file before it is not read.
  EXPECT_THROW(ServiceAccountKey::from_file(key_path_ + std::string("\0.json", 6)), vexo::FileNotFoundError);
  EXPECT_EQ(ServiceAccountCredentials(key, {"s"}).token(), "tok-1");
}

}  // namespace
}  // namespace vexo::google
