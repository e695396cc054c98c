// Fetches the published transcript of a YouTube video instead of recognising
// speech: the source is the video's URL, the result its timed segments in the
// best allowed language.
//
//   FetchBasedYouTubeAudioToText fetcher({.preferred_lang_ids = {{"en", "de"}},
//                                         .allow_auto_generated_transcripts = true});
//   std::vector<vexo_core::AudioTranscript> segments =
//       co_await fetcher.convert(vexo::Value("https://youtu.be/dQw4w9WgXcQ"));
//
// Errors (library errors, never the platform's own text):
//   - construction: ComponentConfigError naming the first bad setting, in
//     parameter order; MediaBackendUnavailableError when the transcript
//     client is not part of this build;
//   - the source: MediaInputInvalidError (not a YouTube URL, no video ID),
//     MediaInputUnsupportedError (bytes, an existing file's name), before any
//     network access;
//   - the platform: MediaSourceReadTimeoutError, MediaSourceNotFoundError,
//     MediaSourceAccessDeniedError, MediaSourceReadError,
//     MediaResultOperationError, MediaOperationFailedError, without a cause;
//     their debug_info keeps only the failure's type name and HTTP status.
// The platform's calls block, so they run on vexo_core::asyncify's pool and
// the caller's event loop is never blocked. Each request is bounded by
// `timeout`, each reply by the client's size cap.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "support/youtube/youtube.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/transcript_fetch_audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

// Module constants.
namespace detail::youtube_transcript {
inline constexpr std::string_view VALID_YOUTUBE_URL =
    "Provide the URL of a YouTube video, for example https://www.youtube.com/watch?v=<video id>.";
// The main domain, the privacy-enhanced embed domain, the children's domain.
inline constexpr std::array<std::string_view, 3> YOUTUBE_DOMAINS = {
    "youtube.com", "youtube-nocookie.com", "youtubekids.com"};
inline constexpr std::string_view SHORT_LINK_HOST = "youtu.be";
inline constexpr std::string_view WATCH_URL = "https://www.youtube.com/watch?v={video_id}";
inline constexpr std::string_view FETCH_TASK = "YouTube transcript fetch";
inline constexpr std::string_view USE_SPEECH_TO_TEXT =
    "Use a speech-to-text converter for this video.";
inline constexpr std::string_view RETRY_OR_SPEECH_TO_TEXT =
    "Try again later, or use a speech-to-text converter for this video.";
inline constexpr std::array<std::string_view, 2> DEFAULT_LANG_IDS = {"id", "en"};
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;
inline constexpr std::array<std::string_view, 6> PROXY_SCHEMES = {
    "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
// The kinds that mean an answer lacked the expected shape: a failed look-up
// (a missing key, an index out of range: KeyError and IndexError are
// LookupErrors), (a missing attribute has no C++ kind), a value of the wrong
// type, a bad value.
inline constexpr std::array<std::string_view, 3> RESPONSE_SHAPE_ERRORS = {
    "LookupError", "TypeError", "ValueError"};
// Whether `error` is one of the kinds above (or derived from one).
bool is_response_shape_error(const std::exception& error);
}  // namespace detail::youtube_transcript

struct FetchBasedYouTubeAudioToTextOptions {
  // Languages to prefer, most preferred first; nullopt or empty: "id", "en".
  std::optional<std::vector<std::string>> preferred_lang_ids{};
  // Whether a manual transcript in a language outside the list may be used.
  bool allow_non_preferred_lang_ids = false;
  // Whether automatically generated transcripts may be used.
  bool allow_auto_generated_transcripts = false;
  // Proxy URL (http, https, socks4, socks4a, socks5, socks5h); never logged.
  std::optional<std::string> proxy{};
  // Time limit of each request to the platform, in seconds.
  double timeout = detail::youtube_transcript::DEFAULT_TIMEOUT_SECONDS;
  // Where and as which player client the platform is reached (not a
  // constructor keyword); its proxy and default time-out are set from the two
  // settings above.
  vexo::youtube::ClientOptions platform{};
};

class FetchBasedYouTubeAudioToText : public TranscriptFetchAudioToTranscript {
 public:
  using Options = FetchBasedYouTubeAudioToTextOptions;

