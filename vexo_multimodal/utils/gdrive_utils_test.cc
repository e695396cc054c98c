/*
 * Tests identifier extraction against a table of sources, then runs the downloads against a local
 * fake Drive and a fake token service. The fixture points the settings at the fake server, names
 * the fake service-account key through the environment and restores both when it is destroyed. The
 * server's handlers choose replies from markers in the file identifier and record request targets.
 * The tests use these to check the confirm-cookie round trip, sign-in detection, API fallback,
 * credential lookup, percent-encoding and how the failures of both attempts are merged and logged.
 */
#include "vexo_multimodal/utils/gdrive_utils.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::utils {
namespace {

using namespace std::chrono_literals;
using testing::as_library_error;
using testing::thrown;
using vexo::testing::FakeGoogleAuth;
using vexo::testing::HttpServer;
using vexo::testing::ScopedEnv;
using vexo::testing::TempDir;

// Builds a /file/d/ link with the default host, which the extraction compares against drive_host.
std::string link(const std::string& id) { return "https://drive.google.com/file/d/" + id + "/view"; }

TEST(ExtractGdriveFileIdTest, LinksQueriesAndBareIdentifiers) {
  // Exactly 20 identifier characters; id20.substr(1) has 19 and so is refused as a bare
  // identifier.
  const std::string id20 = "abcdefghij0123456789";
  struct Case {
    std::string source;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://drive.google.com/file/d/AbC_-12/view?usp=sharing", "AbC_-12"},
      {"http://drive.google.com/file/d/AbC/edit/more", "AbC"},
      {"see https://drive.google.com/file/d/XyZ/view for it", "XyZ"},
      {"HTTPS://drive.google.com/file/d/AbC/view", std::nullopt},
      {"https://DRIVE.GOOGLE.COM/file/d/AbC/view", std::nullopt},
      {"https://drive.google.com/uc?id=first&id=second", "first"},
      {"https://drive.google.com/open?id=&x=1", std::nullopt},
      {"https://drive.google.com/uc?export=download&id=a+b%2Fc", "a b/c"},
      {"https://docs.google.com/document/d/AbCdefghijklmnopqrstuv/edit", std::nullopt},
      {id20.substr(1), std::nullopt},
      {id20, id20},
      {id20 + "\n", id20},
      {id20 + "\n\n", std::nullopt},
      {"abcdefghij 0123456789", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_extract_gdrive_file_id(c.source), c.expected) << c.source;
  }
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.gdrive_utils"));
  // A non-text value returns null before extraction, so nothing is logged.
  EXPECT_FALSE(get_file_from_gdrive(vexo::Value(7)));
  EXPECT_TRUE(capture.handler().messages().empty());
  EXPECT_FALSE(get_file_from_gdrive("https://drive.google.com/drive/my-folder"));
  // The logged line shows only the scheme and host of the source, not its path.
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Could not extract Google Drive file ID from source https://drive.google.com."});
}

// A fake Drive: the direct download at /uc and the API at /drive/v3/files/.
class GdriveTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ and auth_ exist before key_file_ is written
  // and key_file_ exists before env_ uses it. saved_ captures the settings before the body
  // replaces them.
  GdriveTest()
      : drive_([this](httplib::Server& s) {
          s.Get("/uc", [this](const httplib::Request& req, httplib::Response& res) { Direct(req, res); });
          s.Get(R"(/drive/v3/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            Api(req, res);
          });
        }),
        key_file_(auth_.write_key_file(dir_)),
        saved_(gdrive_settings()),
        env_({{"GCP_CREDENTIALS", key_file_.c_str()}, {"GOOGLE_APPLICATION_CREDENTIALS", nullptr}}) {
    GdriveSettings settings;
    settings.direct_base_url = drive_.base_url();
    settings.api_base_url = drive_.base_url();
    // A one-second read timeout makes the stall(5s) reply fail quickly as a timeout.
    settings.read_timeout = 1s;
    set_gdrive_settings(settings);
  }
  ~GdriveTest() override { set_gdrive_settings(saved_); }

  void Direct(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.get_param_value("id");
    {
      std::lock_guard lock(mutex_);
      // Handlers run on the server's threads, so the counters are updated under mutex_.
      ++direct_requests_;
      direct_targets_.push_back(req.target);
    }
    if (req.get_param_value("export") != "download") return void(res.status = 400);
    // The first reply sets the warning cookie and an HTML page. The second succeeds only if both
    // the confirm token and the cookie come back; otherwise it answers 403.
    if (id == "confirm-file") {
      if (!req.has_param("confirm")) {
        res.set_header("Set-Cookie", "NID=1; Path=/");
        res.set_header("Set-Cookie", "download_warning_12=TOKEN1; Path=/");
        return res.set_content("<html>virus scan warning</html>", "text/html");
      }
      const bool cookie_back = req.get_header_value("Cookie").find("download_warning_12=TOKEN1") != std::string::npos;
      if (req.get_param_value("confirm") != "TOKEN1" || !cookie_back) return void(res.status = 403);
      return res.set_content("CONFIRMED", "application/octet-stream");
    }
    if (id == "empty-cookie") {
      // A warning cookie with an empty value must not trigger a confirm request.
      res.set_header("Set-Cookie", "download_warning_9=; Path=/");
      return res.set_content("FIRST", "application/octet-stream");
    }
    if (id == "sign-in" || id == "sign-in-no-key") {
      return res.set_content("<HTML><body>To access this item, you need to sign in.</body></HTML>",
                             "text/html; charset=utf-8");
    }
    if (id == "html-plain") return res.set_content("<html>just a page</html>", "Text/HTML");
    if (id == "html-late") {
      // The marker starts past byte 8192, beyond the slice the client searches.
      return res.set_content(std::string(8200, ' ') + "gaia_loginform", "text/html");
    }
    // "direct-404-x" gives stoi("404"), so the reply is an empty body with that status.
    if (id.rfind("direct-", 0) == 0) {  // direct-<status>-...
      res.status = std::stoi(id.substr(7, 3));
      return;
    }
    if (id.rfind("stall", 0) == 0) return drive_.stall(5s);
    if (id.rfind("empty", 0) == 0) return res.set_content("", "application/octet-stream");
    res.set_content("DIRECT:" + id, "application/octet-stream");
  }

  void Api(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      api_targets_.push_back(req.target);
    }
    // Requests whose Authorization header lacks the "Bearer tok-" prefix are answered 401.
    if (req.get_header_value("Authorization").rfind("Bearer tok-", 0) != 0) return void(res.status = 401);
    const std::string id = req.matches[1];
    if (id.find("api404") != std::string::npos) return void(res.status = 404);
    if (id.find("api403") != std::string::npos) return void(res.status = 403);
    if (id.find("apiempty") != std::string::npos) return res.set_content("", "application/octet-stream");
    res.set_content("API:" + id, "application/octet-stream");
  }

  TempDir dir_;
  FakeGoogleAuth auth_;
  std::mutex mutex_;
  int direct_requests_ = 0;
  std::vector<std::string> direct_targets_, api_targets_;
  HttpServer drive_;
  std::string key_file_;
  GdriveSettings saved_;
  ScopedEnv env_;
};

