/*
 * Tests the audio helpers from outside: format labels and paths, detection and decoding of
 * generated audio, mono FLAC conversion, each source reader, and the resolver that chains them.
 * Fixture tests share a scratch area whose temp directory must be empty after each call. They also
 * share a capture of the helpers' logger, so a failing reader's exact debug line can be checked,
 * as can the absence of a source's query or content in any line. Tests that lower the media size
 * cap or point the downloader at another executable set the old value back before they end.
 */
#include "vexo_multimodal/utils/audio_to_text_utils.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/jwt/jwt.h"
#include "support/media_download/media_download.h"
#include "support/tempfiles/tempfiles.h"
#include "support/video_download/video_download.h"
#include "testing/audio_fixtures.h"
#include "testing/cancel_on_file.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/scratch_area.h"
#include "vexo_multimodal/exceptions/media.h"

namespace vexo_multimodal::utils {
namespace {

namespace fs = std::filesystem;
using vexo_testing::AudioContainer;
using vexo_testing::make_audio;


// Gives each test a fresh scratch area and a capture of the helpers' logger; `messages` and
// `logged` read the captured lines so assertions can match whole log lines.
class AudioUtilsTest : public ::testing::Test {
 protected:
  // The area is built per test so that files, the FIFO and the per-call directories of one test
  // never reach the next.
  void SetUp() override {
    area_.emplace("audio-utils");
    scratch_ = area_->path();
  }
  // Resetting the optional ends the area's lifetime here rather than at fixture destruction.
  void TearDown() override { area_.reset(); }
  // The temporary stream is flushed and closed at the end of the full expression, so the file is
  // complete by the time its path is returned.
  fs::path write(const std::string& name, const std::string& data) {
    std::ofstream(scratch_ / name, std::ios::binary) << data;
    return scratch_ / name;
  }
  // Checked after reader calls to show that no downloader output or per-call directory was left
  // behind, on success or failure.
  bool temp_area_empty() const { return area_->temp_area_empty(); }
  std::vector<std::string> messages() { return capture_.handler().messages(); }
  // Matches a whole captured line, not a substring; tests clear the capture first so an earlier
  // call's line cannot satisfy the check.
  bool logged(const std::string& line) {
    auto m = messages();
    return std::find(m.begin(), m.end(), line) != m.end();
  }

