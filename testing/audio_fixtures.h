// Tiny audio files for tests, written in memory by libsndfile, and a decoder
// that reads them back for checks.
//
//   vexo::Bytes wav = vexo_testing::make_audio({.sample_rate = 16000, .frames = 24000});
//   vexo::Bytes stereo = vexo_testing::make_audio(
//       {.channels = 2, .sample = [](long, int ch) { return ch == 0 ? 0.5 : -0.5; }});
//   auto decoded = vexo_testing::decode_audio(flac_bytes);   // rate, channels, samples
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/value/value.h"

namespace vexo_testing {

enum class AudioContainer { Wav, WavEx, Flac, Ogg, Mp3 };

struct AudioSpec {
  AudioContainer container = AudioContainer::Wav;
  int sample_rate = 16000;
  int channels = 1;
  long frames = 1600;
  // The sample of a frame and channel; a 440 Hz sine at half scale by default.
  std::function<double(long frame, int channel)> sample{};
  // WAV only: 32-bit float samples instead of 16-bit PCM.
  bool float_samples = false;
  // WAVEX only: 24-bit PCM instead of 16-bit.
  bool pcm_24 = false;
  // MP3 only: variable bitrate without the Xing/Info frame that states the
  // true length, as some encoders write it; libsndfile then estimates the
  // length from the first frame's bitrate.
  bool vbr_without_header = false;
};

// Throws std::runtime_error when libsndfile cannot write the container (an
// Ogg or MP3 encoder missing from the build of libsndfile).
vexo::Bytes make_audio(const AudioSpec& spec);
// Mono MP3 of `seconds` at a variable bitrate without its Xing/Info frame:
// noise for the first second, then silence, so that libsndfile's estimate
// from the first, largest frame claims a fraction of its length.
vexo::Bytes vbr_mp3_without_header(double seconds, int sample_rate = 44100);
// Whether libsndfile can write the container here.
bool can_write(AudioContainer container);

struct DecodedAudio {
  int sample_rate = 0;
  int channels = 0;
  long frames = 0;
  // SF_FORMAT_* of the file, major and subtype.
  int format = 0;
  // Interleaved samples.
  std::vector<double> samples;
};
// Throws std::runtime_error when the bytes do not decode.
DecodedAudio decode_audio(const vexo::Bytes& bytes);

// A stand-in for the video downloader: a shell script written to
// `dir`/fake-downloader that answers `--version`, writes its arguments (one
// per line), "PROXY=<https_proxy>" and "CWD=<working directory>" to the file
// named by $FAKE_DOWNLOADER_LOG, then acts by $FAKE_DOWNLOADER_MODE:
//   ok     copies $FAKE_DOWNLOADER_AUDIO to <output dir>/vid123.mp3 and prints
//          the record {"id": "vid123", "requested_downloads": [{"ext": "mp3"}]}
//   noext  the same file, printing only {"id": "vid123"}
//   noid   prints a record without "id"
//   nofile prints the record of "ok" without writing the file
//   escape prints {"id": "../escape"} after writing a file beside the output dir
//   fail   writes to standard error and exits with 1
//   hang   writes a partial file and its process id to <log>.started, then sleeps
// Returns the script's path.
std::string write_fake_downloader(const std::string& dir);

// The stand-in above, made the configured downloader for one test (the
// environment variables set, `audio` as the file it "downloads") and the
// default restored after it.
class FakeDownloader {
 public:
  FakeDownloader(const std::string& dir, const vexo::Bytes& audio);
  ~FakeDownloader();
  FakeDownloader(const FakeDownloader&) = delete;
  FakeDownloader& operator=(const FakeDownloader&) = delete;

  void mode(const char* m);
  // The lines the last run wrote: its arguments, then PROXY= and CWD=.
  std::vector<std::string> log() const;
  // Written by the "hang" mode once it runs: its process id.
  std::string started_file() const { return log_ + ".started"; }

 private:
  std::string log_, audio_;
};

}  // namespace vexo_testing
