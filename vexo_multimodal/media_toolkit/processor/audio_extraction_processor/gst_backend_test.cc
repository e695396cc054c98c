/*
 * Tests of the GStreamer audio extractor: validation of both settings records, encoder choice at
 * construction, how each call's rate and channel count are resolved, registry behaviour with and
 * without GStreamer, and full extractions whose outputs are written back to files and measured by
 * independent readers. Tests skip when GStreamer cannot build their fixtures or lacks the elements
 * they need. Extraction tests that open a ScratchTempRoot end by expecting it to hold nothing.
 * BytesFile gives returned bytes a path, has_format gates per-format cases,
 * expect_whole_extractions repeats runs that once failed only now and then, and
 * ShortOutputExtractor truncates outputs to drive the result check.
 */
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/vexo_core/exceptions.h"
#include "support/process/process.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#include "vexo_multimodal/media_toolkit/processor/gst_processor_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
namespace fs = std::filesystem;
using gst_testing::caught;
using gst_testing::run;
using gst_testing::ScratchTempRoot;
using gst_testing::video_attachment;
using vexo::Map;
using vexo::Value;

// Elements checked before every processor test; each case checks its own format's encoder and
// muxer as well.
const std::initializer_list<std::string_view> kExtractorElements = {
    "filesrc", "decodebin", "audioconvert", "audioresample", "wavenc", "filesink", "fakesink"};


// Bytes written to a scratch file, for readers that want a path.
class BytesFile {
 public:
  // The name joins the process id with a per-process counter, so several files in one test, or
  // tests in parallel processes, get distinct paths.
  BytesFile(const std::string& bytes, const std::string& ext)
      : path_(fs::temp_directory_path() / ("vexo-audio-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter()++) + ext)) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // constructor returns; empty `bytes` gives an empty file, which only reserves the path.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // The file goes when the object leaves scope, so each reader's file lasts only for its own
  // checks.
  ~BytesFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  // A function-local static, made on first use and shared by every BytesFile in the process.
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

// Validates `fields` through the per-call schema and holds the immutable result as a const shared
// pointer, the shape _resolve_process_config returns.
std::shared_ptr<const GstAudioExtractionProcessConfig> record_of(Map fields) {
  return std::make_shared<GstAudioExtractionProcessConfig>(GstAudioExtractionProcessConfig::model_validate(fields));
}

// ------------------------------------------------------------- settings --

TEST(GstAudioExtractionSettings, OutputFormatsAreNamedByExtension) {
  EXPECT_EQ(GstAudioExtractionProcessor::SUPPORTED_AUDIO_OUTPUT_FORMATS(),
            (std::set<std::string>{"m4a", "mp3", "ogg", "wav"}));
  // Surrounding spaces and leading dots are dropped and the case folded, so " .MP3 " and "M4A"
  // both name a supported format.
  for (auto [given, expected] : {std::pair{" .MP3 ", "mp3"}, {"..wav", "wav"}, {"M4A", "m4a"}, {"ogg", "ogg"}}) {
    EXPECT_EQ(GstAudioExtractionProcessor::_normalize_output_format(given), expected);
  }
  // Each refused value, the empty string included, gives the same message with that value quoted
  // inside it.
  for (const char* refused : {"aac", "opus", "flac", ""}) {
    auto e = caught<vexo_core::ValueError>([&] { GstAudioExtractionProcessor::_normalize_output_format(refused); });
    EXPECT_EQ(std::string(e.what()), "Unsupported output_format='" + std::string(refused) +
                                         "'. Supported values: m4a, mp3, ogg, wav.");
  }
  // Unknown keys are ignored; counts are checked.
  auto c = GstAudioExtractionConfig::model_validate(Map{{"bitrate", 128}, {"sample_rate", 0}});
  // A zero is kept as given rather than turned into null; "keep the source's rate" is applied
  // later, at extraction.
  EXPECT_EQ(c.sample_rate, 0);
  // The inherited timeout's default is 300.
  EXPECT_EQ(c.timeout, 300);
  // The bounds: -1 is below zero, 768001 one past MAX_SAMPLE_RATE, 65 one past MAX_CHANNELS; a
  // string for a count fails type validation.
  for (Map bad : {Map{{"sample_rate", -1}}, Map{{"sample_rate", 768001}}, Map{{"channels", 65}},
                  Map{{"channels", "two"}}}) {
    EXPECT_THROW(GstAudioExtractionProcessConfig::model_validate(bad), vexo::records::ValidationError);
  }
}

// Encoder choice happens inside create, so audio_encoder_info() can be read straight after
// construction.
TEST(GstAudioExtractionSettings, ConstructionChoosesTheEncoderOnce) {
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // With no output_format, MP3 is chosen where lamemp3enc and id3mux exist; the info names the
  // encoder, muxer, extension and MIME type.
  if (vexo_testing::missing_elements({"lamemp3enc", "id3mux"}).empty()) {
    EXPECT_EQ(GstAudioExtractionProcessor::create()->audio_encoder_info(),
              (EncoderFormatInfo{"lamemp3enc", "id3mux", "mp3", "audio/mpeg"}));
  }
  // The pin is trimmed and case-folded, so " WAVENC " selects wavenc.
  auto pinned = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}, {"audio_encoder", " WAVENC "}});
  EXPECT_EQ(pinned->audio_encoder_info()->encoder, "wavenc");
  EXPECT_FALSE(pinned->video_encoder_info());
  // Only video is accepted; audio attachments are skipped rather than processed.
  EXPECT_EQ(pinned->supported_mimetypes, std::vector<std::string>{"video/*"});