  // The five settings in their Kwargs form, as the validators take them.
  struct Arguments {
    vexo::Value preferred_lang_ids{};
    bool allow_non_preferred_lang_ids = false;
    bool allow_auto_generated_transcripts = false;
    vexo::Value proxy{};
    vexo::Value timeout{detail::youtube_transcript::DEFAULT_TIMEOUT_SECONDS};
  };

  explicit FetchBasedYouTubeAudioToText(Options options = {});
  // The settings in their Kwargs form (what from_kwargs binds).
  FetchBasedYouTubeAudioToText(const Arguments& arguments, vexo::youtube::ClientOptions platform);
  ~FetchBasedYouTubeAudioToText() override;

  // The keywords preferred_lang_ids, allow_non_preferred_lang_ids,
  // allow_auto_generated_transcripts, proxy and timeout (TypeError for others).
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<FetchBasedYouTubeAudioToText> from_kwargs(
      const vexo::Kwargs& kwargs, vexo::youtube::ClientOptions platform = {});

  std::string valid_input_hint() const override;
  std::string empty_bytes_hint() const override;

  const std::vector<std::string>& preferred_lang_ids() const { return preferred_lang_ids_; }
  bool allow_non_preferred_lang_ids() const { return allow_non_preferred_lang_ids_; }
  bool allow_auto_generated_transcripts() const { return allow_auto_generated_transcripts_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  double timeout() const { return timeout_; }
  vexo::youtube::TranscriptClient& transcript_client() const { return *transcript_client_; }
  const std::shared_ptr<vexo_core::Logger>& logger() const { return logger_; }

  // Blocking steps of one conversion (run off the event loop by _convert).
  std::vector<vexo_core::AudioTranscript> _get_transcript(const std::string& video_id,
                                                          const std::string& lang_id);
  std::string _select_best_transcript_lang_id(const std::string& video_id);
  // The video ID of a YouTube URL; MediaInputInvalidError otherwise.
  std::string _extract_video_id(const std::string& audio_source) const;
  // The library error (a MultimodalError) that stands for `error`, a failure
  // of listing or fetching.
  std::exception_ptr _translate_fetch_error(const std::exception_ptr& error,
                                            const std::string& video_id) const;

  std::vector<std::string> _validate_preferred_lang_ids(const vexo::Value& value) const;
  std::optional<std::string> _validate_proxy(const vexo::Value& value) const;
  double _validate_timeout(const vexo::Value& value) const;

 protected:
  asio::awaitable<std::vector<vexo_core::AudioTranscript>> _convert(vexo::Value audio_source,
                                                                    vexo::Kwargs options) override;

 private:
  std::vector<std::string> preferred_lang_ids_;
  bool allow_non_preferred_lang_ids_ = false;
  bool allow_auto_generated_transcripts_ = false;
  std::optional<std::string> proxy_;
  double timeout_ = detail::youtube_transcript::DEFAULT_TIMEOUT_SECONDS;
  std::unique_ptr<vexo::youtube::TranscriptClient> transcript_client_;
  std::shared_ptr<vexo_core::Logger> logger_;
};

// Older names of the same class.
using TranscriptFetchBasedYouTubeAudioToText = FetchBasedYouTubeAudioToText;
using YouTubeTranscriptAudioToText = FetchBasedYouTubeAudioToText;

// Whether `source` is an http(s) URL on a YouTube host (scheme and host
// alone; a text without "://" is read as https).
bool _is_youtube_url(std::string_view source);
// Whether `proxy` is a proxy URL this converter accepts.
bool _is_proxy_url(const vexo::Value& proxy);
// `session` with `timeout` seconds (a value _validate_timeout accepts) as the
// time limit of every request that sets none of its own.
vexo::youtube::ClientOptions _with_default_timeout(vexo::youtube::ClientOptions session,
                                                   double timeout);

}  // namespace vexo_multimodal::modality_converter
