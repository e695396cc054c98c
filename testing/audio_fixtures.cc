#include "testing/audio_fixtures.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <cstdlib>

#include "support/video_download/video_download.h"

namespace vexo_testing {
namespace {

// In-memory file for libsndfile: `data` holds the bytes and `pos` is the cursor shared by the
// seek, read, write and tell callbacks.
struct Buffer {
  std::string data;
  sf_count_t pos = 0;
};

sf_count_t b_length(void* u) { return static_cast<sf_count_t>(static_cast<Buffer*>(u)->data.size()); }
sf_count_t b_seek(sf_count_t off, int whence, void* u) {
  auto* b = static_cast<Buffer*>(u);
  // Any whence other than SEEK_SET and SEEK_CUR counts from the current size. A position past the
  // end is allowed: a read there returns 0 bytes, and a write there grows the string and
  // zero-fills the gap.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : b_length(u);
  b->pos = base + off;
  return b->pos;
}
sf_count_t b_read(void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  // Copies at most what lies between the cursor and the end, which is 0 when the cursor is at or
  // past the end.
  const sf_count_t left = std::max<sf_count_t>(0, b_length(u) - b->pos);
  n = std::min(n, left);
  std::memcpy(p, b->data.data() + b->pos, static_cast<std::size_t>(n));
  b->pos += n;
  return n;
}
sf_count_t b_write(const void* p, sf_count_t n, void* u) {
  auto* b = static_cast<Buffer*>(u);
  // Grows the string only when the write reaches past its end, so rewriting a header after a seek
  // back keeps the size.
  if (static_cast<std::size_t>(b->pos + n) > b->data.size()) b->data.resize(static_cast<std::size_t>(b->pos + n));
  std::memcpy(b->data.data() + b->pos, p, static_cast<std::size_t>(n));
  b->pos += n;
  return n;
}
sf_count_t b_tell(void* u) { return static_cast<Buffer*>(u)->pos; }
// Callback table shared by make_audio in write mode and decode_audio in read mode; each open
// passes its own Buffer as the user pointer, so the table holds no state.
SF_VIRTUAL_IO io{b_length, b_seek, b_read, b_write, b_tell};

// Flags meant for another container are ignored, e.g. pcm_24 has no effect on Wav; 0 comes back
// only for a value outside the enum.
int format_of(const AudioSpec& s) {
  switch (s.container) {
    case AudioContainer::Wav:
      return SF_FORMAT_WAV | (s.float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    case AudioContainer::WavEx: return SF_FORMAT_WAVEX | (s.pcm_24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    case AudioContainer::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioContainer::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioContainer::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

// The length of the MPEG audio Layer III frame at `at`, or 0 when no frame
// header is there.
std::size_t layer3_frame_length(const std::string& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0 || ((b(1) >> 1) & 3) != 1) return 0;
  const int version = (b(1) >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  static constexpr int mpeg1_kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr int mpeg2_kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr int rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const int bitrate_index = b(2) >> 4, rate_index = (b(2) >> 2) & 3;
  // Rejects the reserved version, the free and bad bitrate indices and the reserved rate index,
  // which also keeps the table lookups below in range.
  if (version == 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  const int kbps = version == 3 ? mpeg1_kbps[bitrate_index] : mpeg2_kbps[bitrate_index];
  // Rows of `rates` run MPEG-2.5, MPEG-2, MPEG-1.
  const int rate = rates[version == 3 ? 2 : version == 2 ? 1 : 0][rate_index];
  // Frame bytes are per_frame * kbps / rate, plus one when the padding bit is set; e.g. MPEG-1 at
  // 128 kbps and 44100 Hz gives 144000 * 128 / 44100 = 417, or 418 padded.
  const int per_frame = version == 3 ? 144000 : 72000;
  return static_cast<std::size_t>(per_frame * kbps / rate + ((b(2) >> 1) & 1));
}

// Leaves out the first frame when it is the encoder's Xing/Info frame.
std::string without_vbr_header(std::string mp3) {
  // Both failures throw, so a fixture that would not really be headerless never reaches a test.
  const std::size_t length = layer3_frame_length(mp3, 0);
  if (length == 0) throw std::runtime_error("test MP3 does not start with a Layer III frame");
  const std::string_view first(mp3.data(), length);
  if (first.find("Xing") == std::string_view::npos && first.find("Info") == std::string_view::npos)
    throw std::runtime_error("test MP3 has no Xing/Info frame to leave out");
  return mp3.substr(length);
}

}  // namespace

vexo::Bytes make_audio(const AudioSpec& spec) {
  Buffer buffer;
  SF_INFO info{};
  info.samplerate = spec.sample_rate;
  info.channels = spec.channels;
  info.format = format_of(spec);
  // On failure there is no handle, so the error text is read with a null handle.
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &buffer);
  if (!f) throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
  // Set before any sample is written, so the encoder runs at a variable bitrate from the first
  // frame.
  if (spec.vbr_without_header) {
    int mode = SF_BITRATE_MODE_VARIABLE;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  // One interleaved frame, holding one value per channel, written through sf_writef_double.
  std::vector<double> frame(static_cast<std::size_t>(spec.channels));
  for (long i = 0; i < spec.frames; ++i) {
    for (int c = 0; c < spec.channels; ++c)
      frame[static_cast<std::size_t>(c)] =
          spec.sample ? spec.sample(i, c)
                      : 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / spec.sample_rate);
    sf_writef_double(f, frame.data(), 1);
  }
  // Closing flushes the encoder and finishes the headers, so buffer.data is complete only after
  // this.
  sf_close(f);
  if (spec.vbr_without_header) return vexo::Bytes(without_vbr_header(std::move(buffer.data)));
  return vexo::Bytes(std::move(buffer.data));
}

vexo::Bytes vbr_mp3_without_header(double seconds, int sample_rate) {
  // Captured by reference so each sample call advances it; every call of this function restarts
  // from the same seed and so feeds the same samples.
  unsigned state = 1;
  return make_audio({.container = AudioContainer::Mp3,
                     .sample_rate = sample_rate,
                     .frames = static_cast<long>(seconds * sample_rate),
                     .sample = [&state, sample_rate](long frame, int) {
                       state = state * 1103515245u + 12345u;
                       // The top 24 bits of the state, scaled to [-0.5, 0.5), for frames of the
                       // first second only; silence follows, and the channel argument is ignored.
                       return frame < sample_rate
                                  ? static_cast<double>(state >> 8) / double(1u << 24) - 0.5
                                  : 0.0;
                     },
                     .vbr_without_header = true});
}

bool can_write(AudioContainer container) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  // Only the container matters here; the spec defaults pick the subtype, checked at 16000 Hz mono.
  info.format = format_of({.container = container});
  return sf_format_check(&info) == SF_TRUE;
}

DecodedAudio decode_audio(const vexo::Bytes& bytes) {
  // The input is copied into a Buffer because the callbacks read through it and move its cursor.
  Buffer buffer{bytes.data, 0};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &buffer);
  if (!f) throw std::runtime_error(std::string("cannot decode: ") + sf_strerror(nullptr));
  DecodedAudio out{info.samplerate, info.channels, static_cast<long>(info.frames), info.format, {}};
  out.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  // The header's frame count is replaced by what was actually read and samples shrink to match, so
  // a header that claims more frames leaves no zero tail.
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
  // owner_all replaces the permissions with read, write and execute for the owner only, which lets
  // the script run.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

FakeDownloader::FakeDownloader(const std::string& dir, const vexo::Bytes& audio)
    : log_(dir + "/downloader.log"), audio_(dir + "/download.wav") {
  std::ofstream(audio_, std::ios::binary) << audio.data;
  // Makes the script the downloader for later calls in this process.
  vexo::video_download::set_downloader_executable(write_fake_downloader(dir));
  ::setenv("FAKE_DOWNLOADER_LOG", log_.c_str(), 1);
  ::setenv("FAKE_DOWNLOADER_AUDIO", audio_.c_str(), 1);
  // The mode starts as "ok"; mode() changes it before a run.
  mode("ok");
}

// Restores the default executable name; the environment variables stay set.
FakeDownloader::~FakeDownloader() { vexo::video_download::set_downloader_executable("yt-dlp"); }

// Takes effect on the script's next run, since it reads the variable each time it starts.
void FakeDownloader::mode(const char* m) { ::setenv("FAKE_DOWNLOADER_MODE", m, 1); }

// Reads the log afresh on each call; a missing log yields an empty list.
std::vector<std::string> FakeDownloader::log() const {
  std::ifstream in(log_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vexo_testing
