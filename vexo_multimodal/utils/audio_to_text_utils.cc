/*
 * Resolves an audio source to bytes, and inspects and converts audio bytes. resolve_audio_source
 * tries the source in this order: raw bytes, a local file, strict base64, an http(s) download,
 * then a YouTube download. It returns the first bytes is_binary_data_audio accepts and raises
 * ValueError when none does. Each reader logs its failure at debug and returns nullopt, except for
 * cancellation and an invalid download timeout. Blocking work runs on a pool through on_pool, and
 * each synchronous entry wraps its coroutine in run_blocking. Format checks and conversion use
 * audio_codec when built with VEXO_WITH_AUDIO.
 */
#include "vexo_multimodal/utils/audio_to_text_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <variant>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/http/http.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "support/tempfiles/tempfiles.h"
#include "support/video_download/video_download.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/utils/source_utils.h"

#if VEXO_WITH_AUDIO
#include <sndfile.h>

#include "vexo_multimodal/utils/audio_codec.h"
#endif

namespace vexo_multimodal::utils {
namespace {

// Created once, on first use, as a function-local static.
const std::shared_ptr<vexo_core::Logger>& logger() {
  static const auto log =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.audio_to_text_utils");
  return log;
}

// Turns a captured exception into the type name used in debug lines: a library exception's own
// name, bad_alloc as MemoryError, and any other std::exception as Exception.
std::string type_name_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const vexo_core::Exception& x) {
    return x.type_name();
  } catch (const std::bad_alloc&) {
    return "MemoryError";
  } catch (const std::exception&) {
    return "Exception";
  }
}

}  // namespace

// ----------------------------------------------------------------- formats --