  // Each case gives a config, the `parameter` its error reports and the expected cause message; an
  // empty `cause` checks only that a cause exists.
  struct Case {
    Map config;
    std::string parameter;
    std::string cause;
  } cases[] = {
      {Map{{"output_format", "flac"}}, "encoder or output format",
       "Unsupported output_format='flac'. Supported values: m4a, mp3, ogg, wav."},
      {Map{{"output_format", "mp3"}, {"audio_encoder", "wavenc"}}, "encoder or output format", ""},
      {Map{{"sample_rate", -8000}}, "config", ""},
      {Map{{"channels", 100}}, "config", ""},
  };
  // Every failure leaves create as a ComponentConfigError from "GStreamer processor": a format
  // with no encoder and a pin that does not fit the format report "encoder or output format", bad
  // counts report "config".
  for (const Case& c : cases) {
    auto e = caught<ex::ComponentConfigError>([&] { GstAudioExtractionProcessor::create(c.config); });
    EXPECT_EQ(e.debug_info.at("component"), Value("GStreamer processor"));
    EXPECT_EQ(e.debug_info.at("parameter"), Value(c.parameter));
    ASSERT_TRUE(e.cause());
    if (!c.cause.empty()) {
      EXPECT_EQ(vexo_core::exception_message(e.cause()), c.cause);
    }
  }
}

TEST(GstAudioExtractionSettings, EachCallTakesItsOwnRateAndChannels) {
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // The constructor's record asks for 16 kHz mono, so each case shows what a call's own
  // process_config replaces.
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}, {"sample_rate", 16000}, {"channels", 1}});
  using Pair = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  auto resolved = [&](Value process_config) {
    auto r = p->_resolve_process_config(process_config);
    return Pair{r->sample_rate, r->channels};
  };
  // A null process_config takes the constructor's values as they are now.
  EXPECT_EQ(resolved(Value()), (Pair{16000, 1}));
  // A mapping replaces the record as a whole: only the rate is given, so channels becomes null
  // (the source's count), not the constructor's 1.
  EXPECT_EQ(resolved(Map{{"sample_rate", 8000}}), (Pair{8000, std::nullopt}));
  // An empty mapping, like one with only undeclared keys, resolves to all-null fields, that is the
  // source's rate and count.
  EXPECT_EQ(resolved(Map{}), (Pair{}));
  EXPECT_EQ(resolved(Map{{"undeclared", 1}}), (Pair{}));
  // A record of the right type is taken as given; the cast only lets the const record into
  // AnyRecord.
  EXPECT_EQ(resolved(vexo::records::to_value(vexo::records::AnyRecord(
                std::const_pointer_cast<GstAudioExtractionProcessConfig>(record_of({}))))),
            (Pair{}));

  // A valid record of another processor's per-call type, wrapped as a Value.
  auto frames = vexo::records::to_value(vexo::records::AnyRecord(
      std::make_shared<GstFrameSamplingProcessConfig>(GstFrameSamplingProcessConfig::model_validate(Map{}))));
  // The wrong record type is refused as a TypeError naming the type it got.
  auto e = caught<vexo_core::TypeError>([&] { p->_resolve_process_config(frames); });
  EXPECT_EQ(std::string(e.what()),
            "process_config must be a GstAudioExtractionProcessConfig, dict, or None; got "
            "GstFrameSamplingProcessConfig (wrong subclass).");
  // A wrong record, a string, a non-numeric rate and a negative count all give the same
  // MediaOperationConfigError at stage "validate", with the underlying error kept as its cause.
  for (Value bad : {frames, Value("16000"), Value(Map{{"sample_rate", "fast"}}), Value(Map{{"channels", -2}})}) {
    // Refused before any item is looked at, also for an empty list.
    auto error = caught<ex::MediaOperationConfigError>(
        [&] { run(p->process(std::vector<AttachmentPtr>{}, {{"process_config", bad}})); });
    EXPECT_EQ(std::string(error.what()),
              "GStreamer audio extraction requires process_config. Provide a valid sample_rate and channels value, "
              "then retry.");
    EXPECT_EQ(error.debug_info.at("stage"), Value("validate"));
    EXPECT_EQ(error.debug_info.at("modality"), Value("audio"));
    EXPECT_TRUE(error.cause());
  }
  // Validated records are frozen: setting a field afterwards throws.
  auto frozen = GstAudioExtractionProcessConfig::model_validate(Map{});
  EXPECT_THROW(frozen.set("sample_rate", 8000), vexo::records::ValidationError);
}

