// Audio helpers against the usual tools, one run each:
//   flac   10 min of stereo 48 kHz WAV to mono 24-bit FLAC, against ffmpeg;
//          duration, format and validity of both outputs by ffprobe
//   base64 5 MB of base64 text decoded, against base64 -d
//   rss    peak resident memory of one 60 min conversion, against the bound
//          (input + output + a few MiB)
//   duration  the duration (every frame decoded) of the 10 min WAV and of a
//          10 min VBR MP3 without a Xing/Info frame, against decoding the MP3
//          with ffmpeg
// bench/run_audio_utils.sh builds and runs it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/audio_fixtures.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

vexo::Bytes stereo(int minutes, int rate) {
  return vexo_testing::make_audio({.sample_rate = rate,
                                   .channels = 2,
                                   .frames = static_cast<long>(minutes) * 60 * rate,
                                   .sample = [](long f, int c) {
                                     return 0.4 * ((f / 50 + c) % 2 ? 1.0 : -1.0) * ((f % 97) / 97.0);
                                   }});
}

int flac(const std::string& dir) {
  const vexo::Bytes wav = stereo(10, 48000);
  write(dir + "/in.wav", wav.data);
  auto t = Clock::now();
  const vexo::Bytes out = vexo_multimodal::utils::convert_audio_to_mono_flac(wav);
  const double ours = seconds_since(t);
  write(dir + "/ours.flac", out.data);
  t = Clock::now();
  std::system(("ffmpeg -v error -y -i " + dir + "/in.wav -ac 1 -c:a flac -sample_fmt s32 "
               "-bits_per_raw_sample 24 " + dir + "/ffmpeg.flac").c_str());
  const double theirs = seconds_since(t);
  std::printf("flac: library %.2f s (%zu bytes), ffmpeg %.2f s (%s bytes)\n", ours, out.size(),
              theirs, shell("stat -c %s " + dir + "/ffmpeg.flac | tr -d '\\n'").c_str());
  for (const char* name : {"ours", "ffmpeg"})
    std::printf("ffprobe %s: %s", name,
                shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                      "bits_per_raw_sample:format=duration -of compact " + dir + "/" + name +
                      ".flac | tr '\\n' ' '; echo")
                    .c_str());
  return 0;
}

int base64(const std::string& dir) {
  std::string raw(3750000, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 2654435761u) >> 13);
  write(dir + "/raw.bin", raw);
  const std::string text = shell("base64 -w0 " + dir + "/raw.bin");
  write(dir + "/raw.b64", text);
  auto t = Clock::now();
  // Decoding alone: the bytes are not audio, so the reader answers nothing.
  (void)vexo_multimodal::utils::get_audio_from_base64(text);
  const double ours = seconds_since(t);
  t = Clock::now();
  std::system(("base64 -d " + dir + "/raw.b64 > " + dir + "/raw.out").c_str());
  std::printf("base64: %zu characters, library %.4f s (decode and audio test), base64 -d %.4f s\n",
              text.size(), ours, seconds_since(t));
  return 0;
}

// Writes the 60 min input, so that the measuring process holds only what the
// conversion itself needs.
int make60(const std::string& dir) {
  write(dir + "/in60.wav", stereo(60, 16000).data);
  return 0;
}

int rss(const std::string& dir) {
  std::ifstream in(dir + "/in60.wav", std::ios::binary | std::ios::ate);
  vexo::Bytes wav;
  wav.data.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(wav.data.data(), static_cast<std::streamsize>(wav.data.size()));
  const vexo::Bytes out = vexo_multimodal::utils::convert_audio_to_mono_flac(wav);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak = usage.ru_maxrss / 1024.0;
  const double bound = (wav.size() + out.size()) / 1048576.0;
  std::printf("rss: 60 min stereo 16 kHz, input %.1f MiB + output %.1f MiB = %.1f MiB; peak RSS %.1f MiB "
              "(decoded signal would be %.1f MiB more)\n",
              wav.size() / 1048576.0, out.size() / 1048576.0, bound, peak,
              60.0 * 60 * 16000 * 2 * 8 / 1048576.0);
  return 0;
}

int duration(const std::string& dir) {
  const vexo::Bytes wav = stereo(10, 48000);
  auto t = Clock::now();
  const double wav_seconds = vexo_multimodal::utils::get_audio_duration(wav);
  std::printf("duration: 10 min stereo 48 kHz WAV %.2f s in %.3f s\n", wav_seconds, seconds_since(t));
  const vexo::Bytes mp3 = vexo_testing::vbr_mp3_without_header(600.0);
  write(dir + "/vbr.mp3", mp3.data);
  t = Clock::now();
  const double mp3_seconds = vexo_multimodal::utils::get_audio_duration(mp3);
  const double ours = seconds_since(t);
  t = Clock::now();
  std::system(("ffmpeg -v error -i " + dir + "/vbr.mp3 -f null -").c_str());
  std::printf("duration: 10 min VBR MP3 without Xing/Info %.2f s in %.3f s (header claims %.2f s); "
              "ffmpeg decode %.3f s\n",
              mp3_seconds, ours, vexo_testing::decode_audio(mp3).frames / 44100.0, seconds_since(t));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  if (mode == "flac") return flac(dir);
  if (mode == "base64") return base64(dir);
  if (mode == "make60") return make60(dir);
  if (mode == "rss") return rss(dir);
  if (mode == "duration") return duration(dir);
  std::cerr << "usage: " << argv[0] << " flac|base64|make60|rss|duration [dir]\n";
  return 2;
}
