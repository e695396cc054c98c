/*
 * Tests the readers and labels against real inputs. describe_source and its log form run over a
 * table of texts, and looks_like_missing_path over shapes and limits. get_file_from_file_path
 * reads files in a temporary directory. get_file_from_url talks to a local HttpServer whose routes
 * give chosen statuses, a redirect, sized bodies and a stall. Coroutines run to completion through
 * run, and raised errors are examined with thrown and as_library_error.
 */
#include "vexo_multimodal/utils/source_utils.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <filesystem>
#include <limits>

#include "platform/vexo_core/exceptions.h"
#include "support/media_download/media_download.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::utils {
namespace {

using namespace std::chrono_literals;
using testing::as_library_error;
using testing::run;
using testing::thrown;
using vexo::testing::HttpServer;
using vexo::testing::TempDir;

// Each case gives the label and the log label. The log label drops every file name, while URLs
// read the same in both.
TEST(DescribeSourceTest, LabelsKeepOnlyWhatIsSafeToShow) {
  // 64 code points is the longest name still shown; 65 turns the label into a length.
  const std::string name64(64, 'n'), name65(65, 'n');
  struct Case {
    std::string source, label, log_label;
  } cases[] = {
      {"HTTPS://user:pw@Example.COM:8443/a/b.png?sig=1", "https://example.com", "https://example.com"},
      {"s3://bucket/key.png", "s3://bucket", "s3://bucket"},
      {"file:///tmp/a.png", "file://", "file://"},
      {"/tmp/a://b", "://", "://"},
      {"http://[::1/a.png", "<string len=17>", "<string len=17>"},
      {"http://exa\uff0fmple.com/a.png", "<string len=25>", "<string len=25>"},
      {"/home/user/photos/cat.png", "cat.png", "<string len=25>"},
      {"dir/sub/", "sub", "<string len=8>"},
      {"/", "", "<string len=1>"},
      {"", "", "<string len=0>"},
      {"data:image/png;base64,AAAA", "<string len=26>", "<string len=26>"},
      {"DATA:image/png;base64,AAAA", "<string len=26>", "<string len=26>"},
      {"/x/" + name64, name64, "<string len=67>"},
      {"/x/" + name65, "<string len=68>", "<string len=68>"},
      {"C:\\photos\\cat.png", "C:\\photos\\cat.png", "<string len=17>"},
      {"/p/caf\xc3\xa9.png", "caf\xc3\xa9.png", "<string len=11>"},
  };
  // Each source is checked under both labels, and its text heads any failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(describe_source(c.source), c.label) << c.source;
    EXPECT_EQ(describe_source_for_log(c.source), c.log_label) << c.source;
  }
  // Byte sources report their size the same way in both labels; an empty one gives len=0.
  for (const char* bytes : {"", "abc"}) {
    vexo::Bytes b{std::string(bytes)};
    std::string expected = "<bytes len=" + std::to_string(b.size()) + ">";
    EXPECT_EQ(describe_source(b), expected);
    EXPECT_EQ(describe_source_for_log(b), expected);
  }
}

// The cases cover shapes that count (a separator or an extension), shapes that do not, URL and
// data: texts, blanks, an existing file, and the length limits on either side.
TEST(LooksLikeMissingPathTest, SeparatorsExtensionsLimitsAndExistence) {
  TempDir dir;
  const std::string existing = dir.write("a.png", "x");
  // Appending "x/" until 4094 characters gives 2047 pairs, and "yy" makes exactly the 4096 limit.
  // That path counts, and one more character does not.
  std::string long_path;
  while (long_path.size() < 4094) long_path += "x/";
  long_path += "yy";  // 4096 characters, components of one letter
  struct Case {
    std::string source;
    bool expected;
  } cases[] = {
      {"vexo-missing-photo.png", true},      {"vexo-missing/b", true},
      {"vexo-missing-name.", true},          {"C:\\photos\\cat.png", true},
      {"vexo-missing-photo", false},         {".hidden", false},
      {"...", false},                        {"vexo-missing.d/file", true},
      {"s3://bucket/a.png", false},          {"C://a.png", false},
      {"data:x/y", false},                   {"", false},
      {"   ", false},                        {existing, false},
      {"  " + existing + "  ", false},       {long_path, true},
      {long_path + "y", false},              {"d/" + std::string(255, 'c'), true},
      {"d/" + std::string(256, 'c'), false}, {"d\\" + std::string(256, 'c') + "/x.png", false},
  };
  // Only the first 40 characters go into a failure message, since some sources run to thousands.
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_missing_path(c.source), c.expected) << c.source.substr(0, 40);
  }
}

