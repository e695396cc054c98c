// Audio helpers of the speech engines: turning a caller's audio source into
// audio bytes, and testing, measuring, naming and re-encoding audio held in
// memory.
//
//   vexo::Bytes audio = co_await utils::resolve_audio_source_async(vexo::Value(source));
//   double seconds = utils::get_audio_duration(audio);
//   vexo::Bytes flac = utils::convert_audio_to_mono_flac(audio);   // 24-bit mono FLAC
//
// Sources, tried in this order by the resolver: raw bytes (returned as they
// are), a local file, strict base64 text, an http(s) URL answering 200 with
// audio, and a video-platform URL downloaded with yt-dlp into a private
// temporary directory. The readers never raise for a bad source: each gives
// the audio or nothing and says why at debug level on the logger
// "vexo_multimodal.utils.audio_to_text_utils". Only the resolver raises, a
// plain vexo_core::ValueError naming the source's log-safe label. Log lines
// and errors never hold a source's text, path, query or base64 content.
//
// Each reader has an awaitable form (`…_async`, run on the caller's
// executor; blocking work goes to the shared worker pool) and a blocking
// form that runs it on a private event loop. Cancelling an awaitable form
// kills a running downloader and removes its temporary directory.
//
// A local path is read only when it names a regular file (a FIFO or a device
// is never read) no larger than the media size cap
// (vexo::media_download::max_download_bytes()); URL downloads stop at the
// same cap. Decoding and
// encoding go through libsndfile over memory buffers, in blocks, so that a
// conversion holds the input, the output and a few MiB at a time.
// Without the audio facility ("sndfile", build option VEXO_WITH_AUDIO) every
// decoding helper raises the core optional-package error (`ImportError`
// naming the audio build option and packages); `is_binary_data_audio`
// answers false.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils {

// A failure of the audio decoder or encoder (libsndfile's own text).
class SoundFileError : public vexo_core::RuntimeError {
 public:
  explicit SoundFileError(std::string message) : vexo_core::RuntimeError(std::move(message)) {}
  std::string type_name() const override { return "SoundFileError"; }
};

// ---------------------------------------------------------------- formats --

// Checks that the optional audio facility `module_name` ("sndfile",
// "yt-dlp") is present; throws vexo_core::ImportError naming the extra
// "audio" otherwise.
void _get_optional_audio_module(std::string_view module_name);

// Whether the whole buffer decodes as audio, or is M4A audio (which services
// take as it is; see detect_audio_format). Never throws.
bool is_binary_data_audio(const vexo::Bytes& audio_binary_data);

// The frames decoded to the end of the stream divided by the sample rate
// (never the header's count: for MPEG audio without a Xing/Info frame it is
// an estimate from the first frame). Throws SoundFileError for bytes that do
// not decode, ImportError without the audio facility.
double get_audio_duration(const vexo::Bytes& audio_binary_data);

// The sample rate in hertz from the header, or nothing when the header does
// not decode or the audio facility is missing.
std::optional<std::int64_t> read_sample_rate(const vexo::Bytes& audio_binary_data);

// The audio as one channel (the mean of the channels) of 24-bit FLAC at the
// input's sample rate, every frame the stream decodes to; a float sample
// beyond ±1.0 saturates. Throws SoundFileError when the input does not decode
// or FLAC cannot store the sample rate, MediaInputInvalidError (through
// raise_audio_without_samples) when it decodes to no frame, ImportError
// without the audio facility.
vexo::Bytes convert_audio_to_mono_flac(const vexo::Bytes& input_audio_bytes);

// Refuses audio that decodes to no frame at all, before anything is sent
// anywhere: exceptions::MediaInputInvalidError saying that the audio holds
// no samples.
[[noreturn]] void raise_audio_without_samples();

// The lower-case short name of the container ("wav" — an extensible WAV
// included —, "flac", "ogg", "mp3", "aiff", ..., and "m4a" for an MP4 file
// with an audio brand or only sound tracks, found from its boxes since the
// decoder reads no MP4), not mapped through the aliases; nothing when the
// bytes do not decode or the audio facility is missing. Never throws.
std::optional<std::string> detect_audio_format(const vexo::Bytes& audio_binary_data);

// The label lower-cased and mapped through the format aliases ("mpeg" →
// "mp3", "oga" → "ogg"); nothing is trimmed.
std::string normalize_audio_format(std::string_view audio_format);

// The normalised extension of the path's last component (the dot neither
// first nor last), or nothing. The path is not opened.
std::optional<std::string> infer_audio_format_from_path(std::string_view file_path);

// ---------------------------------------------------------------- sources --

inline constexpr int DEFAULT_DOWNLOAD_TIMEOUT_SECONDS = 60;

// The audio, or nothing when the source resolves as no form.
using MaybeAudio = std::optional<vexo::Bytes>;

// A local regular file holding audio; a file past the media size cap gives
// nothing (logged as an OSError, without reading it).
asio::awaitable<MaybeAudio> get_audio_from_file_path_async(std::string audio_source);
MaybeAudio get_audio_from_file_path(const std::string& audio_source);

// Strict standard base64 (RFC 4648 section 4, padded) of audio.
asio::awaitable<MaybeAudio> get_audio_from_base64_async(std::string audio_source);
MaybeAudio get_audio_from_base64(const std::string& audio_source);

// One GET of an http or https URL (redirects followed, certificates
// verified; `timeout` seconds for connecting and for each wait for data, 0
// for libcurl's connect limit and no read limit); a final 200 with audio
// within the download size cap. A negative `timeout` raises
// vexo_core::ValueError before any request.
asio::awaitable<MaybeAudio> get_audio_from_downloadable_url_async(
    std::string audio_source, int timeout = DEFAULT_DOWNLOAD_TIMEOUT_SECONDS);
MaybeAudio get_audio_from_downloadable_url(const std::string& audio_source,
                                           int timeout = DEFAULT_DOWNLOAD_TIMEOUT_SECONDS);

// The audio track of a video-platform video as MP3, through yt-dlp; `proxy`
// (when not empty) reaches the downloader through its environment only.
asio::awaitable<MaybeAudio> get_audio_from_youtube_url_async(
    std::string audio_source, std::optional<std::string> proxy = std::nullopt);
MaybeAudio get_audio_from_youtube_url(const std::string& audio_source,
                                      const std::optional<std::string>& proxy = std::nullopt);

// Bytes as they are; text through the four readers in order. Throws
// vexo_core::ValueError "Unsupported audio source: '<label>'. Expected one
// of: raw bytes, file path, base64 string, downloadable URL, or YouTube URL."
asio::awaitable<vexo::Bytes> resolve_audio_source_async(
    vexo::Value audio_source, std::optional<std::string> youtube_proxy_url = std::nullopt);
vexo::Bytes resolve_audio_source(const vexo::Value& audio_source,
                                 const std::optional<std::string>& youtube_proxy_url = std::nullopt);

// Whether `source` is a URL of the video platform's main or short-link
// domain (any letter case, optional scheme, "www." or "m.", then nothing or
// "/" and a path; one final line feed allowed).
bool is_youtube_url(std::string_view source);

}  // namespace vexo_multimodal::utils
