// The one decoder and FLAC encoder over audio held in memory, shared by the
// audio helpers (audio_to_text_utils) and the speech engines that re-encode
// audio themselves (the Whisper engine's size reduction). Only built with the
// audio facility (VEXO_WITH_AUDIO).
//
//   utils::audio_codec::AudioReader reader(bytes);   // bytes outlive the reader
//   std::vector<double> block(4096 * reader.channels());
//   while (std::size_t n = reader.read(block.data(), 4096)) { ... }
//
// A reader goes on to the end of the stream, whatever the header claims. For
// MPEG audio without a Xing/Info frame libsndfile's frame count is an
// estimate from the first frame (a 5 s VBR file can claim 0.86 s) and its
// reads stop at that count, so MPEG audio is decoded with libmpg123 directly
// once libsndfile has recognised it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vexo_multimodal::utils::audio_codec {

class AudioReader {
 public:
  // Opens `bytes`, which must outlive the reader. Throws SoundFileError with
  // the decoder's text when they do not open as audio.
  explicit AudioReader(std::string_view bytes);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  int sample_rate() const noexcept;
  int channels() const noexcept;  // at least 1
  // libsndfile's code of the container (major format and subtype).
  int format() const noexcept;

  // Up to `frames` interleaved frames into `out` (channels() samples each),
  // full scale ±1.0; 0 once the stream has ended. Throws SoundFileError when
  // the stream fails to decode.
  std::size_t read(float* out, std::size_t frames);
  std::size_t read(double* out, std::size_t frames);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every frame the reader still decodes, read to the end of the stream.
long long count_frames(AudioReader& reader);

// One channel of FLAC in memory.
class FlacWriter {
 public:
  // `bits` is 16 or 24. Throws SoundFileError when FLAC cannot store the
  // sample rate.
  FlacWriter(int sample_rate, int bits);
  ~FlacWriter();
  FlacWriter(const FlacWriter&) = delete;
  FlacWriter& operator=(const FlacWriter&) = delete;

  // A sample beyond ±1.0 saturates. Throws SoundFileError when encoding fails.
  void write(const double* samples, std::size_t count);
  void write(const short* samples, std::size_t count);
  // Ends the stream and hands over the complete FLAC bytes.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo_multimodal::utils::audio_codec
