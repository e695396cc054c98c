/*
 * Tests media_utils from end to end: strict base64 decoding, how inline media is admitted or
 * rejected under MIME allow-lists, the text-list helpers, and get_media_binary over every source
 * form. The GetMediaBinaryTest fixture starts loopback HTTP servers for the web and for Drive,
 * plus a fake S3, a temporary directory and a scoped environment. It points the process-wide S3
 * and Drive settings at these fakes and restores the saved settings in its destructor. Coroutines
 * run to completion through run, and thrown captures their exceptions, so each case can check the
 * library error's type name, message text and debug_info entries.
 */
#include "vexo_multimodal/utils/media_utils.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/http/http_testing.h"
#include "support/media_download/media_download.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/gdrive_utils.h"
#include "vexo_multimodal/utils/s3_utils.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::utils {
namespace {

using namespace std::chrono_literals;
using testing::as_library_error;
using testing::jpeg_bytes;
using testing::mp4_bytes;
using testing::pdf_bytes;
using testing::png_bytes;
using testing::run;
using testing::text_bytes;
using testing::thrown;
using vexo::testing::FakeS3;
using vexo::testing::HttpServer;
using vexo::testing::ScopedEnv;
using vexo::testing::TempDir;
using Allow = MimeAllowList;

// Each case pairs a text with its expected decoding, or null when it must be rejected. The
// accepted texts cover one-, two- and three-byte groups and the + and / characters. The rejected
// ones cover missing or extra padding, padding in the middle, line breaks, spaces, URL-safe
// characters and non-ASCII bytes.
TEST(StrictBase64Test, StandardAlphabetPaddingOnlyAtTheEnd) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"", ""},           {"QQ==", "A"},        {"QUI=", "AB"},        {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ", {}},         {"QQ=", {}},          {"Q===", {}},          {"QQ==QQ==", {}},
      {"QUJD\n", {}},     {"QU JD", {}},        {"QU-D", {}},          {"QU_D", {}},
      {"QUJD====", {}},   {"Q=JD", {}},         {"QU\xc3\xa9=", {}},
  };
  for (const auto& c : cases) {
    auto decoded = strict_base64_decode(c.text);
    // Presence is asserted first, so the dereference of c.expected below only runs when both sides
    // hold a value.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(decoded->data, *c.expected) << c.text;
    }
  }
}