TEST(GstAudioExtractionSettings, RegistryBuildsAndWithoutGStreamerStillRegisters) {
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // The family name builds its default gstreamer backend, passing `config` through as a keyword
  // argument.
  auto built = std::dynamic_pointer_cast<GstAudioExtractionProcessor>(
      MediaToolkit::build("AudioExtractionProcessor", {}, {{"config", Map{{"output_format", "wav"}}}}));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->audio_encoder_info()->encoder, "wavenc");
  // The class's own name resolves too, with no arguments at all.
  EXPECT_TRUE(std::dynamic_pointer_cast<GstAudioExtractionProcessor>(MediaToolkit::build("GstAudioExtractionProcessor")));
  EXPECT_EQ(MediaToolkit::available_backends_for("AudioExtractionProcessor"), std::vector<std::string>{"gstreamer"});
  // An unknown backend name is a config error on the parameter "backend".
  auto e = caught<ex::ComponentConfigError>([] { MediaToolkit::build("AudioExtractionProcessor", Value("ffmpeg")); });
  EXPECT_EQ(e.debug_info.at("parameter"), Value("backend"));

  // For the rest of this scope the processor sees GStreamer as unavailable.
  ScopedGstUnavailableForTesting hidden;
  // Unavailability is reported before the config is validated: the non-numeric sample_rate yields
  // MediaBackendUnavailableError, not a config error.
  auto missing = caught<ex::MediaBackendUnavailableError>(
      [] { GstAudioExtractionProcessor::create(Map{{"sample_rate", "not a number"}}); });
  EXPECT_EQ(missing.debug_info.at("modality"), Value("audio"));
  EXPECT_THROW(MediaToolkit::build("AudioExtractionProcessor"), ex::MediaBackendUnavailableError);
  // Both processor classes stay registered though neither can be built now.
  EXPECT_TRUE(MediaToolkit::registry().contains("GstAudioExtractionProcessor"));
  EXPECT_TRUE(MediaToolkit::registry().contains("GstFrameSamplingProcessor"));
}

// ----------------------------------------------------------- extraction --

