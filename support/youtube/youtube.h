// A client for the published transcripts of video-platform videos: lists a
// video's caption tracks and fetches one as timed snippets, the way the
// platform's public web and player clients do.
//
//   vexo::youtube::TranscriptClient client({.default_timeout = std::chrono::seconds(30)});
//   vexo::youtube::TranscriptList tracks = client.list("dQw4w9WgXcQ");      // blocks
//   vexo::youtube::FetchedTranscript t = client.fetch("dQw4w9WgXcQ", {"de", "en"});
//   for (const auto& s : t.snippets) use(s.text, s.start, s.duration);
//
// One conversation per call, over one vexo::http::Client (one cookie jar):
//   1. GET <web>/watch?v=<id>; the page is HTML-unescaped before any search.
//      A consent form sets the CONSENT cookie and the page is fetched again.
//   2. The page's INNERTUBE_API_KEY (a captcha page instead: IpBlocked).
//   3. POST <web>/youtubei/v1/player?key=<key> as the configured player client.
//   4. The reply's playability status and caption tracks.
//   5. GET the track's timed-text URL (fmt=srv3 removed), parsed as XML.
// Every request sends Accept-Language: en-US (the playability reasons are
// matched in English), is size-capped and, when it sets no limit of its own,
// runs with the client's default time-out. Nothing is retried.
//
// Pitfalls guarded against: video IDs are percent-encoded into URLs; a
// timed-text URL from the player reply is followed only when it is http(s) on
// the configured web host; timed text with a DOCTYPE is refused (no DTD, no
// entities beyond XML's predefined and numeric ones); URLs with exp=xpe (they
// need a proof-of-origin token and answer an empty body) are not requested;
// the proxy, credentials included, never reaches a log or an error message.
//
// Failures: the TranscriptClientError family below (a vexo::RuntimeError
// kind). A failure raised for an HTTP status keeps the
// vexo::http::HttpStatusError as its cause(); the transport's own failures
// (vexo::http::HttpTimeoutError, HttpConnectError, ...) pass as they are.
// Malformed replies (HTML, JSON or XML) are typed failures, never raw parser
// errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors/errors.h"

namespace vexo::http {
struct Request;
struct Response;
}  // namespace vexo::http

namespace vexo::youtube {

// ---------------------------------------------------------------- errors --

// Root of the client's failures.
class TranscriptClientError : public vexo::RuntimeError {
 public:
  std::string type_name() const override { return "TranscriptClientError"; }

 protected:
  explicit TranscriptClientError(std::string message) : vexo::RuntimeError(std::move(message)) {}
};

// No transcript could be retrieved for `video_id()`; the message names the
// video's watch URL and the reason.
class CouldNotRetrieveTranscript : public TranscriptClientError {
 public:
  CouldNotRetrieveTranscript(std::string video_id, std::string_view watch_url,
                             std::string_view reason);
  const std::string& video_id() const noexcept { return video_id_; }
  std::string type_name() const override { return "CouldNotRetrieveTranscript"; }

 private:
  std::string video_id_;
};

#define VEXO_YOUTUBE_ERROR(NAME, BASE)                                             \
  class NAME : public BASE {                                                       \
   public:                                                                         \
    using BASE::BASE;                                                              \
    std::string type_name() const override { return #NAME; }                       \
  }

// A request answered a status other than 2xx (429 excepted); the
// HttpStatusError is the cause. Also a reply larger than the size cap.
VEXO_YOUTUBE_ERROR(YouTubeRequestFailed, CouldNotRetrieveTranscript);
// The platform asks to confirm that the caller is no bot.
VEXO_YOUTUBE_ERROR(RequestBlocked, CouldNotRetrieveTranscript);
// HTTP 429 on any request, or a captcha page instead of the watch page.
VEXO_YOUTUBE_ERROR(IpBlocked, RequestBlocked);
// A reply without the expected content: no API key, JSON that does not parse
// or lacks a field, a timed-text URL off the web host.
VEXO_YOUTUBE_ERROR(YouTubeDataUnparsable, CouldNotRetrieveTranscript);
// A consent form without its value, or still shown after the cookie was set.
VEXO_YOUTUBE_ERROR(FailedToCreateConsentCookie, CouldNotRetrieveTranscript);
VEXO_YOUTUBE_ERROR(VideoUnavailable, CouldNotRetrieveTranscript);
// The video is unavailable and the "ID" given was a URL.
VEXO_YOUTUBE_ERROR(InvalidVideoId, CouldNotRetrieveTranscript);
VEXO_YOUTUBE_ERROR(AgeRestricted, CouldNotRetrieveTranscript);
VEXO_YOUTUBE_ERROR(TranscriptsDisabled, CouldNotRetrieveTranscript);
VEXO_YOUTUBE_ERROR(NotTranslatable, CouldNotRetrieveTranscript);
VEXO_YOUTUBE_ERROR(TranslationLanguageNotAvailable, CouldNotRetrieveTranscript);
// The track's URL needs a proof-of-origin token; no request was made.
VEXO_YOUTUBE_ERROR(PoTokenRequired, CouldNotRetrieveTranscript);
// The timed text is not well-formed XML, holds a DOCTYPE, or has a bad
// start or dur.
VEXO_YOUTUBE_ERROR(TimedTextParseError, CouldNotRetrieveTranscript);
#undef VEXO_YOUTUBE_ERROR

// Any other playability status; `reason` is "No reason specified!" when the
// reply gave none.
class VideoUnplayable : public CouldNotRetrieveTranscript {
 public:
  VideoUnplayable(std::string video_id, std::string_view watch_url, std::string reason,
                  std::vector<std::string> sub_reasons);
  const std::string& reason() const noexcept { return reason_; }
  const std::vector<std::string>& sub_reasons() const noexcept { return sub_reasons_; }
  std::string type_name() const override { return "VideoUnplayable"; }

