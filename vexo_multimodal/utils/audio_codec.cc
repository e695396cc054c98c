/*
 * Decodes audio held in memory and encodes one-channel FLAC into memory, using libsndfile for both
 * and libmpg123 for MPEG input. A MemoryFile acts as libsndfile's virtual file, either over the
 * caller's read-only bytes or over a growing output string, and the same callbacks also serve
 * mpg123's reader. AudioReader first opens the bytes with libsndfile. When the detected major
 * format is MPEG, it drops that handle and reopens the same MemoryFile with mpg123, and from then
 * on every read goes through read_mpeg. FlacWriter writes through an output MemoryFile, and only
 * the close in finish completes the stream.
 */
#include "vexo_multimodal/utils/audio_codec.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vexo_multimodal/utils/audio_to_text_utils.h"

namespace vexo_multimodal::utils::audio_codec {
namespace {

// ------------------------------------------------------ sndfile in memory --

// A byte buffer as a libsndfile virtual file: read-only over the caller's
// bytes, or growing for output.
struct MemoryFile {
  // Input bytes when reading; they are not owned, so they must outlive every handle opened over
  // this MemoryFile.
  const char* data = nullptr;
  sf_count_t size = 0;
  // When set, this is an output file: reads, writes and length all go to this string and ignore
  // data and size.
  std::string* out = nullptr;
  // The position may lie past the end after a seek; reads there return 0, and a write there grows
  // the string first.
  sf_count_t pos = 0;