TEST(GstAudioExtraction, EveryOutputFormatPlays) {
  // A 5 s H.264 video with AAC audio in MP4.
  const auto spec = vexo_testing::h264_aac_mp4(5.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // temp.left() lists what the extractions left in the scratch root; the last check expects it
  // empty.
  ScratchTempRoot temp;
  auto video = video_attachment(vexo_testing::media_fixture(spec), "my_video.mp4");
  // Source metadata, to check that other keys are copied and "status" replaced.
  video->metadata = Map{{"status", "raw"}, {"camera", "a"}};
  struct Case {
    const char* format;
    std::vector<std::string_view> elements;
    const char* mime_prefix;
  } cases[] = {{"mp3", {"lamemp3enc", "id3mux"}, "audio/"},
               {"wav", {"wavenc"}, "audio/"},
               // An audio-only MP4 reads as video/mp4 from its bytes.
               {"m4a", {"voaacenc", "mp4mux"}, ""},
               {"ogg", {"opusenc", "oggmux"}, "audio/ogg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    bool available = true;
    // A format runs only where all its elements exist; otherwise it is reported skipped and the
    // loop moves on.
    for (std::string_view e : c.elements) available &= vexo_testing::missing_elements({e}).empty();
    if (!available) {
      std::cout << "[  SKIPPED ] " << c.format << ": encoder not installed\n";
      continue;
    }
    // A processor per format, since the encoder is fixed at construction.
    auto p = GstAudioExtractionProcessor::create(Map{{"output_format", c.format}});
    vexo_testing::ScopedLogCapture logs(p->logger);
    auto audio = single_attachment(run(p->process(video)));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->filename, std::string("audio_my_video.") + c.format);
    // rfind at position 0 is a prefix test, so the empty prefix of the M4A case passes for any
    // MIME type.
    EXPECT_EQ(audio->mime_type.rfind(c.mime_prefix, 0), 0u) << audio->mime_type;
    // "camera" is copied, "status" becomes "audio_extracted", and the source name and encoder are
    // added.
    EXPECT_EQ(audio->metadata, (Map{{"status", "audio_extracted"},
                                    {"camera", "a"},
                                    {"source_video", "my_video.mp4"},
                                    {"audio_encoder", p->audio_encoder_info()->encoder}}));
    // Read back through a file carrying the format's extension, with no video stream and the
    // source's 5 s of audio.
    BytesFile file(audio->data.data, std::string(".") + c.format);
    vexo_testing::MediaReport r = vexo_testing::describe(file.path());
    EXPECT_EQ(r.video_streams, 0);
    EXPECT_EQ(r.audio_streams, 1);
    EXPECT_NEAR(r.decoded_audio_seconds, 5.0, 0.1);
    bool logged = false;
    // The success message is logged only once a result is returned.
    for (const std::string& m : logs.handler().messages()) logged |= m.rfind("Extracted audio (", 0) == 0;
    EXPECT_TRUE(logged);
  }
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstAudioExtraction, PerCallRateAndChannelsThenTheConstructorsAgain) {
  const auto spec = vexo_testing::h264_aac_mp4(5.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // The constructor fixes 22050 Hz and leaves channels unset.
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}, {"sample_rate", 22050}});
  auto video = video_attachment(vexo_testing::media_fixture(spec));
  std::vector<std::string> written;  // the WAV bytes of each call
  // Writes the bytes to a file and reads the header with libsndfile; when opening fails, `info`
  // stays zeroed, so the checks after it fail.
  auto read = [&](const AttachmentPtr& audio) {
    written.push_back(audio->data.data);
    BytesFile file(audio->data.data, ".wav");
    SF_INFO info{};
    SNDFILE* f = sf_open(file.path().c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    if (f) sf_close(f);
    // 16-bit PCM, what common readers take, whatever the rate and channels.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    return info;
  };
  // The call's record overrides both of the constructor's values.
  SF_INFO mono = read(single_attachment(
      run(p->process(video, {{"process_config", Map{{"sample_rate", 16000}, {"channels", 1}}}}))));
  EXPECT_EQ(mono.samplerate, 16000);
  EXPECT_EQ(mono.channels, 1);
  EXPECT_NEAR(static_cast<double>(mono.frames) / mono.samplerate, 5.0, 0.05);
  // Without process_config the constructor's values apply again: 22050 Hz, and the unset channels
  // keep the source's two.
  SF_INFO again = read(single_attachment(run(p->process(video))));
  EXPECT_EQ(again.samplerate, 22050);
  EXPECT_EQ(again.channels, 2);
  // Neither rate nor channels constrained: the source's kept.
  auto plain = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}});
  SF_INFO source = read(single_attachment(run(plain->process(video))));
  // With nothing constrained, rate and channels equal the fixture's own.
  EXPECT_EQ(source.samplerate, spec.sample_rate);
  EXPECT_EQ(source.channels, spec.channels);

  // A second reader: Python's wave module prints the sample width and whether there are frames;
  // skipped where no python3 is at that path.
  const char* python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no " << python << " to read the files with its wave module";
  for (const std::string& bytes : written) {
    BytesFile file(bytes, ".wav");
    const std::string command = std::string(python) +
                                " -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                                "print(w.getsampwidth(), w.getnframes() > 0)' " +
                                file.path().string() + " 2>&1";
    std::string answer;
    // When popen fails, the answer stays empty and the comparison fails.
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, out)) answer += line;
      ::pclose(out);
    }
    EXPECT_EQ(answer, "2 True\n");  // two bytes a sample
  }
}

