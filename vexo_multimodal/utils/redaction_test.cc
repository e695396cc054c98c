#include "vexo_multimodal/utils/redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/pytext/pytext.h"
#include "vexo_multimodal/utils/api_utils.h"

namespace vexo_multimodal::utils {
namespace {

using vexo::List;
using vexo::Map;
using vexo::Value;

struct TextCase {
  const char* in;
  const char* out;
};

// Redacting a redacted text leaves it as it is.
void expect_idempotent(const std::string& redacted, RedactTextOptions options = {}) {
  EXPECT_EQ(redact_text(redacted, options), redacted) << "redacted again";
}

void expect_redacted(const TextCase* begin, const TextCase* end) {
  for (const TextCase* c = begin; c != end; ++c) {
    EXPECT_EQ(redact_text(c->in), c->out) << c->in;
    expect_idempotent(redact_text(c->in));
  }
}

TEST(RedactTextTest, Secrets) {
  const TextCase cases[] = {
      {"", ""},
      {"nothing to mask here: 42 items", "nothing to mask here: 42 items"},
      {"api_key=abc123", "api_key=[REDACTED]"},
      {"password: hunter2", "password: [REDACTED]"},
      {"token=[REDACTED] secret=REDACTED", "token=[REDACTED] secret=REDACTED"},
      {"ACCESS-TOKEN = a1;b", "ACCESS-TOKEN = [REDACTED];b"},
      {R"("password": "hunter 2")", R"("password": "[REDACTED]")"},
      {R"('secret': "x y", 'token': 'REDACTED')", R"('secret': "[REDACTED]", 'token': 'REDACTED')"},
      {"mytoken=abc x_api_key: def", "mytoken=[REDACTED] x_api_key: [REDACTED]"},
      {"the password is wrong", "the password is wrong"},
      {"bearer   xyz.abc, next", "Bearer [REDACTED], next"},
      // The bearer rule runs first; then the key word takes "Bearer" as its value.
      {"Authorization: Bearer abc.def", "Authorization: [REDACTED] [REDACTED]"},
      {"Authorization: Bearer abc def", "Authorization: [REDACTED] [REDACTED] def"},
      {"Authorization: Bearer sk-live-" "0123456789abcdefghij failed",
       "Authorization: [REDACTED] [REDACTED] failed"},
      {"authorization: bearer abc,def", "authorization: [REDACTED] [REDACTED],def"},
  };
  expect_redacted(std::begin(cases), std::end(cases));
}

// Other schemes than Bearer: the whole credential goes, not only the scheme word.
TEST(RedactTextTest, AuthorizationWithAnyScheme) {
  const TextCase cases[] = {
      {"Authorization: Basic dXNlcjpw", "Authorization: [REDACTED] [REDACTED]"},
      {"authorization=basic dXNlcjpw", "authorization=[REDACTED] [REDACTED]"},
      {R"(Proxy-Authorization: Digest username="a", nonce="n", response="r")",
       "Proxy-Authorization: [REDACTED] [REDACTED]"},
      {"Authorization: AWS4-HMAC-SHA256 Credential=AKIA/x, Signature=f0e1",
       "Authorization: [REDACTED] [REDACTED]"},
      {"Authorization: Basic abc\r\nAccept: */*", "Authorization: [REDACTED] [REDACTED]\r\nAccept: */*"},
      {"Authorization: Basic\nnext line", "Authorization: [REDACTED]\nnext line"},
      {"authorization=abc", "authorization=[REDACTED]"},
      {R"({"authorization": "Basic abc"})", R"({"authorization": "[REDACTED]"})"},
  };
  expect_redacted(std::begin(cases), std::end(cases));
}

// Secrets known by their shape or by a secret key name, each in a log line
// as it would appear; ordinary words that only look alike stay.
TEST(RedactTextTest, SecretShapesInLogLines) {
  const std::string n = "0123456789abcdef";
  const struct {
    std::string in, out;
  } cases[] = {
      {"ERROR s3 upload denied for AKIAIOSFODNN7EXAMPLE in us-east-1",
       "ERROR s3 upload denied for [REDACTED] in us-east-1"},
      {"WARN sts session ASIAY34FZKBOKMUTVV7A expired", "WARN sts session [REDACTED] expired"},
      {"git push rejected ghp_" + std::string(36, 'x') + " (scope)",
       "git push rejected [REDACTED] (scope)"},
      {"gh auth used gho_" + std::string(36, 'A') + ", retrying", "gh auth used [REDACTED], retrying"},
      {"using github_pat_11ABCDEFG0" + std::string(72, 'a') + " for org", "using [REDACTED] for org"},
      {"gitlab answered 401 for glpat-Zy-_Zy-_Zy-_Zy-_Zy-_", "gitlab answered 401 for [REDACTED]"},
      {"slack post with xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx failed",
       "slack post with [REDACTED] failed"},
      {"openai 401 for sk-proj-" + std::string(40, 'b') + "_x on /v1/chat",
       "openai 401 for [REDACTED] on /v1/chat"},
      {"charge failed with sk_live_4eC39HqLyjWDarjtT1zdp7dc and rk_live_" + std::string(30, 'z'),
       "charge failed with [REDACTED] and [REDACTED]"},
      {"geocode key AIza" + std::string(35, 'S') + " denied", "geocode key [REDACTED] denied"},
      {"gcloud token ya29.a0AfH6SMB" + std::string(40, 'x') + " expired",
       "gcloud token [REDACTED] expired"},
      {"mail send with SG." + std::string(22, 'a') + "." + std::string(43, 'b') + " failed",
       "mail send with [REDACTED] failed"},
      {"publish used npm_" + std::string(36, 'c') + " for @scope/pkg",
       "publish used [REDACTED] for @scope/pkg"},
      {"hub download with hf_" + std::string(34, 'd') + " ok", "hub download with [REDACTED] ok"},
      {"doctl with dop_v1_" + n + n + n + n + " ok", "doctl with [REDACTED] ok"},
      {"session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFU"
       " expired",
       "session [REDACTED] expired"},
      {"loaded -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nx9+Zb/k=\n"
       "-----END RSA PRIVATE KEY-----\nnext line",
       "loaded -----BEGIN RSA PRIVATE KEY-----[REDACTED]-----END RSA PRIVATE KEY-----\nnext line"},
      {"key file cut: -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEF",
       "key file cut: -----BEGIN PRIVATE KEY-----[REDACTED]"},
      {R"(config {"client_secret": "s3cr3t", "clientSecret": "a\"b", "private_key": "k1", )"
       R"("SecretAccessKey": "w", "authToken": "t", "sessionToken": "u", "x-api-key": "v", )"
       R"("max_tokens": 512})",
       R"(config {"client_secret": "[REDACTED]", "clientSecret": "[REDACTED]", )"
       R"("private_key": "[REDACTED]", "SecretAccessKey": "[REDACTED]", "authToken": "[REDACTED]", )"
       R"("sessionToken": "[REDACTED]", "x-api-key": "[REDACTED]", "max_tokens": 512})"},
      {"settings private_key: abc123 retries: 3", "settings private_key: [REDACTED] retries: 3"},
      {"run: psql --password hunter2 --host db --api-key 'k v' --token=abc --verbose",
       "run: psql --password [REDACTED] --host db --api-key '[REDACTED]' --token=[REDACTED] --verbose"},
      {"request Cookie: sid=abc123; theme=dark", "request Cookie: [REDACTED]"},
      {"reply Set-Cookie: session=xyz; Path=/; HttpOnly", "reply Set-Cookie: [REDACTED]"},
      {"connecting to postgres://app:pw@db:5432/app and redis://:pw@cache:6379/0",
       "connecting to postgres://[REDACTED]@db:5432/app and redis://[REDACTED]@cache:6379/0"},
      {"mongodb+srv://u:p@c0.example.net/db amqp://guest:guest@mq:5672/ ftp://user:pw@files/x "
       "smtp://mailer:pw@smtp.example.com:587",
       "mongodb+srv://[REDACTED]@c0.example.net/db amqp://[REDACTED]@mq:5672/ "
       "ftp://[REDACTED]@files/x smtp://[REDACTED]@smtp.example.com:587"},
      // Only the value of the key-value form goes; the next pair stays.
      {"sigv4 authorization=abc region=eu-west-1", "sigv4 authorization=[REDACTED] region=eu-west-1"},
      {"kept: max_tokens: 512, tokens used: 20, sk-learn, trip to ASIA, cookie banner shown, "
       "--password-file /run/key, ftp://files/x",
       "kept: max_tokens: 512, tokens used: 20, sk-learn, trip to ASIA, cookie banner shown, "
       "--password-file /run/key, ftp://files/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in), c.out) << c.in;
    expect_idempotent(redact_text(c.in));
  }
}

// Text past ASCII makes every rule search the whole text; plain ASCII text
// tries each rule only where it can match. Both give the same result.
TEST(RedactTextTest, ShortcutsKeepTheResult) {
  const char* const texts[] = {
      "api_key=abc 'token': 'x' \"password\" : \"y\" Authorization: Basic abc\nnext",
      "Bearer abc prompt: hi\nheaders=x payload = y\n request_body: {}",
      "x\"secret\": 1 access-token='t' refresh_token = \"r\" credentials:c",
      "authorization=basic dXNlcjpw, authorization=abc x=1 'authorization': 'q'",
      "ghp_" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa eyJabcdef.eyJabcdef.x -----BEGIN PRIVATE KEY-----",
  };
  for (const char* text : texts) {
    EXPECT_EQ(redact_text(std::string("\u00e9 ") + text), "\u00e9 " + redact_text(text)) << text;
  }
}

TEST(RedactTextTest, SensitiveFields) {
  const TextCase cases[] = {
      {"prompt: describe the image\nnext line", "prompt: [REDACTED]\nnext line"},
      {"Headers={'X-Key': 'v'}", "Headers=[REDACTED]"},
      {"request_body = {\"a\": 1}\r\nok", "request_body = [REDACTED]\nok"},
      {"system_prompt: hi", "system_prompt: hi"},
      // A secret on the line is masked first; the field rule then masks the rest.
      {"payload: token=abc", "payload: [REDACTED]"},
  };
  expect_redacted(std::begin(cases), std::end(cases));
}

TEST(RedactTextTest, Urls) {
  const TextCase cases[] = {
      {"https://user:pw@example.com:8443/a/b?q=1#f", "https://example.com:8443/[REDACTED]"},
      {"see http://example.com now", "see http://example.com/[REDACTED] now"},
      {"HTTPS://EXAMPLE.COM/X", "HTTPS://EXAMPLE.COM/[REDACTED]"},
      {"http://example.com, next", "http://example.com,/[REDACTED] next"},
      {"<https://h/x>(http://h/y)", "<https://h/[REDACTED]>(http://h/[REDACTED])"},
      // A reduced URL stays as it is.
      {"https://host/[REDACTED]", "https://host/[REDACTED]"},
      {"https://host/[REDACTED]/x [REDACTED]", "https://host/[REDACTED] [REDACTED]"},
      {"ftp://host/x", "ftp://host/x"},
      {"http:// nothing", "http:// nothing"},
      // A URL path never becomes [PATH].
      {"http://h/home/user/x", "http://h/[REDACTED]"},
      // Bracketed IPv6 hosts are URLs like any other.
      {"http://[::1]:8080/x?q=1", "http://[::1]:8080/[REDACTED]"},
      {"http://user:pw@[fe80::1%25eth0]/a", "http://[fe80::1%25eth0]/[REDACTED]"},
      // The secret rule masks the query value first; the URL takes that mask in.
      {"http://[::1]:8080/x?token=abc", "http://[::1]:8080/[REDACTED]"},
      {"http://localhost:8080/x?token=abc", "http://localhost:8080/[REDACTED]"},
  };
  expect_redacted(std::begin(cases), std::end(cases));
}

TEST(RedactTextTest, Paths) {
  const TextCase cases[] = {
      {R"(C:\Users\bob\report.txt)", "[PATH]"},
      {R"(C:\)", R"(C:\)"},
      {R"(open D:\data\a.csv, then more)", "open [PATH], then more"},
      {"/home/user/x and /tmp/a", "[PATH] and [PATH]"},
      {"/home /home/ /proc/1/status", "/home /home/ /proc/1/status"},
      {"/users/bob/x /HOME/bob/x /Users/bob/x", "/users/bob/x /HOME/bob/x [PATH]"},
      {"a/home/x 1/home/x _/home/x :/home/x", "a/home/x 1/home/x _/home/x :/home/x"},
      {"(/tmp/x), '/var/log/y'", "([PATH]), '[PATH]'"},
      {"é/home/x", "é/home/x"},  // a word character of any script
  };
  expect_redacted(std::begin(cases), std::end(cases));
}

TEST(RedactTextTest, LimitCountsCodePointsAfterRedaction) {
  const struct {
    const char* in;
    std::size_t limit;
    const char* out;
  } cases[] = {
      {"0123456789", 10, "0123456789"},
      {"0123456789a", 10, "0123456789…[TRUNCATED]"},
      {"x", 0, "…[TRUNCATED]"},
      {"", 0, ""},
      {"éééé", 2, "éé…[TRUNCATED]"},
      {"token=abc", 8, "token=[R…[TRUNCATED]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in, {.limit = c.limit}), c.out) << c.in;
    expect_idempotent(redact_text(c.in, {.limit = c.limit}), {.limit = c.limit});
  }
  EXPECT_EQ(vexo::pytext::length(redact_text(std::string(3000, 'a'), {.limit = 2000})), 2012u);
}

// Texts made of the rules' key words, values, masks and separators in every
// order, with and without a limit: a mask or a cut that gives another rule a
// new match must not leave work for a second redaction.
TEST(RedactTextTest, RedactingTwiceGivesTheSameText) {
  const std::vector<std::string> parts = {
      "Authorization:", "authorization=", "Proxy-Authorization: Digest", "Bearer", "basic", "abc",
      "[REDACTED]", "REDACTED", "token=", "password:", "\"secret\":", "client_secret=", "x-api-key",
      "--password", "--token=", "Cookie:", "prompt:", "headers=", "input_value=", "\"", "'", " ", " ",
      "\n", "\r\n", ",", ";", ":", "=", "[", "]", "(", "<", "/", "\\", "@", "?token=abc",
      "http://h/x", "https://", "http://[::1]/", "http://example.com,", "postgres://u:p@h",
      "redis://:pw@c", "/home/u/x", "C:\\a\\b", "[PATH]", "sk-" + std::string(24, 'a'),
      "AKIAIOSFODNN7EXAMPLE", "eyJabcdef.eyJabcdef.sig", "-----BEGIN PRIVATE KEY-----",
      "-----END PRIVATE KEY-----", "\u00e9", "\u2026[TRUNCATED]"};
  std::mt19937 pick(29);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = 2 + static_cast<int>(pick() % 7); n > 0; --n) text += parts[pick() % parts.size()];
    RedactTextOptions options;
    if (i % 2) options.limit = pick() % 60;
    const std::string once = redact_text(text, options);
    ASSERT_EQ(redact_text(once, options), once) << text << " limit " << options.limit.value_or(-1);
  }
}

TEST(RedactSensitiveDataTest, AllowList) {
  auto object = std::make_shared<int>(7);
  const Value handle = Value::object(object, "frozenset");
  const struct {
    Value in;
    Value out;
  } cases[] = {
      {Map{{"model_id", "vision"}, {"api_key", "k"}}, Map{{"model_id", "vision"}, {"api_key", "REDACTED"}}},
      {Map{{"Model_ID", "m"}}, Map{{"Model_ID", "m"}}},
      // A key whose Unicode lower case is not on the list is masked.
      {Map{{"MODEL_\u0130D", "m"}}, Map{{"MODEL_\u0130D", "REDACTED"}}},
      {Map{{"secret", Map{{"model", "x"}}}, {"n", 3}, {"none", nullptr}, {"l", List{1}}},
       Map{{"secret", "REDACTED"}, {"n", "REDACTED"}, {"none", "REDACTED"}, {"l", "REDACTED"}}},
      {Map{{"config", Map{{"model", "x"}, {"password", "p"}}}},
       Map{{"config", Map{{"model", "x"}, {"password", "REDACTED"}}}}},
      {List{Map{{"preset", "p"}, {"token", "t"}}, "text"}, List{Map{{"preset", "p"}, {"token", "REDACTED"}}, "text"}},
      {Map{{"config", List{"api_key=abc", 1, nullptr}}}, Map{{"config", List{"api_key=abc", 1, nullptr}}}},
      {"api_key=abc", "api_key=abc"},
      {42, 42},
      {nullptr, nullptr},
      {Map{}, Map{}},
      {handle, handle},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_sensitive_data(c.in), c.out) << vexo::repr(c.in);

  // Keys keep their order and spelling.
  const Value out = redact_sensitive_data(Map{{"b", 1}, {"Model", 2}, {"a", 3}});
  EXPECT_EQ(vexo::repr(out), "{'b': 'REDACTED', 'Model': 2, 'a': 'REDACTED'}");
  // A handle comes back as the very same object.
  EXPECT_EQ(redact_sensitive_data(List{handle}).as_list()[0].object_as<int>(), object);
}

TEST(RedactSensitiveDataTest, ExplicitAllowLists) {
  const Value settings = Map{{"account", "acme"}, {"user", "bob"}, {"warehouse", "wh"},
                             {"password", "p"}, {"private_key", "-----BEGIN"}, {"model", "m"}};
  EXPECT_EQ(redact_sensitive_data(settings, SNOWFLAKE_SESSION_SAFE_KEYS),
            Value(Map{{"account", "acme"}, {"user", "bob"}, {"warehouse", "wh"},
                      {"password", "REDACTED"}, {"private_key", "REDACTED"}, {"model", "REDACTED"}}));
  const SafeKeySet none;
  EXPECT_EQ(redact_sensitive_data(Map{{"model", "m"}, {"x", Map{{"model", 1}}}}, none),
            Value(Map{{"model", "REDACTED"}, {"x", "REDACTED"}}));
  // A null allow-list means the default one.
  EXPECT_EQ(redact_sensitive_data(Map{{"model", "m"}}, nullptr), Value(Map{{"model", "m"}}));
  // Entries must be lower case to match: keys are lower-cased, the list is not.
  const SafeKeySet upper{"Model"};
  EXPECT_EQ(redact_sensitive_data(Map{{"Model", "m"}}, upper), Value(Map{{"Model", "REDACTED"}}));
}

TEST(ApiUtilsTest, SameObjectsAsRedaction) {
  EXPECT_EQ(&api_utils::REDACTED, &REDACTED);
  EXPECT_EQ(&api_utils::SAFE_KEYS, &SAFE_KEYS);
  EXPECT_EQ(&api_utils::SNOWFLAKE_SESSION_SAFE_KEYS, &SNOWFLAKE_SESSION_SAFE_KEYS);
  using ByPointer = Value (*)(const Value&, const SafeKeySet*);
  using ByReference = Value (*)(const Value&, const SafeKeySet&);
  EXPECT_EQ(static_cast<ByPointer>(&api_utils::redact_sensitive_data),
            static_cast<ByPointer>(&redact_sensitive_data));
  EXPECT_EQ(static_cast<ByReference>(&api_utils::redact_sensitive_data),
            static_cast<ByReference>(&redact_sensitive_data));
}

}  // namespace
}  // namespace vexo_multimodal::utils
