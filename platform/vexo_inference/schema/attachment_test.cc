/*
 * Exercises Attachment's constructors: from_bytes with its sniffing and generated names, and
 * from_path on files, pipes and devices under the media size cap. It also covers the value handle
 * and from_url against local HTTP servers, for redirects, status, size, scheme and time-out
 * limits. The video-platform URL matcher is checked on accepted and refused forms. With the audio
 * fixtures built, a fake downloader stands in for the video path, covering its size cap, clean-up
 * and failure modes.
 */
#include "platform/vexo_inference/schema/attachment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <httplib.h>

#include "platform/vexo_core/exceptions.h"
#include "support/http/http.h"
#include "support/media_download/media_download.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/fifo_writer.h"
#include "testing/http_server.h"
#if VEXO_TEST_AUDIO_FIXTURES
#include "testing/audio_fixtures.h"
#endif

namespace {

using vexo_inference::Attachment;

// The explicit length keeps the embedded NUL bytes, which construction from a plain char pointer
// would cut off at the first NUL. The tests expect these bytes to sniff as image/gif.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);

// The third case has no recognisable type, so it takes the fallbacks application/octet-stream and
// bin.
TEST(AttachmentTest, FromBytesSniffsTypeAndExtension) {
  struct Case {
    std::string bytes;
    std::string filename;
    std::string mime_type;
    std::string extension;
  } cases[] = {
      {kGif, "cat.gif", "image/gif", "gif"},
      {"plain words\n", "", "text/plain", "txt"},
      {std::string("\x00\x01\x02\xff", 4), "", "application/octet-stream", "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime_type);
    auto a = Attachment::from_bytes(vexo::Bytes(c.bytes), c.filename, vexo::Map{{"k", 1}});
    EXPECT_EQ(a->mime_type, c.mime_type);
    EXPECT_EQ(a->extension, c.extension);
    EXPECT_EQ(a->data.data, c.bytes);
    EXPECT_EQ(a->metadata, (vexo::Map{{"k", 1}}));
    if (c.filename.empty()) {
      // A generated name: eight hexadecimal digits of a content hash.
      EXPECT_EQ(a->filename.size(), 9 + c.extension.size()) << a->filename;
      EXPECT_EQ(a->filename.substr(8), "." + c.extension);
      // The same bytes give the same name, because the name derives from the content alone.
      EXPECT_EQ(Attachment::from_bytes(vexo::Bytes(c.bytes))->filename, a->filename);
    } else {
      EXPECT_EQ(a->filename, c.filename);
    }
  }
}

TEST(AttachmentTest, FromPathReadsTheFileOrRaisesTheOsErrorKind) {
  // The pid in the name keeps concurrent test processes apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("attachment_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "pixel.gif";
  std::ofstream(file, std::ios::binary) << kGif;
  auto a = Attachment::from_path(file.string());
  EXPECT_EQ(a->filename, "pixel.gif");
  EXPECT_EQ(a->mime_type, "image/gif");
  EXPECT_EQ(a->data.data, kGif);
  // A pipe has no size to read by: its bytes are streamed in whole.
  const auto pipe = dir / "pixel_pipe.gif";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The NUL run and the trailing end check that the whole stream arrives, not just its start.
  const std::string large = kGif + std::string(300000, '\0') + "end";
  {
    vexo::testing::FifoWriter writer(pipe, large);
    ASSERT_TRUE(writer.started());
    EXPECT_EQ(Attachment::from_path(pipe.string())->data.data, large);
  }
  EXPECT_THROW(Attachment::from_path((dir / "missing.gif").string()), vexo_core::FileNotFoundError);
  // A directory raises plain OSError, not FileNotFoundError or PermissionError.
  EXPECT_THROW(Attachment::from_path(dir.string()), vexo_core::OSError);
  std::filesystem::remove_all(dir);
}

TEST(AttachmentTest, FromPathRefusesContentPastTheMediaSizeCap) {
  const auto dir = vexo::tempfiles::TempDir::create("attachment_cap_");
  const std::string at_cap = kGif + std::string(100, '\0');
  // The setter returns the previous cap. Restore puts it back on any exit, including an ASSERT
  // that leaves the test early.
  const std::size_t saved = vexo::media_download::set_max_download_bytes(at_cap.size());
  struct Restore {
    std::size_t bytes;
    ~Restore() { vexo::media_download::set_max_download_bytes(bytes); }
  } restore{saved};

  const auto file = dir.path() / "at_cap.gif";
  std::ofstream(file, std::ios::binary) << at_cap;
  EXPECT_EQ(Attachment::from_path(file.string())->data.data, at_cap) << "the cap itself is accepted";

  const auto large = dir.path() / "past_cap.gif";
  // One byte past the cap fails with from_path's "[Errno N] text: 'path'" format.
  std::ofstream(large, std::ios::binary) << at_cap << 'x';
  try {
    Attachment::from_path(large.string());
    FAIL() << "a file past the cap was read";
  } catch (const vexo_core::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 27] File too large: '" + large.string() + "'");
  }
  // Content with no size to check first: a pipe, an endless device.
  const auto pipe = dir.path() / "past_cap_pipe.gif";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    vexo::testing::FifoWriter writer(pipe, at_cap + 'x');
    ASSERT_TRUE(writer.started());
    // With no size to check first, the cap is enforced while reading, before more than the cap is
    // held.
    EXPECT_THROW(Attachment::from_path(pipe.string()), vexo_core::OSError);
  }
  // An endless device ends in OSError instead of an unbounded read.
  EXPECT_THROW(Attachment::from_path("/dev/zero"), vexo_core::OSError);
}