// The output formats whose encoder and muxer this machine has.
bool has_format(const std::string& format) {
  // Each list is passed on where it is written: an initializer_list's array
  // lives only as long as the expression that makes it.
  if (format == "mp3") return vexo_testing::missing_elements({"lamemp3enc", "id3mux"}).empty();
  if (format == "wav") return vexo_testing::missing_elements({"wavenc"}).empty();
  if (format == "m4a") return vexo_testing::missing_elements({"voaacenc", "mp4mux"}).empty();
  if (format == "ogg") return vexo_testing::missing_elements({"opusenc", "oggmux"}).empty();
  // An unlisted format fails the test instead of skipping quietly.
  ADD_FAILURE() << "no elements listed for " << format;
  return false;
}

// Extracts `mov` to Ogg and M4A `attempts` times each and expects every
// result to last `seconds`; a run may instead end in the result error where
// `may_refuse` (never in a short result).
void expect_whole_extractions(const std::shared_ptr<vexo_inference::Attachment>& mov, double seconds,
                              int attempts, bool may_refuse) {
  // Only Ogg and M4A, the two formats whose encoders kept too little of these MOV sources.
  for (const char* format : {"ogg", "m4a"}) {
    SCOPED_TRACE(format);
    if (!has_format(format)) {
      std::cout << "[  SKIPPED ] " << format << ": encoder not installed\n";
      continue;
    }
    auto p = GstAudioExtractionProcessor::create(Map{{"output_format", format}});
    // One processor serves every attempt, since the faults came only in some runs.
    for (int attempt = 0; attempt < attempts; ++attempt) {
      SCOPED_TRACE(attempt);
      std::shared_ptr<vexo_inference::Attachment> audio;
      try {
        // A result error is tolerated only where `may_refuse`; any result that does come back is
        // measured.
        audio = single_attachment(run(p->process(mov)));
      } catch (const ex::MediaResultOperationError&) {
        if (may_refuse) continue;
        throw;
      }
      BytesFile file(audio->data.data, std::string(".") + format);
      const vexo_testing::MediaReport r = vexo_testing::describe(file.path());
      // Both the container's stated duration and the decoded audio must match the source within
      // 0.25 s.
      EXPECT_NEAR(r.duration_seconds, seconds, 0.25);
      EXPECT_NEAR(r.decoded_audio_seconds, seconds, 0.25);
    }
  }
}

