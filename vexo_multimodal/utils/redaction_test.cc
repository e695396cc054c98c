#include "vexo_multimodal/utils/redaction.h"

#include <gtest/gtest.h>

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

void expect_redacted(const TextCase* begin, const TextCase* end) {
  for (const TextCase* c = begin; c != end; ++c) EXPECT_EQ(redact_text(c->in), c->out) << c->in;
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
      {"https://host/[REDACTED]", "https://host/[REDACTED][REDACTED]"},
      {"ftp://host/x", "ftp://host/x"},
      {"http:// nothing", "http:// nothing"},
      // A URL path never becomes [PATH].
      {"http://h/home/user/x", "http://h/[REDACTED]"},
      // Bracketed IPv6 hosts are URLs like any other.
      {"http://[::1]:8080/x?q=1", "http://[::1]:8080/[REDACTED]"},
      {"http://user:pw@[fe80::1%25eth0]/a", "http://[fe80::1%25eth0]/[REDACTED]"},
      // The secret rule masks the query value first, so both forms keep that mask.
      {"http://[::1]:8080/x?token=abc", "http://[::1]:8080/[REDACTED][REDACTED]"},
      {"http://localhost:8080/x?token=abc", "http://localhost:8080/[REDACTED][REDACTED]"},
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
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in, {.limit = c.limit}), c.out) << c.in;
  EXPECT_EQ(vexo::pytext::length(redact_text(std::string(3000, 'a'), {.limit = 2000})), 2012u);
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