  // Cached in SetUp; meaningful only while `area_` holds a value.
  fs::path scratch_;
  // Optional so it can be built in SetUp and reset in TearDown.
  std::optional<vexo::testing::ScratchArea> area_;
  // A member initializer, so the capture exists before SetUp and lasts for the fixture's whole
  // lifetime.
  vexo_testing::ScopedLogCapture capture_{
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.audio_to_text_utils")};
};

// ------------------------------------------------------------- formats ----

TEST(AudioFormatTest, LabelsAndPaths) {
  // Only aliases are mapped and case is lowered; spaces survive, and labels outside the aliases
  // such as "wave" and "mpga" pass unchanged.
  const std::pair<const char*, const char*> labels[] = {
      {"MPEG", "mp3"}, {"OGA", "ogg"}, {"MP3", "mp3"}, {"Wave", "wave"}, {" Flac ", " flac "},
      {"m4a", "m4a"}, {"mpga", "mpga"}};
  for (const auto& [in, out] : labels) EXPECT_EQ(normalize_audio_format(in), out) << in;

  // Unlike labels, paths are trimmed of surrounding whitespace, and a trailing slash is dropped
  // before the last component is taken. A dot that is first or last in that component, or a dot
  // found only in a parent directory, gives nothing.
  const std::pair<const char*, std::optional<std::string>> paths[] = {
      {"  /data/Take One.MPEG \n", "mp3"},
      {"archive.tar.OGA", "ogg"},
      {"clip.webm", "webm"},
      {"/music/dir/", std::nullopt},
      {"/music/song.wav/", "wav"},
      {"noext", std::nullopt},
      {".flac", std::nullopt},
      {"name.", std::nullopt},
      {"/dir.v2/name", std::nullopt},
      {"", std::nullopt},
      {" \t\u00a0", std::nullopt},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(infer_audio_format_from_path(in), out) << in;
}

// Each writable container must be named and accepted as audio; then come duration and rate on a 16
// kHz clip, junk input, and the facility switched off.
TEST(AudioFormatTest, DetectionTestAndDuration) {
  struct Case {
    AudioContainer container;
    const char* label;
  } cases[] = {{AudioContainer::Wav, "wav"},
               {AudioContainer::WavEx, "wav"},
               {AudioContainer::Flac, "flac"},
               {AudioContainer::Ogg, "ogg"},
               {AudioContainer::Mp3, "mp3"}};
  for (const auto& c : cases) {
    // A container the local libsndfile cannot write counts as a failure rather than a skip, so a
    // build lacking an encoder does not pass silently.
    if (!vexo_testing::can_write(c.container)) {
      ADD_FAILURE() << "libsndfile here cannot write " << c.label;
      continue;
    }
    const vexo::Bytes audio = make_audio({.container = c.container, .frames = 8000});
    EXPECT_EQ(detect_audio_format(audio), c.label);
    EXPECT_TRUE(is_binary_data_audio(audio)) << c.label;
  }
  // 24000 frames at 16000 Hz is exactly 1.5 s, which a double holds exactly, hence the exact
  // comparison.
  const vexo::Bytes one_and_half = make_audio({.sample_rate = 16000, .frames = 24000});
  EXPECT_DOUBLE_EQ(get_audio_duration(one_and_half), 1.5);
  EXPECT_EQ(read_sample_rate(one_and_half), 16000);

  const vexo::Bytes junk("definitely not audio");
  EXPECT_FALSE(is_binary_data_audio(vexo::Bytes()));
  EXPECT_FALSE(is_binary_data_audio(junk));
  EXPECT_EQ(detect_audio_format(junk), std::nullopt);
  EXPECT_EQ(read_sample_rate(junk), std::nullopt);
  // On junk, the probing helpers answer false or nothing, while the measuring and converting
  // helpers raise SoundFileError.
  EXPECT_THROW(get_audio_duration(junk), SoundFileError);
  EXPECT_THROW(convert_audio_to_mono_flac(junk), SoundFileError);

  // For this scope "sndfile" reads as missing: the probes go quiet, and the decoders raise
  // ImportError instead of SoundFileError.
  vexo_core::ScopedUnavailablePackagesForTesting off({"sndfile"});
  EXPECT_FALSE(is_binary_data_audio(one_and_half));
  EXPECT_EQ(detect_audio_format(one_and_half), std::nullopt);
  EXPECT_EQ(read_sample_rate(one_and_half), std::nullopt);
  EXPECT_THROW(get_audio_duration(one_and_half), vexo_core::ImportError);
  EXPECT_THROW(convert_audio_to_mono_flac(one_and_half), vexo_core::ImportError);
}

// An ISO media box: size, type, payload.
std::string box(std::string_view type, const std::string& payload) {
  // The size counts the 8-byte header too and is written big-endian in four bytes; a 4-byte
  // payload gives 12, bytes 00 00 00 0C.
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  return out.append(type).append(payload);
}

// An MP4 whose tracks have the given handler types ("soun", "vide"), with its
// index after the media as mp4mux writes it.
vexo::Bytes mp4_with_tracks(std::string_view brand, std::initializer_list<std::string_view> handlers) {
  std::string tracks;
  // Each track nests trak, mdia and hdlr; the handler type sits after the 8 zero bytes of version,
  // flags and pre-defined field, and the other boxes hold only zeroes of their sizes.
  for (std::string_view handler : handlers)
    tracks += box("trak", box("tkhd", std::string(84, '\0')) +
                              box("mdia", box("mdhd", std::string(24, '\0')) +
                                              box("hdlr", std::string(8, '\0') + std::string(handler) +
                                                              std::string(13, '\0'))));
  // ftyp holds the major brand, a zero minor version and the compatible brands "isom" and "M4A ",
  // so every file lists M4A; moov after mdat puts the index at the end.
  return vexo::Bytes(box("ftyp", std::string(brand) + std::string(4, '\0') + "isomM4A ") +
                     box("mdat", std::string(64, 'x')) + box("moov", box("mvhd", std::string(100, '\0')) + tracks));
}

TEST(AudioFormatTest, EveryFormatIsReadToTheEndOrNamed) {
  // The assertion proves the fixture's header count falls below 110250 frames, half the true
  // 220500, so a duration taken from the header would miss the tolerance.
  const vexo::Bytes vbr = vexo_testing::vbr_mp3_without_header(5.0);
  ASSERT_LT(vexo_testing::decode_audio(vbr).frames, 5 * 44100 / 2) << "the header should claim less";

  struct Case {
    const char* name;
    vexo::Bytes audio;
    std::optional<std::string> label;
    bool audio_at_all;
    // Frames it decodes to, or nothing when the decoder reads no such format.
    std::optional<long> frames;
    int rate;
    double tolerance_seconds;  // the MP3 encoder's delay and padding
  } cases[] = {
      {"VBR MP3 without Xing/Info", vbr, "mp3", true, 5 * 44100, 44100, 0.06},
      {"extensible WAV, 24-bit, 3 channels, 96 kHz",
       make_audio({.container = AudioContainer::WavEx, .sample_rate = 96000, .channels = 3,
                   .frames = 20000, .pcm_24 = true}),
       "wav", true, 20000, 96000, 0},
      {"WAV without samples", make_audio({.frames = 0}), "wav", true, 0, 16000, 0},
      {"M4A brand", mp4_with_tracks("M4A ", {"soun"}), "m4a", true, std::nullopt, 0, 0},
      {"MP4 of sound tracks only", mp4_with_tracks("mp42", {"soun", "soun"}), "m4a", true,
       std::nullopt, 0, 0},
      {"MP4 with video", mp4_with_tracks("mp42", {"vide", "soun"}), std::nullopt, false,
       std::nullopt, 0, 0},
      {"M4V listing M4A among its brands", mp4_with_tracks("M4V ", {"vide", "soun"}), std::nullopt,
       false, std::nullopt, 0, 0},
  };
  // M4A cases are named and count as audio but do not decode; MP4s with a video track are neither,
  // the M4V one despite M4A among its brands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_audio_format(c.audio), c.label);
    EXPECT_EQ(is_binary_data_audio(c.audio), c.audio_at_all);
    // No frame count means the decoder reads no such format, so both decoding helpers must raise
    // SoundFileError even where the format was named.
    if (!c.frames) {
      EXPECT_THROW(get_audio_duration(c.audio), SoundFileError);
      EXPECT_THROW(convert_audio_to_mono_flac(c.audio), SoundFileError);
      continue;
    }
    // The extra 1e-9 covers floating-point error where the tolerance is zero.
    EXPECT_NEAR(get_audio_duration(c.audio), static_cast<double>(*c.frames) / c.rate,
                c.tolerance_seconds + 1e-9);
    // A WAV without samples still measures 0 s, but the converter refuses it with the no-samples
    // error instead of writing an empty FLAC.
    if (*c.frames == 0) {
      try {
        convert_audio_to_mono_flac(c.audio);
        ADD_FAILURE() << "converted audio without samples";
      } catch (const exceptions::MediaInputInvalidError& e) {
        EXPECT_NE(std::string(e.what()).find("The audio holds no samples."), std::string::npos)
            << e.what();
      }
      continue;
    }
    const auto flac = vexo_testing::decode_audio(convert_audio_to_mono_flac(c.audio));
    EXPECT_EQ(flac.sample_rate, c.rate);
    EXPECT_EQ(flac.channels, 1);
    // The frame tolerance is the time tolerance times the rate, e.g. 0.06 s × 44100 Hz = 2646
    // frames for the MP3.
    EXPECT_NEAR(static_cast<double>(flac.frames), static_cast<double>(*c.frames),
                c.tolerance_seconds * c.rate);
  }
}

TEST(AudioFormatTest, MonoFlacConversion) {
  // Stereo at ±0.5 averages to silence, at the input's rate, 24 bits, one channel.
  const vexo::Bytes stereo = make_audio({.sample_rate = 44100, .channels = 2, .frames = 44100,
                                         .sample = [](long, int ch) { return ch ? -0.5 : 0.5; }});
  auto flac = vexo_testing::decode_audio(convert_audio_to_mono_flac(stereo));
  EXPECT_EQ(flac.sample_rate, 44100);
  EXPECT_EQ(flac.channels, 1);
  EXPECT_EQ(flac.frames, 44100);
  // Pins both container and depth: FLAC holding 24-bit PCM.
  EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  // Exact zeros are expected because 0.5 and -0.5 average to exactly 0.
  EXPECT_TRUE(std::all_of(flac.samples.begin(), flac.samples.end(), [](double s) { return s == 0; }));

  // Mono passes with its samples and frame count, across more than one block.
  const vexo::Bytes mono = make_audio({.sample_rate = 8000, .frames = 40000});
  const auto in = vexo_testing::decode_audio(mono);
  const auto out = vexo_testing::decode_audio(convert_audio_to_mono_flac(mono));
  EXPECT_EQ(out.sample_rate, 8000);
  EXPECT_EQ(out.frames, in.frames);
  // Indexing `out` by the input's length relies on the equal frame counts just checked; with one
  // channel a sample index is a frame index.
  for (std::size_t i = 0; i < in.samples.size(); ++i)
    ASSERT_NEAR(out.samples[i], in.samples[i], 1e-6) << i;

  // A float sample past full scale saturates instead of wrapping around.
  const vexo::Bytes loud = make_audio({.frames = 100, .sample = [](long f, int) {
                                         return f % 2 ? -1.7 : 1.7;
                                       },
                                       .float_samples = true});
  const auto clipped = vexo_testing::decode_audio(convert_audio_to_mono_flac(loud));
  // Saturation keeps the sign: 1.7 lands near +1 and -1.7 near -1, where wrapping would flip them.
  EXPECT_GT(clipped.samples[0], 0.99);
  EXPECT_LT(clipped.samples[1], -0.99);

  // A sample rate FLAC cannot store is the encoder's failure.
  const vexo::Bytes too_fast = make_audio({.sample_rate = 768000, .frames = 100});
  EXPECT_THROW(convert_audio_to_mono_flac(too_fast), SoundFileError);
}

// ------------------------------------------------------------- readers ----

TEST_F(AudioUtilsTest, FileAndBase64Readers) {
  const vexo::Bytes audio = make_audio({});
  const fs::path file = write("take.wav", audio.data);
  const fs::path text = write("notes.txt", "hello");
  EXPECT_EQ(get_audio_from_file_path(file.string()), audio);

  capture_.handler().clear();
  // A readable file that is not audio gives nothing, and since no file-system call failed, no
  // FileNotFoundError line is logged.
  EXPECT_EQ(get_audio_from_file_path(text.string()), std::nullopt);
  EXPECT_FALSE(logged("The provided audio source is not a valid audio file path with error: "
                      "FileNotFoundError"));

  // Each failure logs only the exception's type name: a missing file, a directory, a device, a
  // path with an embedded NUL, and a name too long for the file system.
  struct Case {
    std::string path;
    const char* failure;
  } failures[] = {{(scratch_ / "missing.wav").string(), "FileNotFoundError"},
                  {scratch_.string(), "IsADirectoryError"},
                  {"/dev/zero", "OSError"},
                  {std::string("a\0b", 3), "ValueError"},
                  {std::string(5000, 'a'), "OSError"}};
  for (const auto& c : failures) {
    capture_.handler().clear();
    EXPECT_EQ(get_audio_from_file_path(c.path), std::nullopt);
    EXPECT_TRUE(logged(std::string("The provided audio source is not a valid audio file path "
                                   "with error: ") + c.failure))
        << c.failure;
  }
  // A FIFO without a writer is refused at once instead of blocking.
  const fs::path fifo = scratch_ / "pipe.wav";
  // The FIFO has no writer, so opening it for reading would block; getting nothing back at all
  // shows the file type is checked first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(get_audio_from_file_path(fifo.string()), std::nullopt);

  const std::string encoded = vexo::jwt::base64(audio.data);
  EXPECT_EQ(get_audio_from_base64(encoded), audio);
  // Strict decoding refuses a line break, a data-URL prefix, a length not a multiple of four, a
  // URL-safe alphabet character and padding followed by more data.
  const std::string bad[] = {encoded.substr(0, 8) + "\n" + encoded.substr(8),
                             "data:audio/wav;base64," + encoded, encoded.substr(1),
                             std::string(encoded).replace(4, 1, "-"), "QUJD=A==", "QQ=Q"};
  for (const auto& b : bad) {
    capture_.handler().clear();
    EXPECT_EQ(get_audio_from_base64(b), std::nullopt);
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().rfind(
                  "The provided audio source is not a valid base64 encoded audio string with "
                  "error: ",
                  0),
              0u);
    // The log line must not echo the input's first 12 characters, so no base64 content reaches the
    // log.
    EXPECT_EQ(m.back().find(b.substr(0, 12)), std::string::npos);
  }
  // Valid base64 of bytes that are not audio still gives nothing: the decoded bytes must be audio
  // too.
  EXPECT_EQ(get_audio_from_base64(vexo::jwt::base64("not audio at all")), std::nullopt);
}

// The media size cap holds for local files too: a file past it is never read
// whole, whatever size it claims, and the reader gives nothing.
TEST_F(AudioUtilsTest, LocalFilesPastTheMediaSizeCapGiveNothing) {
  const fs::path huge = scratch_ / "huge.wav";
  {
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A sparse file of 1 TiB costs no disk but reports a size far past the cap, so a reader
    // trusting only what it reads would try to hold it all.
    const bool sized = ::ftruncate(fd, off_t{1} << 40) == 0;  // 1 TiB, sparse
    ::close(fd);
    // Skips only when the host's file system cannot size the file so; that says nothing about the
    // reader.
    if (!sized) GTEST_SKIP() << "the scratch file system takes no 1 TiB sparse file";
  }
  const vexo::Bytes audio = make_audio({});
  const fs::path take = write("take.wav", audio.data);
  const std::size_t default_cap = vexo::media_download::max_download_bytes();
  struct Case {
    const char* label;
    fs::path path;
    std::size_t cap;
    bool read;
  } cases[] = {
      {"1 TiB sparse file, default cap", huge, default_cap, false},
      {"one byte past the cap", take, audio.size() - 1, false},
      {"exactly the cap", take, audio.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The old cap is returned and restored right after the call, before any expectation, so a
    // failed check cannot leave a lowered cap for later cases.
    const std::size_t saved = vexo::media_download::set_max_download_bytes(c.cap);
    capture_.handler().clear();
    const MaybeAudio got = get_audio_from_file_path(c.path.string());
    vexo::media_download::set_max_download_bytes(saved);
    if (c.read) {
      EXPECT_EQ(got, audio);
      continue;
    }
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(logged("The provided audio source is not a valid audio file path with error: OSError"));
  }
  // The resolver goes on to the other forms and ends in its own error.
  vexo::video_download::set_downloader_executable((scratch_ / "no-downloader").string());
  EXPECT_THROW(resolve_audio_source(vexo::Value(huge.string())), vexo_core::ValueError);
  vexo::video_download::set_downloader_executable("yt-dlp");
}

TEST_F(AudioUtilsTest, DownloadableUrlReader) {
  const vexo::Bytes audio = make_audio({});
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Get("/a.wav", [&](const httplib::Request&, httplib::Response& res) {
      // Served as octet-stream and still accepted, so the content type does not decide; the bytes
      // being audio does.
      res.set_content(audio.data, "application/octet-stream");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/a.wav");
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>video</body></html>", "text/html");
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  });
  const std::string base = server.base_url();
  // The query holds a marker that no log line may contain, checked after the failing requests
  // below.
  EXPECT_EQ(get_audio_from_downloadable_url(base + "/a.wav?sig=SECRET"), audio);
  EXPECT_EQ(get_audio_from_downloadable_url(base + "/moved"), audio);
  // An HTML page answers 200 but is not audio, so it gives nothing.
  EXPECT_EQ(get_audio_from_downloadable_url(base + "/page"), std::nullopt);
  capture_.handler().clear();
  EXPECT_EQ(get_audio_from_downloadable_url(base + "/gone"), std::nullopt);
  EXPECT_TRUE(logged("Failed to download audio with response status code: 404"));
  for (const auto& m : messages()) EXPECT_EQ(m.find("SECRET"), std::string::npos);

  // The media download size cap holds here too.
  const std::size_t saved = vexo::media_download::set_max_download_bytes(audio.size() - 1);
  capture_.handler().clear();
  EXPECT_EQ(get_audio_from_downloadable_url(base + "/a.wav"), std::nullopt);
  EXPECT_TRUE(logged(
      "The provided audio source is not a valid downloadable URL with error: HttpTooLargeError"));
  vexo::media_download::set_max_download_bytes(saved);

  // A bare path, an ftp URL and a file URL are each refused as an HttpRequestError, so a file URL
  // never yields a local file's bytes here.
  for (const char* not_http : {"no/such/file.wav", "ftp://127.0.0.1/a.wav", "file:///etc/passwd"}) {
    capture_.handler().clear();
    EXPECT_EQ(get_audio_from_downloadable_url(not_http), std::nullopt);
    EXPECT_TRUE(logged(
        "The provided audio source is not a valid downloadable URL with error: HttpRequestError"));
  }
}

TEST_F(AudioUtilsTest, ResolverOrderAndItsError) {
  const vexo::Bytes audio = make_audio({});
  // Raw bytes come back as they are, even when empty or not audio.
  EXPECT_EQ(resolve_audio_source(vexo::Value(vexo::Bytes())), vexo::Bytes());
  EXPECT_EQ(resolve_audio_source(vexo::Value(vexo::Bytes("junk"))), vexo::Bytes("junk"));
  EXPECT_TRUE(logged("Audio source is raw bytes data."));

  // A file name that is also valid base64 resolves as the file.
  const vexo::Bytes other = make_audio({.sample_rate = 8000});
  // A name that is also strict base64 resolves as the file, which shows the file reader is tried
  // before the base64 one.
  const std::string name_as_base64 = "QUJD";
  const fs::path file = write(name_as_base64, other.data);
  // Changes the process working directory so the bare relative name finds the file in the scratch
  // area.
  fs::current_path(scratch_);
  EXPECT_EQ(resolve_audio_source(vexo::Value(name_as_base64)), other);
  EXPECT_TRUE(logged("Audio source resolved as a file path."));
  EXPECT_EQ(resolve_audio_source(vexo::Value(vexo::jwt::base64(audio.data))), audio);
  EXPECT_TRUE(logged("Audio source resolved as a base64-encoded string."));

  vexo::video_download::set_downloader_executable((scratch_ / "no-downloader").string());
  try {
    resolve_audio_source(vexo::Value("no/such/file.wav"));
    ADD_FAILURE() << "no error";
  } catch (const vexo_core::ValueError& e) {
    // The label gives only the text's length, 16 for this path, never its content.
    EXPECT_STREQ(e.what(),
                 "Unsupported audio source: '<string len=16>'. Expected one of: raw bytes, file "
                 "path, base64 string, downloadable URL, or YouTube URL.");
  }
  // A value that is neither bytes nor text is refused with the same error type.
  EXPECT_THROW(resolve_audio_source(vexo::Value(3)), vexo_core::ValueError);
  vexo::video_download::set_downloader_executable("yt-dlp");
  // No reader leaves files behind, even after all four failed.
  EXPECT_TRUE(temp_area_empty());
}

using vexo_testing::FakeDownloader;

TEST_F(AudioUtilsTest, VideoPlatformReader) {
  const vexo::Bytes audio = make_audio({});
  // The fake's `log()` holds the arguments it was given plus PROXY= and CWD= entries; `mode`
  // chooses how it behaves next.
  FakeDownloader fake(scratch_, audio);
  const std::string url = "https://www.youtube.com/watch?v=vid123&token=SECRET";

  // The proxy must reach the downloader only through the environment: no --proxy argument, and the
  // PROXY entry carries it whole.
  EXPECT_EQ(get_audio_from_youtube_url(url, "http://user:pw@127.0.0.1:3128"), audio);
  const auto argv = fake.log();
  auto has = [&](const std::string& a) { return std::find(argv.begin(), argv.end(), a) != argv.end(); };
  // Fixed flags: user configuration is ignored and file URLs are never enabled.
  EXPECT_TRUE(has("--ignore-config"));
  EXPECT_FALSE(has("--enable-file-urls"));
  EXPECT_FALSE(has("--proxy"));
  EXPECT_TRUE(has("PROXY=http://user:pw@127.0.0.1:3128"));
  // The URL follows "--", so even a URL starting with a dash cannot be taken as an option.
  const auto dashes = std::find(argv.begin(), argv.end(), "--");
  ASSERT_NE(dashes, argv.end());
  EXPECT_EQ(*(dashes + 1), url);
  // The output template and the working directory lie in the call's private directory.
  const auto output = std::find(argv.begin(), argv.end(), "--output");
  ASSERT_NE(output, argv.end());
  // The per-call directory sits directly under the area's temp directory, is the downloader's
  // working directory, and is gone once the call returns.
  const fs::path out_dir = fs::path(*(output + 1)).parent_path();
  EXPECT_EQ(out_dir.parent_path(), scratch_ / "temp");
  EXPECT_TRUE(has("CWD=" + out_dir.string()));
  EXPECT_TRUE(has("mp3/bestaudio/best"));
  EXPECT_TRUE(has("youtube:player_client=android_vr"));
  EXPECT_TRUE(temp_area_empty());

  fake.mode("ok");
  // An empty proxy still sets the variable, to the empty value.
  EXPECT_EQ(get_audio_from_youtube_url(url, ""), audio);
  const auto no_proxy = fake.log();
  EXPECT_TRUE(std::find(no_proxy.begin(), no_proxy.end(), "PROXY=") != no_proxy.end());

  fake.mode("noext");
  EXPECT_EQ(get_audio_from_youtube_url(url), audio);

  // Every mode gives nothing. "noid" logs the URL cut down to scheme and host, "fail" logs only
  // the error type, and "escape" writes outside the call's directory, which the test removes
  // before checking the temp area.
  struct Failure {
    const char* mode;
    const char* line;
  } failures[] = {
      {"noid", "Failed to get video ID from YouTube URL: https://www.youtube.com"},
      {"fail", "The provided audio source is not a valid YouTube URL with error: RuntimeError"},
      {"escape", nullptr},
  };
  for (const auto& f : failures) {
    fake.mode(f.mode);
    capture_.handler().clear();
    EXPECT_EQ(get_audio_from_youtube_url(url), std::nullopt) << f.mode;
    if (f.line) {
      EXPECT_TRUE(logged(f.line)) << f.mode;
    }
    // No mode's log lines may carry the query's marker.
    for (const auto& m : messages()) EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
    fs::remove(scratch_ / "temp" / "escape.mp3");  // written outside the call's directory
    EXPECT_TRUE(temp_area_empty()) << f.mode;
  }

  // Missing downloader: the optional-package error, named by its type.
  {
    // With yt-dlp marked unavailable the reader gives nothing and logs ImportError by type name,
    // rather than raising.
    vexo_core::ScopedUnavailablePackagesForTesting off({"yt-dlp"});
    capture_.handler().clear();
    EXPECT_EQ(get_audio_from_youtube_url(url), std::nullopt);
    EXPECT_TRUE(logged("The provided audio source is not a valid YouTube URL with error: ImportError"));
  }
  // A file URL is not a video-platform URL, so it gives nothing.
  EXPECT_EQ(get_audio_from_youtube_url("file:///etc/passwd"), std::nullopt);
  EXPECT_TRUE(temp_area_empty());
}

TEST_F(AudioUtilsTest, CancellingADownloadKillsTheDownloaderAndRemovesItsFiles) {
  FakeDownloader fake(scratch_, make_audio({}));
  fake.mode("hang");
  // Cancels the awaitable once the fake writes its started file; the callback runs at that point
  // and sees the per-call directory still present.
  const std::exception_ptr outcome = vexo::testing::run_and_cancel_on_file(
      get_audio_from_youtube_url_async("https://youtu.be/vid123"), fake.started_file(),
      [&] { EXPECT_FALSE(temp_area_empty()); });
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  pid_t pid = 0;
  // The started file holds the downloader's process id.
  std::ifstream(fake.started_file()) >> pid;
  ASSERT_GT(pid, 0);
  // -1 shows no child with that id is left to reap: the process was ended and already collected.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_TRUE(temp_area_empty());
}

TEST(YouTubeUrlTest, Recognition) {
  // The domain must be followed by nothing or a slash. A port, a query right after the host, a
  // subdomain other than www or m, a leading space, an inner line feed or two final line feeds all
  // fail. Text after the path, even a space, is allowed.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.youtube.com/watch?v=abc", true},
      {"youtu.be/abc", true},
      {"HTTP://M.YOUTUBE.COM/watch?v=1 x", true},
      {"https://youtube.com", true},
      {"https://youtube.com/watch?v=abc\n", true},
      {"https://music.youtube.com/watch?v=abc", false},
      {"https://youtube.com:443/watch", false},
      {"https://youtube.com?v=abc", false},
      {"ftp://youtube.com/x", false},
      {" https://youtube.com/x", false},
      {"https://youtube.com/x\ny", false},
      {"https://youtube.com/x\n\n", false},
      {"https://notyoutube.com/x", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_youtube_url(url), expected) << url;
}

}  // namespace
}  // namespace vexo_multimodal::utils