TEST(GstAudioExtraction, PcmAt96kHzInAMovKeepsItsLength) {
  // qtmux writes 96000 Hz into a field of 16 bits: the file declares
  // 30464 Hz while its timestamps run at 96 kHz.
  const vexo_testing::MediaSpec spec{.duration_seconds = 5.0,
                                     .video = vexo_testing::VideoCodec::kNone,
                                     .audio = vexo_testing::AudioCodec::kPCM,
                                     .sample_rate = 96000,
                                     .container = vexo_testing::Container::kMOV};
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  ScratchTempRoot temp;
  // Given a video MIME type, since the processor accepts only video, although this MOV carries
  // audio alone.
  auto mov = video_attachment(vexo_testing::media_fixture(spec), "pcm.mov", "video/quicktime");
  // The M4A fault came about once in 12 to 20 runs.
  expect_whole_extractions(mov, 5.0, 6, false);
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstAudioExtraction, PcmWhoseDemuxerStampsEveryBufferZeroKeepsItsLength) {
  // A MOV with 96 kHz PCM in a version 2 sound description (as ffmpeg writes
  // it) beside a video track: qtdemux stamps every audio buffer 0, and the
  // Ogg and M4A encoders kept about 10 ms of the 3 s. Now and then qtdemux
  // also ends this audio stream after its first buffer (seen with M4A
  // output): that run must end in the result error, not in 10 ms of audio.
  const char* ffmpeg = "/usr/bin/ffmpeg";
  if (!fs::exists(ffmpeg)) GTEST_SKIP() << "no " << ffmpeg << " to write a MOV with a version 2 sound description";
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // An empty file only reserves a unique path, removed at the end; ffmpeg's -y overwrites it.
  BytesFile mov_file("", ".mov");
  // 3 s of 440 Hz sine sampled at 96 kHz beside a 64x48 test picture at 5 fps, written as 16-bit
  // PCM and MJPEG.
  const vexo::process::Options make{.argv = {ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "sine=f=440:r=96000:d=3", "-f", "lavfi", "-i",
                                             "testsrc=s=64x48:r=5:d=3", "-c:a", "pcm_s16le", "-c:v", "mjpeg",
                                             mov_file.path().string()}};
  const vexo::process::Result made = vexo::process::run(make);
  ASSERT_TRUE(made.success()) << made.stderr_text;
  ScratchTempRoot temp;
  auto mov = video_attachment(mov_file.path(), "pcm.mov", "video/quicktime");
  // Four runs per format; a run may end in the result error, never in a short result.
  expect_whole_extractions(mov, 3.0, 4, true);
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstAudioExtraction, ManyChannelsBecomeAsManyAsTheEncoderTakes) {
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // A 2 s Vorbis MKV without video, at 48 kHz with the given channel count.
  auto source = [](int channels) {
    return vexo_testing::MediaSpec{.duration_seconds = 2.0,
                                   .video = vexo_testing::VideoCodec::kNone,
                                   .audio = vexo_testing::AudioCodec::kVorbis,
                                   .sample_rate = 48000,
                                   .channels = channels,
                                   .container = vexo_testing::Container::kMKV};
  };
  // Checked with the six-channel fixture, standing for the eight-channel one as well.
  VEXO_SKIP_IF_GST_LACKS(source(6));
  struct Case {
    const char* format;
    int source_channels;
    int channels;
  } cases[] = {{"mp3", 6, 2}, {"mp3", 8, 2}, {"m4a", 6, 2}, {"m4a", 8, 2}, {"ogg", 6, 6}, {"wav", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " from " + std::to_string(c.source_channels));
    if (!has_format(c.format)) {
      std::cout << "[  SKIPPED ] " << c.format << ": encoder not installed\n";
      continue;
    }
    auto p = GstAudioExtractionProcessor::create(Map{{"output_format", c.format}});
    auto mkv = video_attachment(vexo_testing::media_fixture(source(c.source_channels)), "surround.mkv",
                                "video/x-matroska");
    auto audio = single_attachment(run(p->process(mkv)));
    BytesFile file(audio->data.data, std::string(".") + c.format);
    const vexo_testing::MediaReport r = vexo_testing::describe(file.path());
    EXPECT_EQ(r.audio_channels, c.channels);
    EXPECT_NEAR(r.decoded_audio_seconds, 2.0, 0.15);
  }
}

TEST(GstAudioExtraction, Mp3CarriesAnInfoHeaderAndReadsItsLength) {
  const auto spec = vexo_testing::h264_aac_mp4(5.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  // xingmux is required, since the header is written only where it is installed.
  VEXO_SKIP_IF_GST_LACKS({"lamemp3enc", "id3mux", "xingmux"});
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "mp3"}});
  auto audio = single_attachment(run(p->process(video_attachment(vexo_testing::media_fixture(spec)))));
  const std::string& bytes = audio->data.data;
  // The first MPEG frame follows the ID3v2 tag (its size: 4 bytes of 7 bits).
  std::size_t first = 0;
  // An ID3v2 tag has a 10-byte header whose bytes 6 to 9 hold its size, most significant first;
  // for size bytes 00 00 02 01 the size is 2<<7 + 1 = 257 and the frame starts at 267.
  if (bytes.compare(0, 3, "ID3") == 0 && bytes.size() > 10) {
    first = 10;
    for (int i = 6; i < 10; ++i) first += static_cast<std::size_t>(bytes[i] & 0x7f) << (7 * (9 - i));
  }
  ASSERT_LT(first + 4, bytes.size());
  // An MPEG audio frame opens with a byte of all ones, the start of its sync word.
  EXPECT_EQ(static_cast<unsigned char>(bytes[first]), 0xffu);
  // substr stops at the end when fewer than 200 bytes follow.
  const std::string frame = bytes.substr(first, 200);  // the header sits within its first 40 bytes
  EXPECT_TRUE(frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos);
  BytesFile file(bytes, ".mp3");
  // Without the header the length is estimated from the first frames, 5-6 % short.
  EXPECT_NEAR(vexo_testing::describe(file.path()).duration_seconds, 5.0, 0.1);
}