// Each buffer goes through three entry points: is_valid_binary_data, the internal inline resolver
// (once as raw bytes and once as base64 text), and the public base64 decoder. When rejected_as is
// set, the buffer is a known type outside the allow-list and must raise MediaInputUnsupportedError
// with that MIME type. Text and unrecognised noise are only not admitted, with no error, even
// under an empty list. Prefix matching is case-sensitive, so "IMAGE/" does not admit image/png.
TEST(InlineMediaTest, AllowListsAndTheRejectionRule) {
  struct Case {
    const char* name;
    vexo::Bytes data;
    Allow allow;
    bool admitted;
    std::optional<std::string> rejected_as;  // MIME type of MediaInputUnsupportedError
  } cases[] = {
      {"png, defaults", png_bytes(), std::nullopt, true, {}},
      {"mp4, defaults", mp4_bytes(), std::nullopt, true, {}},
      {"pdf, defaults", pdf_bytes(), std::nullopt, false, "application/pdf"},
      {"pdf, allowed", pdf_bytes(), Allow({"image/", "application/pdf"}), true, {}},
      {"jpeg, png only", jpeg_bytes(), Allow({"image/png"}), false, "image/jpeg"},
      {"png, png only", png_bytes(), Allow({"image/png"}), true, {}},
      {"pdf, empty list", pdf_bytes(), Allow(std::vector<std::string>{}), false, "application/pdf"},
      {"text, empty list", text_bytes(), Allow(std::vector<std::string>{}), false, {}},
      {"text, defaults", text_bytes(), std::nullopt, false, {}},
      {"noise, defaults", vexo::Bytes(std::string("\x8a\x12\x99\x01\xfe\x33\x7b\xc4\x8a\x12\x99\x01", 12)),
       std::nullopt, false, {}},
      {"png, case differs", png_bytes(), Allow({"IMAGE/"}), false, "image/png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_binary_data(c.data, c.allow), c.admitted) << c.name;
    // Feeding one buffer both as bytes and as its base64 text holds both branches of the inline
    // path to the same expectation.
    const std::string b64 = encode_file_to_base64(c.data);
    for (const vexo::Value& source : {vexo::Value(c.data), vexo::Value(b64)}) {
      std::optional<MediaBinary> result;
      // error stays empty when the call returns normally, and result stays null until the call
      // assigns it.
      auto error = thrown([&] { result = _get_media_from_binary_or_base64(source, c.allow); });
      // Rethrowing is the only way to test the exception's concrete type. A rejection yields no
      // result, so the result checks below are skipped.
      if (c.rejected_as) {
        try {
          std::rethrow_exception(error);
        } catch (const exceptions::MediaInputUnsupportedError& e) {
          EXPECT_EQ(e.debug_info.get("mime_type", {}), vexo::Value(*c.rejected_as)) << c.name;
        } catch (...) {
          ADD_FAILURE() << c.name << ": not MediaInputUnsupportedError";
        }
        continue;
      }
      ASSERT_FALSE(error) << c.name;
      ASSERT_EQ(result.has_value(), c.admitted) << c.name;
      if (result) {
        // Admitted inline media comes back byte-for-byte unchanged and carries no file name.
        EXPECT_EQ(result->first, c.data);
        EXPECT_FALSE(result->second);
      }
    }
    // The public decoder never raises.
    EXPECT_EQ(get_media_from_base64(b64, c.allow).has_value(), c.admitted) << c.name;
  }
  // With no allow-list, the message names the default prefixes in wildcard form.
  auto error = thrown([] { _raise_if_unsupported_mime_type(pdf_bytes(), std::nullopt); });
  EXPECT_STREQ(as_library_error(error)->what(),
               "The input is valid, but this operation does not support media type (MIME type "
               "application/pdf). Use one of these media types: image/*, video/*.");
  // Non-text, non-bytes values and undecodable text are simply not inline media.
  EXPECT_FALSE(_get_media_from_binary_or_base64(vexo::Value(vexo::List{}), std::nullopt));
  EXPECT_FALSE(_get_media_from_binary_or_base64(vexo::Value("not base64!"), std::nullopt));
}

// Texts are stripped before the repeat check, so " a ", "a" and "a " count as one entry.
// combine_strings drops blanks but keeps repeats. Comparison is case-sensitive, and only the edges
// are stripped, so an inner line feed survives. In the optional overload, null entries are dropped
// like blanks.
TEST(TextListHelpersTest, StripDropBlanksAndRepeats) {
  const std::vector<std::string> texts = {" a ", "a", "", "  ", "b", "a "};
  EXPECT_EQ(get_unique_non_empty_strings(texts), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(combine_strings(texts), "a\na\nb\na");
  EXPECT_EQ(get_unique_non_empty_strings({"A", "a", "x\ny "}), (std::vector<std::string>{"A", "a", "x\ny"}));
  EXPECT_EQ(combine_strings(std::vector<std::optional<std::string>>{std::nullopt, " x ", ""}), "x");
  EXPECT_TRUE(get_unique_non_empty_strings({" ", ""}).empty());
  EXPECT_EQ(combine_strings(std::vector<std::string>{}), "");
}

// Every source form against loopback fakes: a web server, S3 and the Drive.
class GetMediaBinaryTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not initializer order. That is why missing_ can use
  // dir_ and connect_to_ can use web_.port().
  GetMediaBinaryTest()
      : web_([this](httplib::Server& s) {
          s.Get("/img/cat.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(png_bytes().data, "image/png");
          });
          // This path is denied on the web server. A URL on the media-bucket S3 host reaches it
          // through connect_to_, so the only way to get its bytes is the retry against the fake
          // S3, which holds the object.
          s.Get("/folder/cat.png", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
          // Denied like the previous path, but the fake S3 has no such object, so the retry itself
          // fails.
          s.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
          s.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pdf_bytes().data, "application/pdf");
          });
          s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(text_bytes().data, "text/plain");
          });
          s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "image/png");
          });
          s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
          s.Get("/denied", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        }),
        drive_([this](httplib::Server& s) {
          // Counts every request so a test can prove that failing sources never reached Drive. Any
          // id without the "drivefile" prefix gets a 404. The PNG is served with a generic content
          // type, yet the Drive cases still expect to get the PNG back.
          s.Get("/uc", [this](const httplib::Request& req, httplib::Response& res) {
            ++drive_requests_;
            if (req.get_param_value("id").rfind("drivefile", 0) != 0) return void(res.status = 404);
            res.set_content(png_bytes().data, "application/octet-stream");
          });
        }),
        missing_(dir_.path() + "/missing"),
        env_({{"AWS_ACCESS_KEY_ID", "AKIDGOOD"}, {"AWS_SECRET_ACCESS_KEY", "good/secret"},
              {"AWS_SESSION_TOKEN", nullptr}, {"AWS_PROFILE", nullptr},
              {"AWS_SHARED_CREDENTIALS_FILE", missing_.c_str()}, {"AWS_CONFIG_FILE", missing_.c_str()},
              {"GCP_CREDENTIALS", nullptr}, {"GOOGLE_APPLICATION_CREDENTIALS", nullptr}}),
        saved_s3_(s3_settings()),
        saved_drive_(gdrive_settings()),
        connect_to_({"media-bucket.s3.localhost:80:127.0.0.1:" + std::to_string(web_.port()),
                     "s3.localhost:80:127.0.0.1:" + std::to_string(web_.port())}) {
    // The S3 domain is localhost, and the tests treat hosts under s3.localhost as S3 hosts. The
    // client itself talks to the fake S3 endpoint.
    S3Settings s3;
    s3.s3_domain = "localhost";
    s3.client.endpoint = s3_.endpoint();
    s3.client.region = "us-east-1";
    set_s3_settings(s3);
    // Both Drive base URLs point at the one loopback server, whose /uc route serves the files.
    GdriveSettings drive;
    drive.direct_base_url = drive_.base_url();
    drive.api_base_url = drive_.base_url();
    set_gdrive_settings(drive);
    // This is the object read by the S3 URI case and by the retry after a denied download.
    s3_.put("media-bucket", "folder/cat.png", png_bytes().data);
    png_path_ = dir_.write("cat.png", png_bytes().data);
    text_path_ = dir_.write("notes.txt", "just words\n");
    empty_path_ = dir_.write("empty.png", "");
  }
  ~GetMediaBinaryTest() override {
    set_s3_settings(saved_s3_);
    set_gdrive_settings(saved_drive_);
  }

  std::string Web(const std::string& path) const { return web_.base_url() + path; }

  TempDir dir_;
  FakeS3 s3_;
  // Atomic because the server handler increments it on the server's own thread.
  std::atomic<int> drive_requests_{0};
  HttpServer web_, drive_;
  std::string missing_;
  ScopedEnv env_;
  S3Settings saved_s3_;
  GdriveSettings saved_drive_;
  vexo::http::testing::ScopedConnectTo connect_to_;
  std::string png_path_, text_path_, empty_path_;
};