TEST_F(GdriveTest, DirectDownloadWithConfirmCookieAndHtmlReplies) {
  struct Case {
    std::string id;
    std::string expected;
    int requests;
  } cases[] = {
      {"plain-file", "DIRECT:plain-file", 1},
      {"confirm-file", "CONFIRMED", 2},
      {"empty-cookie", "FIRST", 1},
      {"html-plain", "<html>just a page</html>", 1},
      {"html-late", std::string(8200, ' ') + "gaia_loginform", 1},
  };
  for (const auto& c : cases) {
    direct_requests_ = 0;
    EXPECT_EQ(get_file_from_gdrive(link(c.id))->data, c.expected) << c.id;
    EXPECT_EQ(direct_requests_, c.requests) << c.id;
  }
  // Every case succeeded on the direct download, so no token was fetched.
  EXPECT_EQ(auth_.requests, 0);
  EXPECT_EQ(_download_gdrive_direct("sign-in"), std::nullopt);
  EXPECT_THROW(_download_gdrive_direct("sign-in", /*raise_errors=*/true), vexo_core::PermissionError);
}

TEST_F(GdriveTest, ApiFallbackWithServiceAccountToken) {
  // The direct 404 sends the download to the API, which requests the read-only Drive scope.
  EXPECT_EQ(get_file_from_gdrive(link("direct-404-x"))->data, "API:direct-404-x");
  EXPECT_EQ(auth_.last_scope(), "https://www.googleapis.com/auth/drive.readonly");
  EXPECT_EQ(get_file_from_gdrive(link("empty-body"))->data, "API:empty-body");
  // Both the direct and the API replies are empty, so the result is empty bytes rather than null.
  EXPECT_TRUE(get_file_from_gdrive(link("empty-apiempty"))->empty());
  // One token for each of the three API downloads above.
  EXPECT_EQ(auth_.requests, 3);

  // GCP_CREDENTIALS wins; an empty one falls back to GOOGLE_APPLICATION_CREDENTIALS.
  {
    ScopedEnv env({{"GCP_CREDENTIALS", ""}, {"GOOGLE_APPLICATION_CREDENTIALS", key_file_.c_str()}});
    EXPECT_EQ(get_file_from_gdrive(link("direct-500-y"))->data, "API:direct-500-y");
  }
  {
    // A GCP_CREDENTIALS path to a missing file does not fall back, so the download fails as a read
    // error.
    ScopedEnv env({{"GCP_CREDENTIALS", (dir_.path() + "/missing.json").c_str()},
                   {"GOOGLE_APPLICATION_CREDENTIALS", key_file_.c_str()}});
    EXPECT_THROW(get_file_from_gdrive(link("direct-500-z")), exceptions::MediaSourceReadError);
  }
  // Only the API download in the first block fetched a token.
  EXPECT_EQ(auth_.requests, 4);
}

