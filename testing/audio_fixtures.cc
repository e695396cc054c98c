#include "testing/audio_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <cstdlib>

#include "support/video_download/video_download.h"

namespace vexo_testing {
namespace {

struct Buffer {
  std::string data;
  sf_count_t pos = 0;
};

sf_count_t b_length(void* u) { return static_cast<sf_count_t>(static_cast<Buffer*>(u)->data.size()); }
sf_count_t b_seek(sf_count_t off, int whence, void* u) {
  auto* b = static_cast<Buffer*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : b_length(u);
  b->pos = base + off;
  return b->pos;
}
sf_count_t b_read(void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  const sf_count_t left = std::max<sf_count_t>(0, b_length(u) - b->pos);
  n = std::min(n, left);
  std::memcpy(p, b->data.data() + b->pos, static_cast<std::size_t>(n));
  b->pos += n;
  return n;
}
sf_count_t b_write(const void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  if (static_cast<std::size_t>(b->pos + n) > b->data.size()) b->data.resize(static_cast<std::size_t>(b->pos + n));
  std::memcpy(b->data.data() + b->pos, p, static_cast<std::size_t>(n));
  b->pos += n;
  return n;
}
sf_count_t b_tell(void* u) { return static_cast<Buffer*>(u)->pos; }
SF_VIRTUAL_IO io{b_length, b_seek, b_read, b_write, b_tell};

int format_of(const AudioSpec& s) {
  switch (s.container) {
    case AudioContainer::Wav:
      return SF_FORMAT_WAV | (s.float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    case AudioContainer::WavEx: return SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    case AudioContainer::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioContainer::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioContainer::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

}  // namespace

vexo::Bytes make_audio(const AudioSpec& spec) {
  Buffer buffer;
  SF_INFO info{};
  info.samplerate = spec.sample_rate;
  info.channels = spec.channels;
  info.format = format_of(spec);
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &buffer);
  if (!f) throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
  std::vector<double> frame(static_cast<std::size_t>(spec.channels));
  for (long i = 0; i < spec.frames; ++i) {
    for (int c = 0; c < spec.channels; ++c)
      frame[static_cast<std::size_t>(c)] =
          spec.sample ? spec.sample(i, c)
                      : 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / spec.sample_rate);
    sf_writef_double(f, frame.data(), 1);
  }
  sf_close(f);
  return vexo::Bytes(std::move(buffer.data));
}

bool can_write(AudioContainer container) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = format_of({.container = container});
  return sf_format_check(&info) == SF_TRUE;
}

DecodedAudio decode_audio(const vexo::Bytes& bytes) {
  Buffer buffer{bytes.data, 0};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &buffer);
  if (!f) throw std::runtime_error(std::string("cannot decode: ") + sf_strerror(nullptr));
  DecodedAudio out{info.samplerate, info.channels, static_cast<long>(info.frames), info.format, {}};
  out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  out.frames = static_cast<long>(sf_readf_double(f, out.samples.data(), info.frames));
  out.samples.resize(static_cast<std::size_t>(out.frames * info.channels));
  sf_close(f);
  return out;
}

std::string write_fake_downloader(const std::string& dir) {
  const std::string path = dir + "/fake-downloader";
  std::ofstream(path) << R"SH(#!/bin/sh
if [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi
log="$FAKE_DOWNLOADER_LOG"
: > "$log"
for a in "$@"; do printf '%s\n' "$a" >> "$log"; done
echo "PROXY=${https_proxy:-}" >> "$log"
echo "CWD=$(pwd)" >> "$log"
out=""; prev=""
for a in "$@"; do [ "$prev" = "--output" ] && out="$a"; prev="$a"; done
dir=$(dirname "$out")
case "$FAKE_DOWNLOADER_MODE" in
  ok) cp "$FAKE_DOWNLOADER_AUDIO" "$dir/vid123.mp3"
      echo '{"id": "other"}'
      echo '{"id": "vid123", "requested_downloads": [{"ext": "mp3"}]}' ;;
  noext) cp "$FAKE_DOWNLOADER_AUDIO" "$dir/vid123.mp3"; echo '{"id": "vid123"}' ;;
  noid) echo '{"title": "no id"}' ;;
  nofile) echo '{"id": "vid123", "requested_downloads": [{"ext": "mp3"}]}' ;;
  escape) cp "$FAKE_DOWNLOADER_AUDIO" "$dir/../escape.mp3"; echo '{"id": "../escape"}' ;;
  fail) echo "token=SECRET failure" >&2; exit 1 ;;
  hang) : > "$dir/vid123.part"; echo $$ > "$log.started"; sleep 30 ;;
esac
)SH";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

FakeDownloader::FakeDownloader(const std::string& dir, const vexo::Bytes& audio)
    : log_(dir + "/downloader.log"), audio_(dir + "/download.wav") {
  std::ofstream(audio_, std::ios::binary) << audio.data;
  vexo::video_download::set_downloader_executable(write_fake_downloader(dir));
  ::setenv("FAKE_DOWNLOADER_LOG", log_.c_str(), 1);
  ::setenv("FAKE_DOWNLOADER_AUDIO", audio_.c_str(), 1);
  mode("ok");
}

FakeDownloader::~FakeDownloader() { vexo::video_download::set_downloader_executable("yt-dlp"); }

void FakeDownloader::mode(const char* m) { ::setenv("FAKE_DOWNLOADER_MODE", m, 1); }

std::vector<std::string> FakeDownloader::log() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vexo_testing