#if VEXO_WITH_AUDIO
namespace {

// Frames per read and write in convert_audio_to_mono_flac.
constexpr std::size_t BLOCK_FRAMES = 16384;

// The lower-case short names of libsndfile's major formats. An extensible
// WAV (more than 16 bits, float, more than two channels, above 48 kHz) is
// WAV to every caller, so it is named "wav".
std::optional<std::string> major_format_name(int format) {
  // Both WAV and WAVEX map to "wav", and MPEG maps to "mp3"; a major format not listed gives
  // nullopt.
  static constexpr std::array<std::pair<int, std::string_view>, 26> names{{
      {SF_FORMAT_WAV, "wav"},     {SF_FORMAT_AIFF, "aiff"},   {SF_FORMAT_AU, "au"},
      {SF_FORMAT_RAW, "raw"},     {SF_FORMAT_PAF, "paf"},     {SF_FORMAT_SVX, "svx"},
      {SF_FORMAT_NIST, "nist"},   {SF_FORMAT_VOC, "voc"},     {SF_FORMAT_IRCAM, "ircam"},
      {SF_FORMAT_W64, "w64"},     {SF_FORMAT_MAT4, "mat4"},   {SF_FORMAT_MAT5, "mat5"},
      {SF_FORMAT_PVF, "pvf"},     {SF_FORMAT_XI, "xi"},       {SF_FORMAT_HTK, "htk"},
      {SF_FORMAT_SDS, "sds"},     {SF_FORMAT_AVR, "avr"},     {SF_FORMAT_WAVEX, "wav"},
      {SF_FORMAT_SD2, "sd2"},     {SF_FORMAT_FLAC, "flac"},   {SF_FORMAT_CAF, "caf"},
      {SF_FORMAT_WVE, "wve"},     {SF_FORMAT_OGG, "ogg"},     {SF_FORMAT_MPC2K, "mpc2k"},
      {SF_FORMAT_RF64, "rf64"},   {SF_FORMAT_MPEG, "mp3"},
  }};
  // Only the major-format bits are compared, so the subtype never changes the name; 16-bit and
  // 24-bit FLAC are both "flac".
  const int major = format & SF_FORMAT_TYPEMASK;
  for (const auto& [code, name] : names)
    if (code == major) return std::string(name);
  return std::nullopt;
}

// Reads width bytes starting at `at` as an unsigned big-endian number; callers keep the range
// inside the bytes. For example, 00 00 00 18 with width 4 gives 24.
std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The boxes of an ISO media file between `begin` and `end`, as (type, payload
// begin, payload end); stops at the first box that does not fit.
template <class F>
void for_each_box(std::string_view bytes, std::size_t begin, std::size_t end, F&& f) {
  std::size_t at = begin;
  while (end - at >= 8) {
    std::uint64_t size = big_endian(bytes, at, 4);
    std::size_t header = 8;
    // A size of 1 means a 64-bit size follows the type, giving a 16-byte header; a size of 0 means
    // the box runs to `end`.
    if (size == 1) {
      if (end - at < 16) return;
      size = big_endian(bytes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A box smaller than its header, or larger than what is left, ends the walk, so no read goes
    // past `end`. For example, with 8 bytes left and a size of 20, the walk stops.
    if (size < header || size > end - at) return;
    // The type is the four bytes after the size field; a callback that returns false stops the
    // walk after this box.
    if (!f(bytes.substr(at + 4, 4), at + header, at + static_cast<std::size_t>(size))) return;
    at += static_cast<std::size_t>(size);
  }
}

// Whether the bytes are M4A: an MP4 file (an "ftyp" box first) whose major
// brand is an audio one ("M4A ", "M4B ", "M4P "), or whose tracks are all
// sound (mp4mux writes "mp42" for audio too). Only the major brand counts: a
// video file may list "M4A " among its compatible brands. libsndfile reads no
// MP4, so this is the only way it is recognised.
bool is_m4a(std::string_view bytes) {
  // The ftyp box must come first: its size is at 0, its type at 4 and the major brand at 8.
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return false;
  if (const std::string_view brand = bytes.substr(8, 4);
      brand == "M4A " || brand == "M4B " || brand == "M4P ")
    return true;
  bool sound = false, other = false;
  // Walks moov, then trak, then mdia, then hdlr. Only the trak level returns true, so every track
  // is visited, while the other levels stop after their first match.
  for_each_box(bytes, 0, bytes.size(), [&](std::string_view type, std::size_t from, std::size_t to) {
    if (type != "moov") return true;
    for_each_box(bytes, from, to, [&](std::string_view trak, std::size_t t_from, std::size_t t_to) {
      if (trak != "trak") return true;
      for_each_box(bytes, t_from, t_to, [&](std::string_view mdia, std::size_t m_from, std::size_t m_to) {
        if (mdia != "mdia") return true;
        for_each_box(bytes, m_from, m_to, [&](std::string_view hdlr, std::size_t h_from, std::size_t h_to) {
          // version and flags, pre_defined, then the handler type
          if (hdlr != "hdlr" || h_to - h_from < 12) return true;
          (bytes.substr(h_from + 8, 4) == "soun" ? sound : other) = true;
          return false;
        });
        return false;
      });
      return true;
    });
    return false;
  });
  // A file with a track that is not sound, or with no handler found at all, is not M4A.
  return sound && !other;
}

}  // namespace
#endif

// The "audio" extra is the package group named to the check when the module is unavailable.
void _get_optional_audio_module(std::string_view module_name) {
  vexo_core::check_optional_packages(module_name, {.extras = "audio"});
}

// M4A is accepted without decoding. Other bytes must open and decode to the end, so damage past
// the header is still caught. Any exception gives false with a debug line.
bool is_binary_data_audio(const vexo::Bytes& audio_binary_data) {
  try {
    _get_optional_audio_module("sndfile");
#if VEXO_WITH_AUDIO
    // Passed on as it is to the services that take it.
    if (is_m4a(audio_binary_data.data)) return true;
    audio_codec::AudioReader reader(audio_binary_data.data);
    audio_codec::count_frames(reader);
#endif
    return true;
  } catch (const vexo_core::ImportError& e) {
    logger()->debug("Audio validation unavailable because optional dependency is missing: %s",
                    std::string(e.what()));
  } catch (const std::exception& e) {
    logger()->debug("The provided binary data is not a valid audio file with error: %s",
                    std::string(e.what()));
  }
  return false;
}

// The duration comes from the frames actually decoded, not from the header. For example, 80000
// frames at 16000 Hz give 5.0 s. Unlike is_binary_data_audio, a failure here is thrown.
double get_audio_duration(const vexo::Bytes& audio_binary_data) {
  _get_optional_audio_module("sndfile");
#if VEXO_WITH_AUDIO
  audio_codec::AudioReader reader(audio_binary_data.data);
  return static_cast<double>(audio_codec::count_frames(reader)) /
         static_cast<double>(reader.sample_rate());
#else
  return 0.0;
#endif
}

// Only ImportError and SoundFileError become nullopt; any other exception propagates to the
// caller.
std::optional<std::int64_t> read_sample_rate(const vexo::Bytes& audio_binary_data) {
  try {
    _get_optional_audio_module("sndfile");
#if VEXO_WITH_AUDIO
    return audio_codec::AudioReader(audio_binary_data.data).sample_rate();
#endif
  } catch (const vexo_core::ImportError&) {
  } catch (const SoundFileError&) {
  }
  return std::nullopt;
}

// Decodes the input, averages the channels of each frame into one sample and encodes 24-bit FLAC
// at the input's rate. For example, the stereo frame (0.5, -0.5) becomes 0.0.
vexo::Bytes convert_audio_to_mono_flac(const vexo::Bytes& input_audio_bytes) {
  logger()->debug("Converting audio to mono FLAC format");
  _get_optional_audio_module("sndfile");
  vexo::Bytes result;
#if VEXO_WITH_AUDIO
  audio_codec::AudioReader in(input_audio_bytes.data);
  audio_codec::FlacWriter out(in.sample_rate(), 24);
  const auto channels = static_cast<std::size_t>(in.channels());
  std::vector<double> block(BLOCK_FRAMES * channels);
  std::vector<double> mono(BLOCK_FRAMES);
  long long total = 0;
  while (const std::size_t frames = in.read(block.data(), BLOCK_FRAMES)) {
    const double* src = block.data();
    if (channels == 1) {
      std::copy(src, src + frames, mono.begin());
    } else {
      for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) sum += src[f * channels + c];
        // Averaging instead of summing keeps the mix within ±1 whenever every channel is.
        mono[f] = sum / static_cast<double>(channels);
      }
    }
    out.write(mono.data(), frames);
    total += static_cast<long long>(frames);
  }
  // Checked before finish, so audio without samples raises instead of yielding an empty FLAC file.
  if (total == 0) raise_audio_without_samples();
  result.data = out.finish();
#endif
  logger()->debug("Successfully converted audio to mono FLAC format");
  return result;
}

void raise_audio_without_samples() {
  throw exceptions::MediaInputInvalidError(
      {.valid_input = "The audio holds no samples. Provide audio that holds at least one sample."});
}

// M4A is checked first because libsndfile does not open MP4. Otherwise the name comes from
// libsndfile's major format. An unknown format or any exception gives nullopt.
std::optional<std::string> detect_audio_format(const vexo::Bytes& audio_binary_data) {
  try {
    _get_optional_audio_module("sndfile");
#if VEXO_WITH_AUDIO
    std::optional<std::string> name;
    if (is_m4a(audio_binary_data.data))
      name = std::string(constants::AudioFormatConstants::FORMAT_M4A);
    else
      name = major_format_name(audio_codec::AudioReader(audio_binary_data.data).format());
    if (name) {
      logger()->debug("Detected audio format: %s", *name);
      return name;
    }
    logger()->debug("Audio format attribute not found");
#endif
  } catch (const std::exception& e) {
    logger()->debug("Failed to detect audio format with error: %s", std::string(e.what()));
  }
  return std::nullopt;
}

std::string normalize_audio_format(std::string_view audio_format) {
  // Lower-cases the name, then maps it through the alias table; a name with no alias is returned
  // lower-cased.
  std::string lowered = vexo::pytext::lower(audio_format);
  if (auto alias = constants::lookup(constants::AudioFormatConstants::FORMAT_ALIASES, lowered))
    return std::string(*alias);
  return lowered;
}

std::optional<std::string> infer_audio_format_from_path(std::string_view file_path) {
  std::string_view path = vexo::pytext::strip(file_path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Whitespace and trailing slashes are trimmed first, so "/a/Song.MP3/" gives the normalized
  // "mp3". A dot at the start (".bashrc") or at the end ("name.") gives nullopt.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return normalize_audio_format(name.substr(dot + 1));
}

// ----------------------------------------------------------------- readers --

namespace {

// Why a path could not be read, in the words of Python's OS error kinds.
std::string os_error_name(int error) {
  switch (error) {
    case ENOENT: return "FileNotFoundError";
    case ENOTDIR: return "NotADirectoryError";
    case EISDIR: return "IsADirectoryError";
    case EACCES:
    case EPERM: return "PermissionError";
    default: return "OSError";
  }
}

// The whole regular file at `path`, or the name of the failure. It is opened
// through vexo::media_download::open_local_file (a NUL in the path refused,
// no wait on a FIFO or a device, which are then refused unread) and read
// within the media size cap (vexo::media_download::max_download_bytes(), also
// when it grows past it while being read): past it the file is refused as
// too large, so its size never decides how much memory is taken.
std::variant<vexo::Bytes, std::string> read_regular_file(const std::string& path) {
  using Stage = vexo::media_download::LocalFileStatus::Stage;
  vexo::media_download::LocalFile file;
  const vexo::media_download::LocalFileStatus opened = vexo::media_download::open_local_file(path, file);
  // A path refused before opening, such as one holding a NUL, is reported as ValueError rather
  // than as an OS error kind.
  if (opened.stage == Stage::path) return std::string("ValueError");
  if (!opened.ok()) return os_error_name(opened.error);
  // Directories, FIFOs and devices are opened without waiting but refused here, unread.
  if (!S_ISREG(file.status().st_mode)) return std::string("OSError");
  vexo::Bytes out;
  // A nonzero return is an errno value; ENOMEM, which includes going past the cap, is reported as
  // MemoryError.
  if (const int error = vexo::media_download::read_within_cap(file.fd(), file.size_hint(), out.data))
    return error == ENOMEM ? std::string("MemoryError") : os_error_name(error);
  return out;
}

// Strict RFC 4648 base64; throws ValueError with a description that never
// holds the input.
vexo::Bytes decode_base64_strict(std::string_view text) {
  // Built once: each character of the standard alphabet maps to its 6-bit value and every other
  // byte to -1, so whitespace, '-' and '_' are refused.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  // The length must be a multiple of 4; empty text decodes to empty bytes.
  if (text.size() % 4 != 0) throw vexo_core::ValueError("Incorrect padding");
  std::size_t pad = 0;
  // Padding is counted only at the end of the text, as one or two '=' characters; "QQ==" gives a
  // pad of 2.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  vexo::Bytes out;
  out.data.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* dst = out.data.data();
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned char* q = in + g * 4;
    const bool last = g + 1 == groups;
    // In the last group only 4 − pad characters carry data. Padding places must be '=' and add
    // zero bits. An '=' in an earlier group fails the table lookup and raises.
    const int n_data = last ? 4 - static_cast<int>(pad) : 4;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = 0;
      if (i < n_data) {
        d = table[q[i]];
        if (d < 0) throw vexo_core::ValueError("Only base64 data is allowed");
      } else if (q[i] != '=') {
        throw vexo_core::ValueError("Only base64 data is allowed");
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Each group gives 24 bits split into three bytes. "QQ==" gives v = 0x410000, so the bytes are
    // 0x41, 0, 0, and only 0x41 is kept after trimming.
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    dst += 3;
  }
  // Drops the bytes the padding stood for.
  out.data.resize(out.data.size() - pad);
  return out;
}

bool is_http_url(std::string_view text) {
  // The scheme check ignores case and looks only at the first 8 characters.
  const std::string head = vexo::pytext::lower(text.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// A reader's failure becomes its debug line naming the failure's type;
// cancellation passes on.
void log_reader_failure(const std::exception_ptr& failure, const char* message) {
  // Cancellation is rethrown so a cancelled coroutine is not reported as a source that failed to
  // resolve.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  logger()->debug(message, type_name_of(failure));
}

template <class F>
auto on_pool(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  // Each step named first: g++ 12 mishandles temporaries inside a co_await
  // expression (a closure or argument destroyed twice).
  auto job = vexo_core::asyncify(std::move(f));
  auto pending = job();
  co_return co_await std::move(pending);
}

}  // namespace

// A failed read and bytes that are not audio both give nullopt; only a read failure is logged
// here.
MaybeAudio get_audio_from_file_path(const std::string& audio_source) {
  logger()->debug("Attempting to read the audio source as a local file path.");
  auto read = read_regular_file(audio_source);
  if (auto* failure = std::get_if<std::string>(&read)) {
    logger()->debug("The provided audio source is not a valid audio file path with error: %s",
                    *failure);
    return std::nullopt;
  }
  auto& bytes = std::get<vexo::Bytes>(read);
  if (!is_binary_data_audio(bytes)) return std::nullopt;
  return std::move(bytes);
}

asio::awaitable<MaybeAudio> get_audio_from_file_path_async(std::string audio_source) {
  // The source is moved into the job, so the string stays alive while the job runs on the pool.
  auto read = on_pool([source = std::move(audio_source)] { return get_audio_from_file_path(source); });
  co_return co_await std::move(read);
}

// Invalid base64 and decoded bytes that are not audio both give nullopt.
MaybeAudio get_audio_from_base64(const std::string& audio_source) {
  logger()->debug("Attempting to decode the audio source as a base64 encoded audio string.");
  try {
    vexo::Bytes bytes = decode_base64_strict(audio_source);
    if (!is_binary_data_audio(bytes)) return std::nullopt;
    return bytes;
  } catch (const std::exception& e) {
    logger()->debug(
        "The provided audio source is not a valid base64 encoded audio string with error: %s",
        std::string(e.what()));
    return std::nullopt;
  }
}

asio::awaitable<MaybeAudio> get_audio_from_base64_async(std::string audio_source) {
  auto decode = on_pool([source = std::move(audio_source)] { return get_audio_from_base64(source); });
  co_return co_await std::move(decode);
}

// The limit applies to both the connect and the read, redirects are followed, and the body is
// capped at the media download size. A negative timeout raises. A failed request, or a status
// other than 200, gives nullopt.
asio::awaitable<MaybeAudio> get_audio_from_downloadable_url_async(std::string audio_source,
                                                                  int timeout) {
  // A caller's mistake, not a source that failed to resolve: raised, not logged.
  const std::optional<std::chrono::milliseconds> limit = vexo::duration::from_seconds(timeout);
  if (!limit) throw vexo_core::ValueError("timeout must be a number of seconds >= 0 (0: no limit)");
  const std::string label = describe_source_for_log(audio_source);
  logger()->debug("Attempting to download audio from downloadable URL: %s", label);
  std::exception_ptr failure;
  vexo::http::Response response;
  try {
    // Thrown inside the try so a non-http source is logged like any other failed request.
    if (!is_http_url(audio_source))
      throw vexo::http::HttpRequestError("only http and https URLs are downloaded");
    // The executor first: a default argument inside a co_await expression is
    // one of the temporaries g++ 12 mishandles.
    const auto executor = co_await asio::this_coro::executor;
    vexo::http::Client client(executor);
    vexo::http::Request get{.url = audio_source,
                            .connect_timeout = *limit,
                            .read_timeout = *limit,
                            .follow_redirects = true,
                            .max_body_size = vexo::media_download::max_download_bytes()};
    response = co_await client.fetch(std::move(get));
  } catch (...) {
    // The exception is only kept here and is handled after the block, where log_reader_failure
    // rethrows cancellation.
    failure = std::current_exception();
  }
  if (failure) {
    log_reader_failure(failure, "The provided audio source is not a valid downloadable URL with error: %s");
    co_return std::nullopt;
  }
  if (response.status != 200) {
    logger()->debug("Failed to download audio with response status code: %s",
                    static_cast<std::int64_t>(response.status));
    co_return std::nullopt;
  }
  vexo::Bytes body(std::move(response.body));
  // The audio check runs on the pool because it decodes the whole body.
  auto check = on_pool([&body] { return is_binary_data_audio(body); });
  const bool audio = co_await std::move(check);
  if (!audio) co_return std::nullopt;
  co_return body;
}

MaybeAudio get_audio_from_downloadable_url(const std::string& audio_source, int timeout) {
  return vexo_core::run_blocking(get_audio_from_downloadable_url_async(audio_source, timeout));
}

// Downloads into a temporary directory, then reads the file named id + "." + ext. The extension
// comes from the first requested download, then the record's top-level "ext", and defaults to
// "mp3". For example, id "abc" with ext "m4a" reads "abc.m4a". A missing id logs a debug line and
// gives nullopt.
asio::awaitable<MaybeAudio> get_audio_from_youtube_url_async(std::string audio_source,
                                                             std::optional<std::string> proxy) {
  const std::string label = describe_source_for_log(audio_source);
  std::exception_ptr failure;
  MaybeAudio audio;
  try {
    // Removed on every way out, cancellation included.
    vexo::tempfiles::TempDir dir = vexo::tempfiles::TempDir::create("vexo-audio-");
    logger()->debug("Attempting to extract audio from YouTube URL: %s", label);
    _get_optional_audio_module("yt-dlp");
    vexo::video_download::AudioDownload request{.url = audio_source,
                                                .proxy = proxy.value_or("")};
    const vexo::Value info = co_await vexo::video_download::download_audio(std::move(request), dir);
    const vexo::Map& record = info.as_map();
    const vexo::Value id_value = record.get("id", "");
    const std::string id = id_value.is_string() ? id_value.as_string() : "";
    std::string ext;
    if (const vexo::Value* downloads = record.find("requested_downloads");
        downloads && downloads->is_list() && !downloads->as_list().empty()) {
      const vexo::Value& first = downloads->as_list().front();
      if (first.is_map())
        if (const vexo::Value* e = first.as_map().find("ext"); e && e->is_string())
          ext = e->as_string();
    }
    if (ext.empty()) {
      const vexo::Value e = record.get("ext", "mp3");
      ext = e.is_string() ? e.as_string() : "mp3";
    }
    if (id.empty()) {
      logger()->debug("Failed to get video ID from YouTube URL: %s", label);
    } else if (const std::string name = id + "." + ext; vexo::tempfiles::is_plain_file_name(name)) {
      const std::string path = dir.file_path(name).string();
      audio = co_await get_audio_from_file_path_async(path);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log_reader_failure(failure, "The provided audio source is not a valid YouTube URL with error: %s");
    co_return std::nullopt;
  }
  co_return audio;
}

MaybeAudio get_audio_from_youtube_url(const std::string& audio_source,
                                      const std::optional<std::string>& proxy) {
  return vexo_core::run_blocking(get_audio_from_youtube_url_async(audio_source, proxy));
}

// Raw bytes are returned without an audio check. For a string, each reader is awaited in turn and
// later ones are skipped after a hit, so an existing file whose name looks like base64 or a URL
// wins. The download step uses its default timeout.
asio::awaitable<vexo::Bytes> resolve_audio_source_async(vexo::Value audio_source,
                                                        std::optional<std::string> youtube_proxy_url) {
  if (audio_source.is_bytes()) {
    logger()->debug("Audio source is raw bytes data.");
    co_return std::move(audio_source.as_bytes());
  }
  if (!audio_source.is_string())
    throw vexo_core::ValueError("Unsupported audio source: '<" + audio_source.type_name() +
                                ">'. Expected one of: raw bytes, file path, base64 string, "
                                "downloadable URL, or YouTube URL.");
  const std::string source = audio_source.as_string();
  const std::string label = describe_source_for_log(source);
  if (auto a = co_await get_audio_from_file_path_async(source)) {
    logger()->debug("Audio source resolved as a file path.");
    co_return std::move(*a);
  }
  if (auto a = co_await get_audio_from_base64_async(source)) {
    logger()->debug("Audio source resolved as a base64-encoded string.");
    co_return std::move(*a);
  }
  if (auto a = co_await get_audio_from_downloadable_url_async(source)) {
    logger()->debug("Audio source resolved as a downloadable URL: %s", label);
    co_return std::move(*a);
  }
  if (auto a = co_await get_audio_from_youtube_url_async(source, youtube_proxy_url)) {
    logger()->debug("Audio source resolved as a YouTube URL: %s", label);
    co_return std::move(*a);
  }
  throw vexo_core::ValueError("Unsupported audio source: '" + label +
                              "'. Expected one of: raw bytes, file path, base64 string, "
                              "downloadable URL, or YouTube URL.");
}

vexo::Bytes resolve_audio_source(const vexo::Value& audio_source,
                                 const std::optional<std::string>& youtube_proxy_url) {
  return vexo_core::run_blocking(resolve_audio_source_async(audio_source, youtube_proxy_url));
}

bool is_youtube_url(std::string_view source) {
  if (!source.empty() && source.back() == '\n') source.remove_suffix(1);
  std::string s(source);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = s;
  auto eat = [&](std::string_view prefix) {
    if (rest.substr(0, prefix.size()) != prefix) return false;
    rest.remove_prefix(prefix.size());
    return true;
  };
  if (!eat("https://")) eat("http://");
  if (!eat("www.")) eat("m.");
  if (!eat("youtube.com") && !eat("youtu.be")) return false;
  if (rest.empty()) return true;
  return rest.front() == '/' && rest.find('\n') == std::string_view::npos;
}

}  // namespace vexo_multimodal::utils