TEST(AttachmentTest, ValueHandleKeepsIdentity) {
  auto a = Attachment::from_bytes(vexo::Bytes(kGif));
  vexo::Value v = Attachment::to_value(a);
  EXPECT_EQ(Attachment::from_value(v), a);
  // Any value that is not an Attachment handle gives nullptr.
  EXPECT_EQ(Attachment::from_value(vexo::Value("text")), nullptr);
}

TEST(AttachmentFromUrlTest, DownloadsOneFileWithTheHttpLayersLimits) {
  using namespace std::chrono_literals;
  vexo::testing::HttpServer server([](httplib::Server& s) {
    // A path with a space, reached through the percent-encoded redirect below.
    s.Get("/media/cat one.gif", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kGif, "application/octet-stream");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/media/cat%20one.gif");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
  });
  const std::string base = server.base_url();
  auto a = Attachment::from_url(base + "/moved");
  EXPECT_EQ(a->data.data, kGif) << "the redirect is followed";
  EXPECT_EQ(a->mime_type, "image/gif");
  // url keeps the address given, not the redirect target.
  EXPECT_EQ(a->url, base + "/moved");
  // The file name is the decoded last path segment.
  EXPECT_EQ(Attachment::from_url(base + "/media/cat%20one.gif")->filename, "cat one.gif");

  EXPECT_THROW(Attachment::from_url(base + "/missing"), vexo::http::HttpStatusError);
  // 4096 bytes against a 1024-byte limit.
  EXPECT_THROW(Attachment::from_url(base + "/large", {.max_bytes = 1024}), vexo::http::HttpTooLargeError);
  EXPECT_THROW(Attachment::from_url("ftp://127.0.0.1/a.gif"), vexo_core::ValueError);
  // A bare path has no http scheme, so it is refused like ftp.
  EXPECT_THROW(Attachment::from_url("/etc/passwd"), vexo_core::ValueError);

  vexo::testing::HttpServer slow([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      // Stalls 5 s against a 300 ms limit, so the time-out fires first.
      slow.stall(5s);
      res.set_content("late", "text/plain");
    });
  });
  EXPECT_THROW(Attachment::from_url(slow.base_url() + "/slow", {.timeout = 300ms}),
               vexo::http::HttpTimeoutError);
}