TEST_F(GdriveTest, IdentifiersArePercentEncodedIntoEveryUrl) {
  const std::string source = "https://drive.google.com/uc?id=direct-404+a%2F..%2Fb%26c%3Dd";
  // The id decodes to "direct-404 a/../b&c=d". The server sees a 404 on the direct download, then
  // the API returns the file under the decoded id.
  EXPECT_EQ(get_file_from_gdrive(source)->data, "API:direct-404 a/../b&c=d");
  ASSERT_EQ(direct_targets_.size(), 1u);
  // Both targets show every reserved character percent-encoded, so the identifier cannot add path
  // segments or query parameters.
  EXPECT_EQ(direct_targets_[0], "/uc?export=download&id=direct-404%20a%2F..%2Fb%26c%3Dd");
  ASSERT_EQ(api_targets_.size(), 1u);
  EXPECT_EQ(api_targets_[0], "/drive/v3/files/direct-404%20a%2F..%2Fb%26c%3Dd?alt=media");
}

TEST_F(GdriveTest, FailuresOfBothAttemptsAreMerged) {
  const std::string missing = dir_.path() + "/none.json";
  struct Case {
    std::string id;
    bool key;
    std::string type;
    std::optional<long> status;
    std::string cause;  // message of the merged cause; empty: the API failure itself
  } cases[] = {
      {"direct-404-no-key", false, "MediaSourceNotFoundError", 404,
       "Google Drive direct download and API fallback failed (HttpStatusError; RuntimeError)."},
      {"sign-in-no-key", false, "MediaSourceAccessDeniedError", std::nullopt,
       "Google Drive direct download and API fallback failed (PermissionError; RuntimeError)."},
      {"stall-api404", true, "MediaSourceReadTimeoutError", 404,
       "Google Drive direct download and API fallback failed (HttpTimeoutError; DriveApiError)."},
      {"direct-403-api404", true, "MediaSourceNotFoundError", 404,
       "Google Drive direct download and API fallback failed (HttpStatusError; DriveApiError)."},
      {"direct-500-refused", true, "MediaSourceReadError", 500,
       "Google Drive direct download and API fallback failed (HttpStatusError; AuthError)."},
      {"empty-api403", true, "MediaSourceAccessDeniedError", 403, ""},
  };
  for (const auto& c : cases) {
    // Only GCP_CREDENTIALS is replaced; GOOGLE_APPLICATION_CREDENTIALS stays unset from the
    // fixture.
    ScopedEnv env({{"GCP_CREDENTIALS", c.key ? key_file_.c_str() : missing.c_str()}});
    // In "refuse" mode the fake token service fails, so the API attempt ends in AuthError.
    auth_.mode = c.id.find("refused") != std::string::npos ? "refuse" : "";
    vexo_testing::ScopedLogCapture capture(
        vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.gdrive_utils"));
    auto error = thrown([&] { get_file_from_gdrive(link(c.id)); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(e->type_name(), c.type) << c.id;
    // The thrown message must not contain the identifier.
    EXPECT_EQ(e->message().find(c.id), std::string::npos);
    EXPECT_EQ(e->debug_info.get("status_code", {}), c.status ? vexo::Value(*c.status) : vexo::Value())
        << c.id;
    EXPECT_EQ(e->debug_info.get("component", {}), vexo::Value("Google Drive file " + c.id));
    EXPECT_EQ(e->debug_info.get("input_kind", {}), vexo::Value("google_drive_url"));
    if (c.cause.empty()) {
      EXPECT_EQ(vexo_core::exception_type_name(e->cause()), "DriveApiError");
    } else {
      EXPECT_EQ(vexo_core::exception_message(e->cause()), c.cause) << c.id;
    }
    // No log line may contain the identifier or a token.
    for (const auto& line : capture.handler().messages()) {
      EXPECT_EQ(line.find(c.id), std::string::npos) << line;
      EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    }
  }
  auth_.mode = "";
}

}  // namespace
}  // namespace vexo_multimodal::utils
