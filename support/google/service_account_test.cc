#include "support/google/service_account.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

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

TEST_F(ServiceAccountTest, RejectsUnusableKeyFiles) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", "The service account key file is not a JSON object."},
      {R"({"client_email": "a@b"})", "The service account key file has no private_key."},
      {R"({"private_key": "x"})", "The service account key file has no client_email."},
  };
  for (const auto& c : cases) {
    WriteKey(c.text);
    try {
      Credentials();
      ADD_FAILURE() << c.text;
    } catch (const vexo::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  WriteKey(R"({"client_email": "a@b", "private_key": "-----BEGIN PRIVATE KEY-----\nSECRETBITS\n"})");
  try {
    Credentials().token();
    ADD_FAILURE();
  } catch (const vexo::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRETBITS"), std::string::npos);
  }
  EXPECT_EQ(auth_.requests, 0);
  // The PEM can be checked up front, without a token request.
  auto key = ServiceAccountKey::from_file(dir_.path() + "/key.json");
  EXPECT_THROW(key.check_private_key(), vexo::ValueError);
  EXPECT_NO_THROW(ServiceAccountKey::from_file(auth_.write_key_file(dir_, "good.json")).check_private_key());
  EXPECT_THROW(ServiceAccountKey::from_file("/nonexistent/key.json"), vexo::FileNotFoundError);
}

}  // namespace
}  // namespace vexo::google