TEST(AttachmentFromUrlTest, RecognisesVideoPlatformPages) {
  // Scheme and host match regardless of case, and the m and www subdomains are accepted.
  for (const char* url : {"https://www.youtube.com/watch?v=abc", "http://youtu.be/abc", "https://m.youtube.com/x",
                          "HTTPS://YOUTUBE.COM/watch?v=abc"})
    EXPECT_TRUE(Attachment::is_video_platform_url(url)) << url;
  // Refused: another subdomain, an explicit port, user info, a host that only starts with the
  // domain, another scheme, and no scheme at all.
  for (const char* url : {"https://music.youtube.com/x", "https://youtube.com:8443/x", "https://a@youtube.com/x",
                          "https://youtube.com.evil.example/x", "ftp://youtube.com/x", "youtube.com/watch"})
    EXPECT_FALSE(Attachment::is_video_platform_url(url)) << url;
}

#if VEXO_TEST_AUDIO_FIXTURES
// The downloader's private directory, read from the --output argument it got.
std::filesystem::path output_dir(const std::vector<std::string>& argv) {
  // The bound i + 1 < size keeps argv[i + 1] in range when --output comes last.
  for (std::size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "--output") return std::filesystem::path(argv[i + 1]).parent_path();
  return {};
}

TEST(AttachmentFromUrlTest, VideoPlatformAudioComesFromTheDownloader) {
  using namespace std::chrono_literals;
  const auto scratch = vexo::tempfiles::TempDir::create("vexo-attachment-test-");
  const vexo::Bytes audio = vexo_testing::make_audio({});
  vexo_testing::FakeDownloader fake(scratch.path().string(), audio);
  const std::string url = "https://www.youtube.com/watch?v=vid123";

  auto a = Attachment::from_url(url);
  EXPECT_EQ(a->data, audio);
  EXPECT_EQ(a->filename, "vid123.mp3");
  EXPECT_EQ(a->url, url);
  const auto argv = fake.log();
  // [1] reads the value after the flag; here it equals 1024 * 1024 * 1024 bytes, the cap in force
  // at that point.
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--max-filesize")[1],
            std::to_string(1024ull * 1024 * 1024)) << "the media download size cap";
  // The private directory is gone once from_url returns.
  EXPECT_FALSE(std::filesystem::exists(output_dir(argv)));
  // Returns the old cap, which is put back at the end.
  const std::size_t cap = vexo::media_download::set_max_download_bytes(4096);
  Attachment::from_url(url);
  const auto capped = fake.log();
  EXPECT_EQ(std::find(capped.begin(), capped.end(), "--max-filesize")[1], "4096");
  // The file the downloader leaves is held to the cap too (extracting the
  // audio can make it larger than the size the downloader checked).
  vexo::media_download::set_max_download_bytes(audio.size() - 1);
  try {
    Attachment::from_url(url);
    ADD_FAILURE() << "a download past the cap was read";
  } catch (const vexo::http::HttpRequestError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The video download passed the size cap of " + std::to_string(audio.size() - 1) + " bytes.");
  }
  vexo::media_download::set_max_download_bytes(cap);

  struct Failure {
    const char* mode;
    bool timeout;
  } failures[] = {{"fail", false}, {"noid", false}, {"nofile", false}, {"escape", false}, {"hang", true}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.mode);
    fake.mode(f.mode);
    try {
      // Only the hanging downloader is meant to run into the limit.
      Attachment::from_url(url, {.timeout = f.timeout ? 500ms : 60000ms});
      ADD_FAILURE() << "no error";
    } catch (const vexo::http::HttpTimeoutError&) {
      EXPECT_TRUE(f.timeout);
    } catch (const vexo::http::HttpError& e) {
      EXPECT_FALSE(f.timeout);
      // The message must not contain SECRET, in line with the rule that the downloader's output
      // never reaches a message.
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
    // The private directory is removed after every failure too.
    EXPECT_FALSE(std::filesystem::exists(output_dir(fake.log())));
    // Removes an escape.mp3 in the parent of the private directory, so the next mode starts
    // without it.
    std::filesystem::remove(output_dir(fake.log()).parent_path() / "escape.mp3");
  }
}
#else
// Keeps the test registered, reported as skipped, when the fixtures are not built.
TEST(AttachmentFromUrlTest, VideoPlatformAudioComesFromTheDownloader) {
  GTEST_SKIP() << "built without the audio fixtures (VEXO_WITH_AUDIO off)";
}
#endif

}  // namespace