  sf_count_t length() const { return out ? static_cast<sf_count_t>(out->size()) : size; }
};

sf_count_t vio_length(void* user) { return static_cast<MemoryFile*>(user)->length(); }

// SEEK_SET counts from 0, SEEK_CUR from pos, and any other whence from the end. A negative target
// returns -1 and leaves pos unchanged. For example, with length 100, SEEK_END with offset -10
// gives pos 90.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->length();
  const sf_count_t next = base + offset;
  if (next < 0) return -1;
  f->pos = next;
  return f->pos;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const char* src = f->out ? f->out->data() : f->data;
  // When pos is past the end this clamps to 0, so the read returns 0 instead of a negative count.
  const sf_count_t available = std::max<sf_count_t>(0, f->length() - f->pos);
  const sf_count_t n = std::min(count, available);
  if (n > 0) std::memcpy(ptr, src + f->pos, static_cast<std::size_t>(n));
  f->pos += n;
  return n;
}

// Only output files take writes. A write past the end resizes the string first, and resize
// zero-fills any gap a seek left. For example, size 10, pos 12 and count 4 resize it to 16.
sf_count_t vio_write(const void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  if (!f->out || count <= 0) return 0;
  const auto end = static_cast<std::size_t>(f->pos + count);
  if (end > f->out->size()) f->out->resize(end);
  std::memcpy(f->out->data() + f->pos, ptr, static_cast<std::size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t vio_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

// One stateless callback table for every open; each sf_open_virtual call passes its own MemoryFile
// as the user pointer.
SF_VIRTUAL_IO virtual_io{vio_length, vio_seek, vio_read, vio_write, vio_tell};

// For a writer, this close is what writes the end of the FLAC stream, so the Impl must keep the
// handle until finish.
struct SndfileCloser {
  void operator()(SNDFILE* s) const { sf_close(s); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// ------------------------------------------------------- mpg123 in memory --

struct Mpg123Closer {
  // mpg123_close ends the opened stream and mpg123_delete then frees the handle; both are needed.
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
using Mpg123 = std::unique_ptr<mpg123_handle, Mpg123Closer>;

// mpg123 reads through these over the same MemoryFile.
mpg123_ssize_t mpg_read(void* user, void* buffer, size_t count) {
  // Adapts mpg123's reader signature onto the libsndfile callbacks, so both libraries move the
  // same position in the same MemoryFile.
  return static_cast<mpg123_ssize_t>(vio_read(buffer, static_cast<sf_count_t>(count), user));
}
off_t mpg_seek(void* user, off_t offset, int whence) {
  return static_cast<off_t>(vio_seek(offset, whence, user));
}

// With a handle, the handle's own last error text is used; without one, the code passed in is
// used, as when mpg123_new itself fails.
[[noreturn]] void raise_mpeg(const char* what, mpg123_handle* h, int error) {
  throw SoundFileError(std::string(what) +
                       (h ? mpg123_strerror(h) : mpg123_plain_strerror(error)));
}

}  // namespace

// ------------------------------------------------------------- reader --

struct AudioReader::Impl {
  MemoryFile file;
  SF_INFO info{};
  Sndfile sndfile;
  Mpg123 mpeg;
  // Kept at least 1, because read_mpeg divides byte counts by the frame size built from it.
  int channels = 1;
  int sample_rate = 0;
  // Once set, read_mpeg returns 0 without calling mpg123 again.
  bool ended = false;
  std::vector<float> staging;  // float frames of mpg123 for a double read

  void open_mpeg() {
    // libsndfile's probe moved the shared position, so mpg123 must start reading from byte 0.
    file.pos = 0;
    int error = MPG123_OK;
    mpeg.reset(mpg123_new(nullptr, &error));
    if (!mpeg) raise_mpeg("Error opening MPEG audio: ", nullptr, error);
    mpg123_handle* h = mpeg.get();
    mpg123_param(h, MPG123_ADD_FLAGS,
                 MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_NO_FRANKENSTEIN, 0.0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    // Only 32-bit float output, in every rate and channel layout the stream
    // may hold.
    mpg123_format_none(h);
    const long* rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i)
      mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle(h, mpg_read, mpg_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, &file) != MPG123_OK)
      raise_mpeg("Error opening MPEG audio: ", h, 0);
    long rate = 0;
    int mpeg_channels = 0, encoding = 0;
    // Reading the format here parses the first frame, so sample_rate and channels are known before
    // the first read.
    if (mpg123_getformat(h, &rate, &mpeg_channels, &encoding) != MPG123_OK)
      raise_mpeg("Error opening MPEG audio: ", h, 0);
    sample_rate = static_cast<int>(rate);
    channels = std::max(1, mpeg_channels);
  }

  // Returns whole frames even though mpg123 counts bytes. For stereo, frame_bytes is 8, so 4096
  // frames ask for 32768 bytes; 32760 filled bytes would give 4095 frames.
  std::size_t read_mpeg(float* out, std::size_t frames) {
    const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels);
    auto* dst = reinterpret_cast<unsigned char*>(out);
    std::size_t filled = 0;
    const std::size_t wanted = frames * frame_bytes;
    while (!ended && filled < wanted) {
      std::size_t done = 0;
      const int result = mpg123_read(mpeg.get(), dst + filled, wanted - filled, &done);
      filled += done;
      // MPG123_NEW_FORMAT with an unchanged rate and channel count just continues the loop.
      if (result == MPG123_DONE) ended = true;
      else if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int c = 0, e = 0;
        mpg123_getformat(mpeg.get(), &rate, &c, &e);
        // A stream that changes its layout midway ends there.
        if (rate != sample_rate || std::max(1, c) != channels) ended = true;
      } else if (result != MPG123_OK) {
        raise_mpeg("Error decoding audio: ", mpeg.get(), result);
      }
    }
    return filled / frame_bytes;
  }
};

AudioReader::AudioReader(std::string_view bytes) : impl_(std::make_unique<Impl>()) {
  impl_->file = MemoryFile{bytes.data(), static_cast<sf_count_t>(bytes.size()), nullptr, 0};
  // libsndfile probes the bytes and fills info; this is what accepts or refuses the container,
  // MPEG included.
  impl_->sndfile.reset(sf_open_virtual(&virtual_io, SFM_READ, &impl_->info, &impl_->file));
  if (!impl_->sndfile)
    throw SoundFileError(std::string("Error opening audio: ") + sf_strerror(nullptr));
  impl_->channels = std::max(1, impl_->info.channels);
  impl_->sample_rate = impl_->info.samplerate;
  // For MPEG, libsndfile's reads stop at its header-based frame count, so its handle is closed and
  // mpg123 decodes the same bytes instead.
  if ((impl_->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    impl_->sndfile.reset();
    impl_->open_mpeg();
  }
}

AudioReader::~AudioReader() = default;

int AudioReader::sample_rate() const noexcept { return impl_->sample_rate; }
int AudioReader::channels() const noexcept { return impl_->channels; }
int AudioReader::format() const noexcept { return impl_->info.format; }

// On the libsndfile path, an error is checked after each read and thrown; the end of the stream
// gives 0.
std::size_t AudioReader::read(float* out, std::size_t frames) {
  if (impl_->mpeg) return impl_->read_mpeg(out, frames);
  const sf_count_t got =
      sf_readf_float(impl_->sndfile.get(), out, static_cast<sf_count_t>(frames));
  if (sf_error(impl_->sndfile.get()) != SF_ERR_NO_ERROR)
    throw SoundFileError(std::string("Error decoding audio: ") + sf_strerror(impl_->sndfile.get()));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// mpg123 only yields float here, so it decodes into a reused staging buffer of frames × channels
// samples and then widens each sample to double.
std::size_t AudioReader::read(double* out, std::size_t frames) {
  if (impl_->mpeg) {
    impl_->staging.resize(frames * static_cast<std::size_t>(impl_->channels));
    const std::size_t got = impl_->read_mpeg(impl_->staging.data(), frames);
    std::copy_n(impl_->staging.begin(), got * static_cast<std::size_t>(impl_->channels), out);
    return got;
  }
  const sf_count_t got =
      sf_readf_double(impl_->sndfile.get(), out, static_cast<sf_count_t>(frames));
  if (sf_error(impl_->sndfile.get()) != SF_ERR_NO_ERROR)
    throw SoundFileError(std::string("Error decoding audio: ") + sf_strerror(impl_->sndfile.get()));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Consumes the reader, whose reads return 0 afterwards. For example, 40000 frames are read as
// 16384, 16384 and 7232, and then a 0 ends the loop.
long long count_frames(AudioReader& reader) {
  constexpr std::size_t block_frames = 16384;
  std::vector<float> block(block_frames * static_cast<std::size_t>(reader.channels()));
  long long frames = 0;
  while (const std::size_t got = reader.read(block.data(), block_frames))
    frames += static_cast<long long>(got);
  return frames;
}

// ------------------------------------------------------------- writer --

struct FlacWriter::Impl {
  std::string bytes;
  // The output file writes into bytes of the same Impl, which lives on the heap, so the pointer
  // stays valid for the writer's whole life.
  MemoryFile file{nullptr, 0, &bytes, 0};
  Sndfile sndfile;
};

FlacWriter::FlacWriter(int sample_rate, int bits) : impl_(std::make_unique<Impl>()) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  // Any bits value other than 16 gives 24-bit PCM.
  info.format = SF_FORMAT_FLAC | (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
  impl_->sndfile.reset(sf_open_virtual(&virtual_io, SFM_WRITE, &info, &impl_->file));
  if (!impl_->sndfile)
    throw SoundFileError(std::string("Error opening FLAC output: ") + sf_strerror(nullptr));
  // Saturate instead of wrapping a sample beyond full scale.
  sf_command(impl_->sndfile.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

FlacWriter::~FlacWriter() = default;

// The count is in frames, which equals samples for this one-channel file; a short write throws.
void FlacWriter::write(const double* samples, std::size_t count) {
  const auto n = static_cast<sf_count_t>(count);
  if (n > 0 && sf_writef_double(impl_->sndfile.get(), samples, n) != n)
    throw SoundFileError(std::string("Error writing FLAC: ") + sf_strerror(impl_->sndfile.get()));
}

void FlacWriter::write(const short* samples, std::size_t count) {
  const auto n = static_cast<sf_count_t>(count);
  if (n > 0 && sf_writef_short(impl_->sndfile.get(), samples, n) != n)
    throw SoundFileError(std::string("Error writing FLAC: ") + sf_strerror(impl_->sndfile.get()));
}

// Closing the handle writes the rest of the stream into bytes, so call this once, after the last
// write.
std::string FlacWriter::finish() {
  impl_->sndfile.reset();  // finishes the FLAC stream
  return std::move(impl_->bytes);
}

}  // namespace vexo_multimodal::utils::audio_codec