TEST_F(GetMediaBinaryTest, EverySourceFormResolvesToBytesAndAFileName) {
  // Replacing the first four characters upper-cases the scheme, to check that URL scheme matching
  // ignores case.
  std::string upper = Web("/img/cat.png");
  upper.replace(0, 4, "HTTP");
  // For paths and URLs, the file name is the last path component, with any query and fragment
  // removed. A Drive link yields its last segment, and a bare Drive identifier is its own file
  // name. Raw bytes and base64 text have none.
  struct Case {
    const char* name;
    vexo::Value source;
    Allow allow;
    vexo::Bytes expected;
    std::optional<std::string> filename;
  } cases[] = {
      {"raw bytes", vexo::Value(png_bytes()), std::nullopt, png_bytes(), std::nullopt},
      {"mp4 bytes", vexo::Value(mp4_bytes()), std::nullopt, mp4_bytes(), std::nullopt},
      {"pdf bytes allowed", vexo::Value(pdf_bytes()), Allow({"application/pdf"}), pdf_bytes(), std::nullopt},
      {"base64 text", vexo::Value(encode_file_to_base64(png_bytes())), std::nullopt, png_bytes(), std::nullopt},
      {"local path", vexo::Value(png_path_), std::nullopt, png_bytes(), "cat.png"},
      {"path object", vexo::Value::object(std::make_shared<std::filesystem::path>(png_path_)),
       std::nullopt, png_bytes(), "cat.png"},
      {"http url", vexo::Value(Web("/img/cat.png?size=1#top")), std::nullopt, png_bytes(), "cat.png"},
      {"upper-case scheme", vexo::Value(upper), std::nullopt, png_bytes(), "cat.png"},
      {"s3 uri", vexo::Value("s3://media-bucket/folder/cat.png"), std::nullopt, png_bytes(), "cat.png"},
      {"denied download retried through S3", vexo::Value("http://media-bucket.s3.localhost/folder/cat.png"),
       std::nullopt, png_bytes(), "cat.png"},
      {"drive link", vexo::Value("https://drive.google.com/file/d/drivefile-1/view"), std::nullopt,
       png_bytes(), "view"},
      {"bare drive identifier", vexo::Value("drivefile0123456789ab"), std::nullopt, png_bytes(),
       "drivefile0123456789ab"},
  };
  for (const auto& c : cases) {
    MediaBinary result = run(get_media_binary(c.source, c.allow));
    EXPECT_EQ(result.first, c.expected) << c.name;
    EXPECT_EQ(result.second, c.filename) << c.name;
  }
  // Uses the template overload for std::filesystem::path, which forwards the path's text.
  MediaBinary from_path = run(get_media_binary(std::filesystem::path(png_path_)));
  EXPECT_EQ(from_path.second, "cat.png");
}