// Reads real files, leaves sources that are not its kind alone, and checks the error each failing
// path becomes.
TEST(GetFileFromFilePathTest, ReadsTakesMissingPathsAndTranslatesFailures) {
  TempDir dir;
  const std::string file = dir.write("photo.png", "PNGDATA");
  const std::string empty = dir.write("empty.png", "");
  // Each of these is left to other readers: not text, blank, a URL scheme, data: text, a bare name
  // with no dot or separator, and an existing file wrapped in blanks.
  for (const vexo::Value& not_taken :
       {vexo::Value(5), vexo::Value(""), vexo::Value("   "), vexo::Value("s3://bucket/a.png"),
        vexo::Value("data:image/png;base64,AAAA"), vexo::Value("vexo-missing-cat"),
        vexo::Value("  " + file + "  ")}) {
    EXPECT_FALSE(get_file_from_file_path(not_taken)) << vexo::repr(not_taken);
  }
  // An existing file is read whole; an empty one gives empty bytes rather than null.
  EXPECT_EQ(get_file_from_file_path(file)->data, "PNGDATA");
  EXPECT_TRUE(get_file_from_file_path(empty)->empty());

  // A missing file is not-found, while a directory, "/" and a path cut by a NUL are read errors.
  // "/" has an empty label, so its message speaks of the media source.
  struct Case {
    std::string source;
    std::string type, message;
  } cases[] = {
      {dir.path() + "/photos/cat.jpg", "MediaSourceNotFoundError",
       "We could not find cat.jpg. Check that it exists and is available to this application."},
      {dir.path(), "MediaSourceReadError", ""},
      {"/", "MediaSourceReadError",
       "We could not read the media source. Check the source address, credentials, and connection, "
       "then try again."},
      // A NUL would cut the path short: the file before it must not be read.
      {file + std::string("\0.png", 5), "MediaSourceReadError", ""},
  };
  // An empty expected message skips the text check; the type, diagnostics and cause are checked
  // for every case.
  for (const auto& c : cases) {
    auto error = thrown([&] { get_file_from_file_path(c.source); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << c.source;
    EXPECT_EQ(e->type_name(), c.type) << c.source;
    if (!c.message.empty()) {
      EXPECT_EQ(e->message(), c.message);
    }
    // Paths get no identifier, so the component stays exactly "local file".
    EXPECT_EQ(e->debug_info.get("input_kind", {}), vexo::Value("path"));
    EXPECT_EQ(e->debug_info.get("component", {}), vexo::Value("local file"));
    EXPECT_TRUE(e->cause());
  }
}

// Mode 0 makes the read fail with a permission error, which must become access-denied.
TEST(GetFileFromFilePathTest, UnreadableFileIsAccessDenied) {
  // root ignores mode bits, so the failure cannot be produced there.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  TempDir dir;
  const std::string file = dir.write("secret.png", "x");
  chmod(file.c_str(), 0);
  EXPECT_THROW(get_file_from_file_path(file), exceptions::MediaSourceAccessDeniedError);
}

// Each test gets its own server with these routes.
class GetFileFromUrlTest : public ::testing::Test {
 protected:
  GetFileFromUrlTest()
      : server_([this](httplib::Server& s) {
          // "/status/N/..." answers with status N; only 200 carries the "body" query value as
          // content.
          s.Get(R"(/status/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (res.status == 200) res.set_content(req.get_param_value("body"), "image/png");
          });
          // Redirects to a 200 route, so a reply of "moved" proves the redirect was followed.
          s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/status/200/a.png?body=moved");
          });
          // "/bytes/N" sends N bytes with a declared length, and "/bytes/N/chunked" sends the same
          // bytes with none.
          s.Get(R"(/bytes/(\d+)(/chunked)?)", [](const httplib::Request& req, httplib::Response& res) {
            auto body = std::make_shared<std::string>(std::stoul(req.matches[1]), 'x');
            if (req.matches[2].length() == 0) return res.set_content(*body, "image/png");
            // No declared length: the body comes in pieces of 4 KiB.
            res.set_chunked_content_provider(
                "image/png", [body](std::size_t offset, httplib::DataSink& sink) {
                  // The last piece is shorter when N is not a multiple of 4096, and done() after
                  // it ends the body.
                  const std::size_t n = std::min<std::size_t>(4096, body->size() - offset);
                  sink.write(body->data() + offset, n);
                  if (offset + n == body->size()) sink.done();
                  return true;
                });
          });
          // The handler calls server_.stall(5s) before answering. That is longer than the time-out
          // and cancellation delay the tests use.
          s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            server_.stall(5s);
            res.set_content("late", "text/plain");
          });
        }) {}

  std::string Url(const std::string& path) const { return server_.base_url() + path; }

  HttpServer server_;
};

