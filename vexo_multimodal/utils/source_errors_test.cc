/*
 * Checks raise_source_read_error through table-driven cases. They cover which of the four errors a
 * failure, status or provider code becomes, and that the caught failure is kept as the cause. They
 * also cover which component label, public message and diagnostic fields reach the raised error.
 * Each call is captured with thrown and inspected through as_library_error.
 */
#include "vexo_multimodal/utils/source_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::utils {
namespace {

using testing::as_library_error;
using testing::thrown;

// A foreign failure whose class name marks a time-out.
struct ReadTimeout : std::runtime_error {
  // Its class name contains "timeout", but it has no core error type or errno, so only the
  // type-name check can classify it.
  ReadTimeout() : std::runtime_error("read timed out") {}
};

// Wraps a freshly thrown E so a case can be built inline from constructor arguments.
template <class E, class... Args>
std::exception_ptr failure(Args&&... args) {
  return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

// Precedence: some cases pair a signal with a weaker one it must beat, such as ReadTimeout with
// status 404.
TEST(RaiseSourceReadErrorTest, ClassifiesTimeOutThenNotFoundThenAccessThenRead) {
  // One shared failure that carries no signal of its own, so in the status and provider cases only
  // those options decide the class.
  const auto plain = failure<std::runtime_error>("boom");
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<long> status;
    std::optional<std::string> provider_code;
    std::string expected;
  } cases[] = {
      {"class name ReadTimeout beats 404", failure<ReadTimeout>(), 404, {}, "MediaSourceReadTimeoutError"},
      {"timeout kind", failure<vexo_core::TimeoutError>("t"), {}, {}, "MediaSourceReadTimeoutError"},
      {"ETIMEDOUT", failure<std::system_error>(ETIMEDOUT, std::generic_category()), {}, {},
       "MediaSourceReadTimeoutError"},
      {"provider RequestTimeout", plain, {}, "RequestTimeout", "MediaSourceReadTimeoutError"},
      {"file not found kind", failure<vexo_core::FileNotFoundError>("f"), {}, {}, "MediaSourceNotFoundError"},
      {"ENOENT", failure<std::system_error>(ENOENT, std::generic_category()), {}, {},
       "MediaSourceNotFoundError"},
      {"status 404", plain, 404, {}, "MediaSourceNotFoundError"},
      {"permission kind", failure<vexo_core::PermissionError>("p"), {}, {}, "MediaSourceAccessDeniedError"},
      {"status 401", plain, 401, {}, "MediaSourceAccessDeniedError"},
      {"status 403", plain, 403, {}, "MediaSourceAccessDeniedError"},
      {"provider ExpiredToken", plain, {}, "ExpiredToken", "MediaSourceAccessDeniedError"},
      {"provider InvalidToken", plain, {}, "InvalidToken", "MediaSourceAccessDeniedError"},
      {"provider NoSuchKey alone", plain, {}, "NoSuchKey", "MediaSourceReadError"},
      {"status 429", plain, 429, {}, "MediaSourceReadError"},
      {"status 503", plain, 503, {}, "MediaSourceReadError"},
      {"a read error stays one", failure<exceptions::MediaSourceReadError>(), {}, {}, "MediaSourceReadError"},
      {"a not-found error stays one", failure<exceptions::MediaSourceNotFoundError>(), {}, {},
       "MediaSourceNotFoundError"},
  };
  // Every case uses the same S3 source; only the error, status and provider code vary.
  for (const auto& c : cases) {
    auto raised = thrown([&] {
      raise_source_read_error("s3://media-bucket/a.png", c.error,
                              {.input_kind = "s3_uri", .component = "S3 source",
                               .status_code = c.status, .provider_error_code = c.provider_code});
    });
    const auto* e = as_library_error(raised);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->type_name(), c.expected) << c.name;
    // The cause is compared as an exception_ptr, so the very object passed in must be kept as the
    // cause.
    EXPECT_EQ(e->cause(), c.error) << c.name;
    // status_code appears in the debug info exactly when a status was passed.
    EXPECT_EQ(e->debug_info.contains("status_code"), c.status.has_value()) << c.name;
  }
}