 private:
  std::string reason_;
  std::vector<std::string> sub_reasons_;
};

// None of the requested languages has a track.
class NoTranscriptFound : public CouldNotRetrieveTranscript {
 public:
  NoTranscriptFound(std::string video_id, std::string_view watch_url,
                    std::vector<std::string> requested, std::vector<std::string> available);
  const std::vector<std::string>& requested_language_codes() const noexcept { return requested_; }
  const std::vector<std::string>& available_language_codes() const noexcept { return available_; }
  std::string type_name() const override { return "NoTranscriptFound"; }

 private:
  std::vector<std::string> requested_;
  std::vector<std::string> available_;
};

// --------------------------------------------------------------- records --

struct TranslationLanguage {
  std::string language;       // display name, e.g. "German"
  std::string language_code;  // e.g. "de"
};

// One listed caption track.
struct Transcript {
  std::string video_id;
  std::string language;       // display name, e.g. "English (auto-generated)"
  std::string language_code;  // e.g. "en"
  bool is_generated = false;
  bool is_translatable = false;
  std::vector<TranslationLanguage> translation_languages;
  // Timed-text URL as the player reply gave it, fmt=srv3 removed; a
  // translation adds tlang.
  std::string url;
};

// A video's tracks: manually made and generated ones, each keyed by language
// code in the reply's order (a later track of the same code replaces the
// earlier one in its place).
class TranscriptList {
 public:
  TranscriptList(std::string video_id, std::string watch_url, std::vector<Transcript> manual,
                 std::vector<Transcript> generated);

  const std::string& video_id() const noexcept { return video_id_; }
  const std::vector<Transcript>& manual() const noexcept { return manual_; }
  const std::vector<Transcript>& generated() const noexcept { return generated_; }
  // Manual tracks, then generated ones.
  std::vector<Transcript> all() const;

  // The first requested code that has a track, the manual track before the
  // generated one; NoTranscriptFound when none has.
  const Transcript& find_transcript(const std::vector<std::string>& language_codes) const;
  const Transcript& find_manually_created_transcript(
      const std::vector<std::string>& language_codes) const;
  const Transcript& find_generated_transcript(const std::vector<std::string>& language_codes) const;

 private:
  const Transcript& find(const std::vector<std::string>& codes, bool manual,
                         bool generated) const;
  std::string video_id_;
  std::string watch_url_;
  std::vector<Transcript> manual_;
  std::vector<Transcript> generated_;
};

struct Snippet {
  std::string text;
  double start = 0.0;     // seconds
  double duration = 0.0;  // seconds on screen; snippets may overlap
};

struct FetchedTranscript {
  std::vector<Snippet> snippets;
  std::string video_id;
  std::string language;
  std::string language_code;
  bool is_generated = false;
};

// The snippets of a timed-text XML document: one per child element of the
// root that has text (whitespace-only text is kept), with `start` and `dur`
// (default 0) in seconds. The text is decoded by the XML parser, HTML-unescaped
// once more (double-escaped replies) and stripped of tags (`<[^>]*>`). Throws
// TimedTextParseError for `video_id`.
std::vector<Snippet> parse_timed_text(std::string_view xml, const std::string& video_id,
                                      std::string_view watch_url);

// ---------------------------------------------------------------- client --

struct ClientOptions {
  // Base URL of the platform's web host (watch pages, the player API, timed
  // text); tests point it at loopback.
  std::string web_base_url = "https://www.youtube.com";
  // The player client the API is asked as. Versions go stale: keep them
  // configurable.
  std::string player_client_name = "ANDROID";
  std::string player_client_version = "20.10.38";
  // Largest accepted reply body in bytes.
  std::size_t max_reply_bytes = std::size_t{32} << 20;
  // Proxy URL (http, https, socks4, socks4a, socks5, socks5h) for every
  // request; nullopt means none is configured (libcurl's usual proxy
  // environment variables then apply). Never logged.
  std::optional<std::string> proxy{};
  // Time limit of each request that sets none of its own; zero means none.
  std::chrono::milliseconds default_timeout{0};
};

// Blocking calls: run them off the caller's event loop (vexo_core::asyncify).
// One client may serve calls one after another; its cookie jar persists.
class TranscriptClient {
 public:
  explicit TranscriptClient(ClientOptions options = {});
  ~TranscriptClient();
  TranscriptClient(TranscriptClient&&) noexcept;
  TranscriptClient& operator=(TranscriptClient&&) noexcept;
  TranscriptClient(const TranscriptClient&) = delete;
  TranscriptClient& operator=(const TranscriptClient&) = delete;

  // The video's caption tracks (steps 1 to 4).
  TranscriptList list(std::string_view video_id);
  // The first of `language_codes` that has a track, fetched (steps 1 to 5).
  FetchedTranscript fetch(std::string_view video_id,
                          const std::vector<std::string>& language_codes = {"en"});
  // One listed (or translated) track fetched (step 5).
  FetchedTranscript fetch(const Transcript& track);
  // `track` translated into `language_code`: a generated track named after
  // the translation language. NotTranslatable when the track is not
  // translatable, TranslationLanguageNotAvailable when the code is not offered.
  Transcript translate(const Transcript& track, std::string_view language_code) const;

  // The https watch address of a video on the configured web host.
  std::string watch_url(std::string_view video_id) const;
  const ClientOptions& options() const noexcept;

  // The session's request operation: sends Accept-Language: en-US, applies
  // the size cap and, when the request sets no time-out, the default one.
  // Transport failures raise the vexo::http errors; statuses are not failures.
  vexo::http::Response request(vexo::http::Request request);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo::youtube