// Each case gives the expected error type name, a message fragment and a subset of debug_info
// entries that must match.
TEST_F(GetMediaBinaryTest, FailuresBecomeTypedErrorsWithDiagnostics) {
  const std::string b64 = encode_file_to_base64(png_bytes());
  struct Case {
    const char* name;
    vexo::Value source;
    Allow allow;
    std::string type;
    std::string message_part;
    vexo::Map diagnostics;  // entries that must be present
  } cases[] = {
      {"a number", vexo::Value(5), std::nullopt, "MediaInputInvalidError",
       "Provide media bytes, base64 data, a local path, an HTTP URL, an S3 URI, or a Google Drive URL.",
       {{"stage", "validate"}, {"source_kind", "other"}, {"operation", "resolve_media_input"}}},
      {"blank text", vexo::Value("   "), std::nullopt, "MediaInputInvalidError",
       "Provide a non-empty media source.", {{"stage", "validate"}, {"source_kind", "string"}}},
      {"text bytes", vexo::Value(text_bytes()), std::nullopt, "MediaInputInvalidError",
       "Provide bytes from a supported media file.",
       {{"stage", "sniff"}, {"source_kind", "bytes"}, {"size_bytes", 24}}},
      {"pdf bytes", vexo::Value(pdf_bytes()), std::nullopt, "MediaInputUnsupportedError",
       "MIME type application/pdf", {}},
      {"jpeg, png only", vexo::Value(jpeg_bytes()), Allow({"image/png"}), "MediaInputUnsupportedError",
       "Use one of these media types: image/png.", {}},
      {"pdf, nothing allowed", vexo::Value(pdf_bytes()), Allow(std::vector<std::string>{}),
       "MediaInputUnsupportedError", "No supported media types are configured", {}},
      {"base64 of a pdf", vexo::Value(encode_file_to_base64(pdf_bytes())), std::nullopt,
       "MediaInputUnsupportedError", "application/pdf", {}},
      {"unbalanced bracket", vexo::Value("http://[::1/a.png"), std::nullopt, "MediaInputInvalidError",
       "Provide a valid media path or URL.", {{"stage", "validate"}, {"source_kind", "string"}}},
      {"fullwidth solidus in the host", vexo::Value("http://exa\uff0fmple.com/a.png"), std::nullopt,
       "MediaInputInvalidError", "Provide a valid media path or URL.",
       {{"stage", "validate"}, {"source_kind", "string"}}},
      {"http 404", vexo::Value(Web("/gone")), std::nullopt, "MediaSourceNotFoundError", "http://127.0.0.1",
       {{"status_code", 404}, {"input_kind", "http_url"}}},
      {"http 403, not an S3 host", vexo::Value(Web("/denied")), std::nullopt,
       "MediaSourceAccessDeniedError", "http://127.0.0.1", {{"status_code", 403}}},
      {"S3 host, retry finds no bucket and key", vexo::Value("http://s3.localhost/denied"), std::nullopt,
       "MediaSourceAccessDeniedError", "http://s3.localhost", {}},
      {"S3 host, retry fails itself", vexo::Value("http://media-bucket.s3.localhost/missing.png"),
       std::nullopt, "MediaSourceNotFoundError", "http://media-bucket.s3.localhost", {{"input_kind", "s3_uri"}}},
      {"200 with empty body", vexo::Value(Web("/empty")), std::nullopt, "MediaInputInvalidError",
       "Provide a readable path, HTTP URL, S3 URI, Google Drive URL, base64 string, or media bytes.",
       {{"stage", "source_read"}}},
      {"text over http", vexo::Value(Web("/text")), std::nullopt, "MediaInputInvalidError",
       "Provide a readable path", {}},
      {"pdf over http", vexo::Value(Web("/doc.pdf")), std::nullopt, "MediaInputUnsupportedError",
       "application/pdf", {}},
      {"existing text file", vexo::Value(text_path_), std::nullopt, "MediaInputInvalidError",
       "Provide a readable path", {}},
      {"existing empty file", vexo::Value(empty_path_), std::nullopt, "MediaInputInvalidError",
       "Provide a readable path", {}},
      {"data uri", vexo::Value("data:image/png;base64," + b64), std::nullopt, "MediaInputInvalidError",
       "Provide a readable path", {}},
      {"drive link without identifier", vexo::Value("https://drive.google.com/drive/folders"),
       std::nullopt, "MediaInputInvalidError", "Provide a readable path", {}},
      {"missing path", vexo::Value(dir_.path() + "/photos/missing.png"), std::nullopt,
       "MediaSourceNotFoundError", "We could not find missing.png. Check",
       {{"stage", "source_read"}, {"input_kind", "path"}, {"component", "local file"}}},
      {"base64 with a line break", vexo::Value(b64.substr(0, 20) + "\n" + b64.substr(20)), std::nullopt,
       "MediaSourceNotFoundError", "We could not find", {}},
  };
  for (const auto& c : cases) {
    auto error = thrown([&] { run(get_media_binary(c.source, c.allow)); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->type_name(), c.type) << c.name;
    EXPECT_NE(e->message().find(c.message_part), std::string::npos) << c.name << ": " << e->message();
    // No message may expose the temporary directory's path.
    EXPECT_EQ(e->message().find(dir_.path()), std::string::npos) << c.name;
    for (const auto& [key, value] : c.diagnostics) {
      EXPECT_EQ(e->debug_info.get(key, {}), value) << c.name << " " << key;
    }
  }
  // None of the failing sources may reach the Drive server, including the bare-looking texts and
  // the Drive link without an identifier.
  EXPECT_EQ(drive_requests_, 0);
}

// The cap is set one byte below the PNG size, so the web, S3 and Drive downloads must each fail
// with MediaSourceReadError. With the cap at exactly the size, all three succeed, which shows a
// download equal to the cap is allowed.
TEST_F(GetMediaBinaryTest, EveryDownloadStopsAtTheSizeCap) {
  const std::size_t png_size = png_bytes().size();
  const std::size_t saved = vexo::media_download::set_max_download_bytes(png_size - 1);
  // The guard restores the saved cap in its destructor, even when an ASSERT leaves the test early.
  struct Restore {
    std::size_t bytes;
    ~Restore() { vexo::media_download::set_max_download_bytes(bytes); }
  } restore{saved};
  const vexo::Value sources[] = {vexo::Value(Web("/img/cat.png")),
                                 vexo::Value("s3://media-bucket/folder/cat.png"),
                                 vexo::Value("https://drive.google.com/file/d/drivefile-1/view")};
  for (const vexo::Value& source : sources) {
    auto error = thrown([&] { run(get_media_binary(source)); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << vexo::repr(source);
    EXPECT_EQ(e->type_name(), "MediaSourceReadError") << vexo::repr(source);
  }
  vexo::media_download::set_max_download_bytes(png_size);
  for (const vexo::Value& source : sources) {
    EXPECT_EQ(run(get_media_binary(source)).first, png_bytes()) << vexo::repr(source);
  }
}

// A non-text, non-bytes source must keep the resolver's TypeError as its cause. A URL that cannot
// be split must also carry a cause.
TEST_F(GetMediaBinaryTest, ResolverErrorsCarryTheirCause) {
  auto number = thrown([] { run(get_media_binary(vexo::Value(5))); });
  EXPECT_EQ(vexo_core::exception_type_name(as_library_error(number)->cause()), "TypeError");
  EXPECT_EQ(vexo_core::exception_message(as_library_error(number)->cause()),
            "Media source must be str or bytes, got int.");
  auto split = thrown([] { run(get_media_binary(vexo::Value("http://[::1/a.png"))); });
  EXPECT_TRUE(as_library_error(split)->cause());
}

// Across both calls, no log line may contain the signed query value, the URL path or the leading
// bytes of the PNG data. A bytes source is logged only as a length hint.
TEST_F(GetMediaBinaryTest, LogsOnlyRedactedSourcesAndLengths) {
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.media_utils"));
  run(get_media_binary(vexo::Value(Web("/img/cat.png?X-Amz-Signature=secret123"))));
  run(get_media_binary(vexo::Value(png_bytes())));
  const auto messages = capture.handler().messages();
  ASSERT_FALSE(messages.empty());
  bool bytes_hint = false;
  for (const auto& m : messages) {
    EXPECT_EQ(m.find("secret123"), std::string::npos) << m;
    EXPECT_EQ(m.find("img/cat.png"), std::string::npos) << m;
    EXPECT_EQ(m.find("\x89PNG"), std::string::npos) << m;
    bytes_hint |= m == "Getting media binary data from source: <bytes len=69>";
  }
  EXPECT_TRUE(bytes_hint);
}

}  // namespace
}  // namespace vexo_multimodal::utils