// The label grows by a sanitised identifier only for S3 and HTTP sources, while the message names
// the source through describe_source alone.
TEST(RaiseSourceReadErrorTest, ComponentLabelAndPublicMessage) {
  // Sixty characters overrun the 50-character identifier limit. A forty-character component plus
  // blank plus identifier overruns the 80-character label limit.
  const std::string sixty(60, 'k');
  const std::string forty(40, 'C');
  struct Case {
    std::string source, input_kind, component;
    std::optional<std::string> provider_code;
    std::optional<std::string> expected_component;  // nullopt: dropped by the sanitiser
    std::string expected_label;
  } cases[] = {
      {"s3://media-bucket/dir/clip one.mp4", "s3_uri", "S3 source", {},
       "S3 source media-bucket clip one.mp4", "s3://media-bucket"},
      {"s3://media-bucket/dir/", "s3_uri", "S3 source", {}, "S3 source media-bucket", "s3://media-bucket"},
      {"https://Host.example/x/clip%20one.mp4?sig=secret", "http_url", "HTTP source", {},
       "HTTP source clip_20one.mp4", "https://host.example"},
      {"https://host/x/._name_", "http_url", "HTTP source", {}, "HTTP source name", "https://host"},
      {"https://host/x/._._", "http_url", "HTTP source", {}, "HTTP source", "https://host"},
      {"https://host/" + sixty, "http_url", "HTTP source", {}, "HTTP source " + sixty.substr(0, 50),
       "https://host"},
      {"https://host/a b" + std::string(60, 'x'), "http_url", forty, {},
       forty + " a b" + std::string(36, 'x'), "https://host"},
      // Cut at 80 right after a blank, which then goes.
      {"https://host/" + std::string(38, 'x') + " yyyy", "http_url", forty, {},
       forty + " " + std::string(38, 'x'), "https://host"},
      {"http://[::1/a.png", "http_url", "HTTP source", {}, "HTTP source", "<string len=17>"},
      {"/data/video.mp4", "path", "local file", {}, "local file", "video.mp4"},
      {"https://drive.google.com/file/d/ID/view", "google_drive_url", "Google Drive file ID", {},
       "Google Drive file ID", "https://drive.google.com"},
      {"s3://media-bucket/a.png", "s3_uri", "S3 source", "NoSuchKey", "S3 source NoSuchKey",
       "s3://media-bucket"},
      {"s3://media-bucket/a.png", "s3_uri", "S3 source", "Bad:Code", std::nullopt, "s3://media-bucket"},
  };
  // Every case fails with a plain runtime_error, so each ends as MediaSourceReadError and only the
  // labels differ.
  for (const auto& c : cases) {
    auto raised = thrown([&] {
      raise_source_read_error(c.source, std::make_exception_ptr(std::runtime_error("x")),
                              {.input_kind = c.input_kind, .component = c.component,
                               .provider_error_code = c.provider_code});
    });
    const auto* e = as_library_error(raised);
    ASSERT_NE(e, nullptr);
    const vexo::Value* component = e->debug_info.find("component");
    // An absent expected component means the field must be missing from the debug info, as with
    // the provider code "Bad:Code".
    if (c.expected_component) {
      ASSERT_NE(component, nullptr) << c.source;
      EXPECT_EQ(*component, vexo::Value(*c.expected_component)) << c.source;
    } else {
      EXPECT_EQ(component, nullptr) << c.source;
    }
    // expected_label is what describe_source gives: scheme and host for a URL, the file name for a
    // path, "<string len=N>" for text urlsplit cannot split.
    EXPECT_EQ(e->message(), "We could not read " + c.expected_label +
                                ". Check the source address, credentials, and connection, then try again.");
    // The fixed context keys reach the debug info unchanged, with input_kind echoing the option.
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"operation", "resolve_media_input"}, {"stage", "source_read"}, {"modality", "unknown"},
             {"source_kind", "string"}, {"input_kind", c.input_kind.c_str()}}) {
      EXPECT_EQ(e->debug_info.get(key, {}), vexo::Value(value)) << key;
    }
  }

  // A FileNotFoundError selects the not-found wording, which names only the file name.
  auto missing = thrown([] {
    raise_source_read_error("/data/video.mp4",
                            std::make_exception_ptr(vexo_core::FileNotFoundError("no such file")),
                            {.input_kind = "path", .component = "local file"});
  });
  EXPECT_EQ(as_library_error(missing)->message(),
            "We could not find video.mp4. Check that it exists and is available to this application.");
  // An empty source has an empty label, and the message then speaks of "the media source".
  auto empty = thrown([] {
    raise_source_read_error("", std::make_exception_ptr(std::runtime_error("x")),
                            {.input_kind = "path", .component = "local file"});
  });
  EXPECT_NE(as_library_error(empty)->message().find("We could not read the media source."),
            std::string::npos);
}

}  // namespace
}  // namespace vexo_multimodal::utils