// Extraction whose output file keeps only `kept` of its bytes once the
// pipeline wrote it.
class ShortOutputExtractor : public GstAudioExtractionProcessor {
 public:
  // MediaToolkit is initialised here, in the most-derived class, as the language requires of a
  // virtual base, with the family's MIME types.
  explicit ShortOutputExtractor(double kept)
      : MediaToolkit("GstAudioExtractionProcessor", AudioExtractionProcessor::SUPPORTED_MIMETYPES()),
        GstAudioExtractionProcessor(InitOptions{Map{{"output_format", "ogg"}}}),
        kept_(kept) {}
  // Runs the real transcode, then truncates its output before the extractor reads it back.
  TranscodeResult _transcode_file(const std::string& input_path, std::string output_path,
                                  std::optional<FileTranscodeOptions> options,
                                  const TimeoutOverride& timeout_override) override {
    TranscodeResult result = GstAudioExtractionProcessor::_transcode_file(input_path, std::move(output_path),
                                                                          std::move(options), timeout_override);
    // A kept share of 0.5 turns a 40000-byte file into 20000 bytes.
    fs::resize_file(result.output_path,
                    static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(result.output_path)) * kept_));
    return result;
  }

 private:
  double kept_;
};

TEST(GstAudioExtraction, AnOutputFarShorterThanItsSourceIsNoResult) {
  const auto spec = vexo_testing::h264_aac_mp4(5.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  if (!has_format("ogg")) GTEST_SKIP() << "no Ogg encoder";
  ScratchTempRoot temp;
  // Half of it reads as 2.5 s of 5; a tenth of it does not decode at all.
  for (double kept : {0.5, 0.1}) {
    SCOPED_TRACE(kept);
    // make_gst_processor finishes the stepwise construction that create performs for the plain
    // class.
    auto p = make_gst_processor<ShortOutputExtractor>(kept);
    vexo_testing::ScopedLogCapture logs(p->logger);
    auto error = caught<ex::MediaResultOperationError>(
        [&] { run(p->process(video_attachment(vexo_testing::media_fixture(spec)))); });
    EXPECT_EQ(error.debug_info.at("stage"), Value("result"));
    // The error names the Ogg encoder this machine chose, opusenc here.
    EXPECT_EQ(error.debug_info.at("component"), Value("audio encoder opusenc"));
    // No success message on either path: the truncated output is never returned.
    for (const std::string& m : logs.handler().messages()) EXPECT_NE(m.rfind("Extracted audio (", 0), 0u) << m;
  }
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstAudioExtraction, TakesTheFirstOfTwoAudioStreams) {
  const auto spec = vexo_testing::h264_two_aac_streams_mp4(3.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}});
  auto audio = single_attachment(run(p->process(video_attachment(vexo_testing::media_fixture(spec)))));
  BytesFile file(audio->data.data, ".wav");
  // The first stream is mono, so one channel shows it was the one taken.
  EXPECT_EQ(vexo_testing::describe(file.path()).audio_channels, 1);  // the first stream is mono
}

TEST(GstAudioExtraction, AudioAttachmentsPassThroughInTheirPlace) {
  const auto spec = vexo_testing::h264_aac_mp4(3.0);
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}});
  // An empty filename gives the stem "video" and a null "source_video".
  auto video = video_attachment(vexo_testing::media_fixture(spec), "");
  // An audio attachment with no data at all: it is skipped before its bytes are looked at.
  auto mp3 = std::make_shared<Attachment>();
  mp3->mime_type = "audio/mpeg";
  vexo_testing::ScopedLogCapture logs(p->logger, vexo_core::WARNING);
  // Outputs keep their inputs' order: the extracted audio first, then the skipped attachment.
  auto out = attachment_list(run(p->process(std::vector<AttachmentPtr>{video, mp3})));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->filename, "audio_video.wav");
  EXPECT_EQ(out[0]->metadata.at("source_video"), Value());
  // The skipped attachment is the same object that went in, not a copy.
  EXPECT_EQ(out[1], mp3);
  EXPECT_EQ(logs.handler().messages(),
            std::vector<std::string>{"Skipping audio extraction for attachment MIME type 'audio/mpeg'; "
                                     "GstAudioExtractionProcessor accepts ['video/*']."});
}