// Also checks an empty 200 body, a followed redirect and an upper-case scheme.
TEST_F(GetFileFromUrlTest, OnlyStatus200Succeeds) {
  EXPECT_EQ(run(get_file_from_url(Url("/status/200/a.png?body=DATA")))->data, "DATA");
  EXPECT_TRUE(run(get_file_from_url(Url("/status/200/a.png")))->empty());
  EXPECT_EQ(run(get_file_from_url(Url("/moved")))->data, "moved");
  std::string upper = Url("/status/200/a.png?body=UP");
  // Replaces "http" with "HTTP" to show the scheme is matched regardless of case.
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(run(get_file_from_url(upper))->data, "UP");

  const std::string host_url = "http://user:pw@127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    int status;
    std::string type;
  } cases[] = {{204, "MediaSourceReadError"},         {404, "MediaSourceNotFoundError"},
               {401, "MediaSourceAccessDeniedError"}, {403, "MediaSourceAccessDeniedError"},
               {500, "MediaSourceReadError"},         {206, "MediaSourceReadError"}};
  for (const auto& c : cases) {
    // The escaped name and the query test the identifier: "%" becomes "_" and the query is
    // dropped, giving "HTTP source clip_20one.png".
    const std::string url = host_url + "/status/" + std::to_string(c.status) + "/clip%20one.png?q=1";
    auto error = thrown([&] { run(get_file_from_url(url)); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << c.status;
    EXPECT_EQ(e->type_name(), c.type) << c.status;
    EXPECT_NE(e->message().find(" http://127.0.0.1. "), std::string::npos) << e->message();
    // Each status is kept in the debug info whatever error class it chose.
    EXPECT_EQ(e->debug_info.get("status_code", {}), vexo::Value(c.status));
    EXPECT_EQ(e->debug_info.get("component", {}), vexo::Value("HTTP source clip_20one.png"));
  }
}

TEST_F(GetFileFromUrlTest, RepliesPastTheSizeCapAreReadErrors) {
  // The cap is lowered to 100000 bytes so the bodies stay small. Restore puts the saved value back
  // even when an ASSERT ends the loop early.
  const std::size_t saved = vexo::media_download::set_max_download_bytes(100'000);
  struct Restore {
    std::size_t bytes;
    ~Restore() { vexo::media_download::set_max_download_bytes(bytes); }
  } restore{saved};
  // Both framings are checked. Exactly the cap is accepted, and one byte more fails with
  // HttpTooLargeError as the cause.
  for (const std::string framing : {"", "/chunked"}) {
    EXPECT_EQ(run(get_file_from_url(Url("/bytes/100000" + framing)))->size(), 100'000u) << framing;
    auto error = thrown([&] { run(get_file_from_url(Url("/bytes/100001" + framing))); });
    const auto* e = as_library_error(error);
    ASSERT_NE(e, nullptr) << framing;
    EXPECT_EQ(e->type_name(), "MediaSourceReadError") << framing;
    EXPECT_EQ(vexo_core::exception_type_name(e->cause()), "HttpTooLargeError") << framing;
  }
}

// Each is refused without a request: another scheme, an empty host, an unsplittable URL, a path,
// and a host urlsplit rejects.
TEST_F(GetFileFromUrlTest, NonUrlsAreNotTaken) {
  for (const vexo::Value& source : {vexo::Value(3), vexo::Value("ftp://host/a.png"),
                                    vexo::Value("s3://bucket/key.png"), vexo::Value("http:///a.png"),
                                    vexo::Value("http://[::1/a.png"), vexo::Value("/tmp/a.png"),
                                    vexo::Value("http://exa\uff0fmple.com/a.png")}) {
    EXPECT_FALSE(run(get_file_from_url(source))) << vexo::repr(source);
  }
}

// The caller's client runs on the test's own io_context, so that context can be run again after
// the first request fails.
TEST_F(GetFileFromUrlTest, TransportFailuresAndTheCallersSession) {
  asio::io_context io;
  vexo::http::Client session(io.get_executor());
  // 0.3 seconds is far below the stall, so the request times out; a transport time-out carries no
  // status.
  auto future = asio::co_spawn(io, get_file_from_url(Url("/stall"), 0.3, &session), asio::use_future);
  io.run();
  try {
    future.get();
    ADD_FAILURE();
  } catch (const exceptions::MediaSourceReadTimeoutError& e) {
    EXPECT_FALSE(e.debug_info.contains("status_code"));
  }
  // The caller's session stays usable.
  io.restart();
  // The same session then serves a second request, so the time-out neither closed nor broke it.
  // io.restart() before run is required because the earlier run had returned.
  future = asio::co_spawn(io, get_file_from_url(Url("/status/200/a?body=ok"), 30, &session),
                          asio::use_future);
  io.run();
  EXPECT_EQ(future.get()->data, "ok");

  // The server is destroyed at the end of the block, so its port is closed and the connection
  // fails as a plain read error.
  int closed_port;
  {
    HttpServer gone([](httplib::Server&) {});
    closed_port = gone.port();
  }
  EXPECT_THROW(run(get_file_from_url("http://127.0.0.1:" + std::to_string(closed_port) + "/a.png")),
               exceptions::MediaSourceReadError);
}

// The time-out in seconds: NaN and negatives are refused as a bad argument,
// whatever the source; 0 and an endless time are no limit.
TEST_F(GetFileFromUrlTest, TheTimeOutIsCheckedAndAnEndlessOneIsNoLimit) {
  // NaN and -1 are refused for a URL and a path alike, which shows the check comes before the
  // source test.
  for (double refused : {std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    for (const vexo::Value& source : {vexo::Value(Url("/status/200/a?body=ok")), vexo::Value("/tmp/a.png")}) {
      SCOPED_TRACE(vexo::repr(source));
      try {
        run(get_file_from_url(source, refused));
        ADD_FAILURE() << refused << " accepted";
      } catch (const vexo_core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "timeout must be a number of seconds >= 0 (0: no limit)");
      }
    }
  }
  // 0, infinity and 1e300 all mean no limit and still fetch the body.
  for (double no_limit : {0.0, std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_EQ(run(get_file_from_url(Url("/status/200/a?body=ok"), no_limit))->data, "ok") << no_limit;
  }
}

// Terminal cancellation of a running fetch must reach the completion handler as a cancellation,
// not as a media-source error.
TEST_F(GetFileFromUrlTest, CancellationPassesUntranslated) {
  asio::io_context io;
  asio::cancellation_signal signal;
  std::exception_ptr outcome;
  asio::co_spawn(io, get_file_from_url(Url("/stall")),
                 asio::bind_cancellation_slot(signal.slot(),
                                              [&](std::exception_ptr e, auto) { outcome = e; }));
  // The signal fires after 50 ms, while the server is stalling; run_for bounds the test at five
  // seconds.
  asio::steady_timer timer(io, 50ms);
  timer.async_wait([&](std::error_code) { signal.emit(asio::cancellation_type::terminal); });
  io.run_for(5s);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
}

// The empty input gives "", and "a" and "ab" show two and one padding characters. "\xfb\xff\xfe"
// yields "+//+", which reaches the last two letters of the alphabet.
TEST(EncodeFileToBase64Test, StandardAlphabetWithPadding) {
  EXPECT_EQ(encode_file_to_base64(vexo::Bytes()), "");
  EXPECT_EQ(encode_file_to_base64(vexo::Bytes(std::string("a"))), "YQ==");
  EXPECT_EQ(encode_file_to_base64(vexo::Bytes(std::string("ab"))), "YWI=");
  EXPECT_EQ(encode_file_to_base64(vexo::Bytes(std::string("\xfb\xff\xfe", 3))), "+//+");
}

}  // namespace
}  // namespace vexo_multimodal::utils
