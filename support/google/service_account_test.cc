#include "support/google/service_account.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/http_server.h"

namespace vexo::google {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string base64url_decode(std::string_view in) {
  std::string b64(in);
  for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64.push_back('=');
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  out.resize(n - (b64.size() - in.size()));
  return out;
}

struct KeyPair {
  KeyPair() : key(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, n);
    BIO_free(bio);
  }
  bool verify(std::string_view input, std::string_view signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
  std::string pem;
};

const KeyPair& TestKey() {
  static const KeyPair* key = new KeyPair();
  return *key;
}

// A token endpoint that verifies the JWT bearer assertion like Google's does.
class FakeTokenEndpoint {
 public:
  FakeTokenEndpoint()
      : server_([this](httplib::Server& s) {
          s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            if (mode == "stall") return server_.stall(5s);
            std::string error = Check(req);
            if (!error.empty() || mode == "refuse") {
              res.status = 400;
              return res.set_content(json{{"error", "invalid_grant"}, {"error_description", error}}.dump(),
                                     "application/json");
            }
            if (mode == "no-token") return res.set_content(R"({"token_type":"Bearer"})", "application/json");
            res.set_content(json{{"access_token", "tok-" + std::to_string(requests.load())},
                                 {"expires_in", expires_in}, {"token_type", "Bearer"}}.dump(),
                            "application/json");
          });
        }) {}

  std::string Check(const httplib::Request& req) const {
    if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") return "grant";
    std::string jwt = req.get_param_value("assertion");
    auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
    if (d1 == std::string::npos || d1 == d2) return "shape";
    if (!TestKey().verify(jwt.substr(0, d2), base64url_decode(jwt.substr(d2 + 1)))) return "signature";
    json header = json::parse(base64url_decode(jwt.substr(0, d1)));
    json claims = json::parse(base64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)));
    if (header != json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "key-1"}}) return "header";
    if (claims["iss"] != "svc@project.iam.gserviceaccount.com" || claims["aud"] != url() ||
        claims["scope"] != "https://scope/a https://scope/b" ||
        claims["exp"].get<long>() - claims["iat"].get<long>() != 3600) {
      return "claims";
    }
    return "";
  }

  std::string url() const { return server_.base_url() + "/token"; }

  std::atomic<int> requests{0};
  std::string mode;
  long expires_in = 3600;

 private:
  vexo::testing::HttpServer server_;
};

class ServiceAccountTest : public ::testing::Test {
 protected:
  ServiceAccountTest() {
    key_path_ = (std::filesystem::temp_directory_path() /
                 ("vexo_sa_" + std::to_string(::getpid()) + ".json")).string();
    WriteKey(json{{"type", "service_account"}, {"client_email", "svc@project.iam.gserviceaccount.com"},
                  {"private_key", TestKey().pem}, {"private_key_id", "key-1"}, {"token_uri", endpoint_.url()}}
                 .dump());
  }
  ~ServiceAccountTest() override { std::filesystem::remove(key_path_); }

  void WriteKey(const std::string& text) { std::ofstream(key_path_) << text; }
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

  FakeTokenEndpoint endpoint_;
  std::string key_path_;
};

TEST_F(ServiceAccountTest, ExchangesAVerifiedAssertionAndCachesTheToken) {
  auto creds = Credentials();
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(AsyncToken(creds), "tok-1");
  EXPECT_EQ(endpoint_.requests, 1);
}

TEST_F(ServiceAccountTest, RenewsATokenCloseToItsExpiry) {
  endpoint_.expires_in = 30;  // inside the 60-second margin
  auto creds = Credentials();
  EXPECT_EQ(creds.token(), "tok-1");
  EXPECT_EQ(AsyncToken(creds), "tok-2");
  EXPECT_EQ(creds.token(), "tok-3");
}

TEST_F(ServiceAccountTest, RefusalsAndStallsAreTypedAndCarryNoSecrets) {
  endpoint_.mode = "refuse";
  try {
    Credentials().token();
    ADD_FAILURE();
  } catch (const AuthError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_STREQ(e.what(), "Token exchange failed: invalid_grant (HTTP status 400)");
  }
  endpoint_.mode = "no-token";
  EXPECT_THROW(Credentials().token(), AuthError);
  endpoint_.mode = "stall";
  EXPECT_THROW(Credentials({.timeout = 300ms}).token(), vexo_core::TimeoutError);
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
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  WriteKey(R"({"client_email": "a@b", "private_key": "-----BEGIN PRIVATE KEY-----\nSECRETBITS\n"})");
  try {
    Credentials().token();
    ADD_FAILURE();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRETBITS"), std::string::npos);
  }
  EXPECT_EQ(endpoint_.requests, 0);
  EXPECT_THROW(ServiceAccountKey::from_file("/nonexistent/key.json"), vexo_core::FileNotFoundError);
}

}  // namespace
}  // namespace vexo::google