TEST(GstAudioExtraction, BadVideosFailTypedAndLeaveNothing) {
  const auto silent = vexo_testing::h264_mp4_without_audio(3.0);
  VEXO_SKIP_IF_GST_LACKS(silent);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  ScratchTempRoot temp;
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}});
  vexo_testing::ScopedLogCapture logs(p->logger);

  // A video without audio fails at stage "probe", before extraction.
  auto missing = caught<ex::MediaTrackMissingError>(
      [&] { run(p->process(video_attachment(vexo_testing::media_fixture(silent)))); });
  EXPECT_EQ(missing.debug_info.at("stage"), Value("probe"));
  EXPECT_EQ(missing.debug_info.at("component"), Value("audio encoder wavenc"));
  // No log message names audio_extractor, so no extraction pipeline ran.
  for (const std::string& m : logs.handler().messages()) {
    EXPECT_EQ(m.find("audio_extractor"), std::string::npos) << "no extraction pipeline expected: " << m;
  }

  // (A truncated MP4 is left out: decodebin may drop its demuxer's error, and
  // the run then waits for the time limit.)
  auto junk = caught<ex::MediaInputInvalidError>(
      [&] { run(p->process(video_attachment(vexo_testing::non_media_file()))); });
  EXPECT_EQ(junk.debug_info.at("modality"), Value("audio"));
  auto empty = video_attachment(vexo_testing::non_media_file());
  // Empty data fails the same way.
  empty->data = vexo::Bytes(std::string());
  EXPECT_THROW(run(p->process(empty)), ex::MediaInputInvalidError);
  EXPECT_TRUE(temp.left().empty());
}

TEST(GstAudioExtraction, TheProbeDecidesWhenDiscoveryCannot) {
  const auto silent = vexo_testing::h264_mp4_without_audio(2.0);
  const auto full = vexo_testing::h264_aac_mp4(2.0);
  VEXO_SKIP_IF_GST_LACKS(silent);
  VEXO_SKIP_IF_GST_LACKS(full);
  VEXO_SKIP_IF_GST_LACKS(kExtractorElements);
  auto p = GstAudioExtractionProcessor::create(Map{{"output_format", "wav"}});
  vexo_testing::ScopedLogCapture logs(p->logger);
  // The discoverer answers both fixtures itself, so nothing is logged.
  EXPECT_TRUE(p->_has_audio_track(vexo_testing::media_fixture(full)));
  EXPECT_FALSE(p->_has_audio_track(vexo_testing::media_fixture(silent)));
  EXPECT_TRUE(logs.handler().messages().empty());  // the discoverer answered both

  // The probe alone reaches the same answers for both fixtures.
  EXPECT_TRUE(p->_has_audio_track_via_probe(vexo_testing::media_fixture(full)));
  EXPECT_FALSE(p->_has_audio_track_via_probe(vexo_testing::media_fixture(silent)));
  EXPECT_TRUE(p->_has_audio_track_via_probe(vexo_testing::non_media_file()));  // ERROR: extraction decides

  // A discovery that fails falls back to the probe, naming only the file's base name.
  const fs::path junk = vexo_testing::non_media_file();
  // Discovery of non-media bytes fails, so the probe decides, answering true and leaving the
  // failure to extraction.
  EXPECT_TRUE(p->_has_audio_track(junk));
  const std::vector<std::string> warnings = logs.handler().messages();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("GstPbutils.Discoverer.discover_uri failed for input '" + junk.filename().string() + "' (",
                              0),
            0u)
      << warnings[0];
  // The warning names only the base name, never the directory.
  EXPECT_EQ(warnings[0].find(junk.parent_path().string()), std::string::npos);
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
