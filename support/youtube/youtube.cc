/*
 * Lists and fetches a video's caption tracks from the platform's web endpoints through a blocking
 * HTTP client. A Conversation made for each call fetches the watch page, accepting the consent
 * form once if it appears, and takes the API key from it. It then posts to the player endpoint,
 * checks the playability status, and splits the caption tracks into manual and generated lists.
 * Fetching a track first checks that its URL has the same host and port as the web base, then
 * parses the timed-text XML into snippets. Failures become typed transcript errors carrying the
 * video id and watch URL.
 */
#include "support/youtube/youtube.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "support/http/http.h"
#include "support/pytext/html.h"
#include "support/pytext/pytext.h"
#include "support/regex/regex.h"

namespace vexo::youtube {
namespace {

using nlohmann::json;

// Markers are matched as substrings; kBotReason holds the typographic apostrophe U+2019, so text
// with a plain apostrophe does not match.
constexpr std::string_view kConsentMarker = "action=\"https://consent.youtube.com/s\"";
constexpr std::string_view kCaptchaMarker = "class=\"g-recaptcha\"";
constexpr std::string_view kBotReason = "Sign in to confirm you\u2019re not a bot";
constexpr std::string_view kAgeReason = "This video may be inappropriate for some users.";
constexpr std::string_view kUnavailableReason = "This video is unavailable";
constexpr std::string_view kNoReason = "No reason specified!";

// The character class keeps quotes and other punctuation out of the captured key.
const Regex& api_key_pattern() {
  static const Regex re(R"re("INNERTUBE_API_KEY":\s*"([a-zA-Z0-9_-]+)")re");
  return re;
}
// Non-greedy, so the capture stops at the first quote after value=.
const Regex& consent_value_pattern() {
  static const Regex re(R"re(name="v" value="(.*?)")re");
  return re;
}

// Joins with ", " for error messages; an empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Every replaced occurrence of `what` in `text`.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // Scanning resumes after the inserted text, so text inside `with` is never matched again;
  // "a&fmt=srv3&b" becomes "a&b".
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}

// Builds the error, chains cause onto it, then throws; callers pass std::current_exception() or a
// made exception_ptr.
template <class E, class... Args>
[[noreturn]] void raise_with_cause(std::exception_ptr cause, Args&&... args) {
  E error(std::forward<Args>(args)...);
  error.set_cause(std::move(cause));
  throw error;
}

// --- JSON navigation: a missing member or a wrong type is "unparsable" ------

const json* member(const json* object, const char* key) {
  // A null or non-object input yields null, so calls nest as member(member(x, "a"), "b") with no
  // checks between them.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// Null unless the member exists and is a string; the pointer refers into the json object and lives
// only as long as it.
const std::string* string_member(const json* object, const char* key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Display text of a name: runs[0].text, or simpleText.
const std::string* display_text(const json* name) {
  // A missing, empty or non-array runs falls back to simpleText, but a runs[0] without a string
  // text yields null without trying simpleText.
  if (const json* runs = member(name, "runs"); runs != nullptr && runs->is_array() && !runs->empty()) {
    return string_member(&(*runs)[0], "text");
  }
  return string_member(name, "simpleText");
}

// --- numbers of the timed text, read as Python's float() reads them ---------

std::optional<double> parse_seconds(std::string_view text) {
  // Surrounding space is stripped, an underscore is allowed only between two digits, and a leading
  // '+' is dropped: " 1_000.5 " reads 1000.5, while "_1" and "1__0" fail.
  std::string_view s = pytext::strip(text);
  std::string digits;
  digits.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {  // only between digits
      bool ok = i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
                std::isdigit(static_cast<unsigned char>(s[i + 1]));
      if (!ok) return std::nullopt;
      continue;
    }
    digits.push_back(c);
  }
  std::string_view d = digits;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  double value = 0.0;
  // from_chars must consume the whole text, so "1.5s" fails; it reads a leading '-' itself, which
  // is why only '+' is removed beforehand.
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return value;
}

// `<[^>]*>` removed: a '<' without a later '>' stays.
std::string strip_tags(std::string_view text) {
  // Text without '<' comes back unchanged; otherwise "a<b>c<d" gives "ac<d", since the last '<'
  // has no closing '>'.
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    pos = close + 1;
  }
  return out;
}

// Compared in fetch to keep timed-text requests on the configured web host.
struct HostPort {
  std::string host;
  int port = 0;
};

// Host and effective port of an http(s) URL without user information or
// characters that URL parsers read differently; nullopt otherwise.
std::optional<HostPort> http_host_port(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  pytext::SplitUrl split;
  try {
    split = pytext::urlsplit(url);
  } catch (const vexo::ValueError&) {
    return std::nullopt;
  }
  if (split.scheme != "http" && split.scheme != "https") return std::nullopt;
  if (split.netloc.find('@') != std::string::npos) return std::nullopt;
  std::string host = split.hostname();
  if (host.empty()) return std::nullopt;
  std::optional<int> port = split.port();
  // A port is written when the last ':' comes after any ']' of an IPv6 literal and something
  // follows it: "[::1]:8080" has one, "[::1]" and "host:" have none.
  const std::size_t bracket = split.netloc.rfind(']');
  const std::size_t colon = split.netloc.rfind(':');
  const bool port_written = colon != std::string::npos &&
                            (bracket == std::string::npos || colon > bracket) &&
                            colon + 1 < split.netloc.size();
  if (port_written && !port) return std::nullopt;  // a port that is no number
  // With no port written, https gives 443 and http gives 80.
  return HostPort{std::move(host), port.value_or(split.scheme == "https" ? 443 : 80)};
}

}  // namespace

// ---------------------------------------------------------------- errors --

CouldNotRetrieveTranscript::CouldNotRetrieveTranscript(std::string video_id,
                                                       std::string_view watch_url,
                                                       std::string_view reason)
    : TranscriptClientError("Could not retrieve a transcript for the video " +
                            std::string(watch_url) + ": " + std::string(reason)),
      video_id_(std::move(video_id)) {}

// With reason "X" and sub-reasons A and B the message ends "the video is unplayable (X; A, B)";
// with no sub-reasons it ends "(X)".
VideoUnplayable::VideoUnplayable(std::string video_id, std::string_view watch_url,
                                 std::string reason, std::vector<std::string> sub_reasons)
    : CouldNotRetrieveTranscript(
          std::move(video_id), watch_url,
          "the video is unplayable (" + reason +
              (sub_reasons.empty() ? std::string() : "; " + join(sub_reasons)) + ")"),
      reason_(std::move(reason)),
      sub_reasons_(std::move(sub_reasons)) {}

NoTranscriptFound::NoTranscriptFound(std::string video_id, std::string_view watch_url,
                                     std::vector<std::string> requested,
                                     std::vector<std::string> available)
    : CouldNotRetrieveTranscript(std::move(video_id), watch_url,
                                 "no transcript was found for any of the language codes [" +
                                     join(requested) + "]; available: [" + join(available) + "]"),
      requested_(std::move(requested)),
      available_(std::move(available)) {}

// --------------------------------------------------------------- records --

TranscriptList::TranscriptList(std::string video_id, std::string watch_url,
                               std::vector<Transcript> manual, std::vector<Transcript> generated)
    : video_id_(std::move(video_id)),
      watch_url_(std::move(watch_url)),
      manual_(std::move(manual)),
      generated_(std::move(generated)) {}

// Manual tracks first, then generated ones, each in list order.
std::vector<Transcript> TranscriptList::all() const {
  std::vector<Transcript> out = manual_;
  out.insert(out.end(), generated_.begin(), generated_.end());
  return out;
}

// Codes are tried in the caller's order, and for each code a manual track comes before a generated
// one when both kinds are allowed. With codes {de, en}, a generated de and a manual en, the
// generated de is returned. When nothing matches, NoTranscriptFound lists every available code.
const Transcript& TranscriptList::find(const std::vector<std::string>& codes, bool manual,
                                       bool generated) const {
  auto lookup = [](const std::vector<Transcript>& tracks, const std::string& code) {
    return std::find_if(tracks.begin(), tracks.end(),
                        [&](const Transcript& t) { return t.language_code == code; });
  };
  for (const auto& code : codes) {
    if (manual) {
      if (auto it = lookup(manual_, code); it != manual_.end()) return *it;
    }
    if (generated) {
      if (auto it = lookup(generated_, code); it != generated_.end()) return *it;
    }
  }
  std::vector<std::string> available;
  for (const auto& t : all()) available.push_back(t.language_code);
  throw NoTranscriptFound(video_id_, watch_url_, codes, std::move(available));
}

const Transcript& TranscriptList::find_transcript(const std::vector<std::string>& codes) const {
  return find(codes, true, true);
}
const Transcript& TranscriptList::find_manually_created_transcript(
    const std::vector<std::string>& codes) const {
  return find(codes, true, false);
}
const Transcript& TranscriptList::find_generated_transcript(
    const std::vector<std::string>& codes) const {
  return find(codes, false, true);
}

std::vector<Snippet> parse_timed_text(std::string_view xml, const std::string& video_id,
                                      std::string_view watch_url) {
  // fail builds the error without throwing it, so each call site reads throw fail(...).
  auto fail = [&](std::string_view why) -> TimedTextParseError {
    return TimedTextParseError(video_id, watch_url,
                               "the timed text could not be parsed (" + std::string(why) + ")");
  };
  pugi::xml_document doc;
  // parse_ws_pcdata keeps whitespace-only text nodes, and parse_doctype keeps a DOCTYPE as a node
  // so the loop below can find and refuse it.
  const unsigned flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), flags, pugi::encoding_utf8);
  if (!parsed) throw fail(parsed.description());
  // Only top-level nodes are scanned, which is where XML allows a document type declaration.
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) throw fail("a document type declaration is not accepted");
  }
  pugi::xml_node root = doc.document_element();
  if (!root) throw fail("no root element");

  std::vector<Snippet> snippets;
  // Only the root's direct child elements count, and an element with no own text, such as an empty
  // <text/>, yields no snippet.
  for (pugi::xml_node element = root.first_child(); element; element = element.next_sibling()) {
    if (element.type() != pugi::node_element) continue;
    // The element's own text: the character data before its first child element.
    std::string text;
    bool has_text = false;
    for (pugi::xml_node part = element.first_child(); part; part = part.next_sibling()) {
      // Text after a nested child element is not part of the element's own text.
      if (part.type() == pugi::node_element) break;
      if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
        text += part.value();
        // Whitespace-only data counts as text because of parse_ws_pcdata; only empty data leaves
        // has_text false.
        has_text = has_text || *part.value() != '\0';
      }
    }
    if (!has_text) continue;
    pugi::xml_attribute start_attr = element.attribute("start");
    if (!start_attr) throw fail("an element has no start");
    std::optional<double> start = parse_seconds(start_attr.value());
    // A missing dur reads as 0.0, but a dur that does not parse fails the whole document.
    std::optional<double> duration = 0.0;
    if (pugi::xml_attribute dur_attr = element.attribute("dur")) duration = parse_seconds(dur_attr.value());
    if (!start || !duration) throw fail("a start or dur is not a number");
    // Entities are unescaped before tags are stripped, so "&lt;i&gt;hi" becomes "<i>hi" and then
    // "hi".
    snippets.push_back({strip_tags(pytext::html_unescape(text)), *start, *duration});
  }
  return snippets;
}

// ---------------------------------------------------------------- client --

struct TranscriptClient::Impl {
  ClientOptions options;
  vexo::http::Client http;
  std::string base;  // web_base_url without a trailing '/'
  // Null when base is not an acceptable http(s) URL; then every fetch fails its host check.
  std::optional<HostPort> web_host;

  explicit Impl(ClientOptions o)
      : options(std::move(o)),
        http(vexo::http::ClientOptions{.proxy = options.proxy, .cookies = true}),
        base(options.web_base_url) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    web_host = http_host_port(base);
  }

  std::string watch_url(std::string_view video_id) const {
    // The id is URL-encoded, so an id holding '&' or '#' cannot add query parts.
    return base + "/watch?v=" + vexo::http::url_encode(video_id);
  }

  // Fills what the caller left out: Accept-Language en-US unless a header of that name exists in
  // any case, the default timeout when none is positive, and the reply cap when none is set or the
  // caller's is larger. A request can lower the cap but never raise it.
  vexo::http::Response request(vexo::http::Request request) {
    bool has_language = std::any_of(request.headers.begin(), request.headers.end(),
                                    [](const auto& h) {
                                      return pytext::ascii_lower(h.first) == "accept-language";
                                    });
    if (!has_language) request.headers.emplace_back("Accept-Language", "en-US");
    if (request.timeout.count() <= 0) request.timeout = options.default_timeout;
    if (request.max_body_size == 0 || request.max_body_size > options.max_reply_bytes) {
      request.max_body_size = options.max_reply_bytes;
    }
    return http.perform_blocking(request);
  }
};

TranscriptClient::TranscriptClient(ClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// The destructor and moves are defaulted here, where Impl is complete, as unique_ptr to an
// incomplete type requires.
TranscriptClient::~TranscriptClient() = default;
TranscriptClient::TranscriptClient(TranscriptClient&&) noexcept = default;
TranscriptClient& TranscriptClient::operator=(TranscriptClient&&) noexcept = default;

const ClientOptions& TranscriptClient::options() const noexcept { return impl_->options; }

std::string TranscriptClient::watch_url(std::string_view video_id) const {
  return impl_->watch_url(video_id);
}

vexo::http::Response TranscriptClient::request(vexo::http::Request request) {
  return impl_->request(std::move(request));
}

namespace {

// One conversation about one video.
class Conversation {
 public:
  // watch_url_ is built from video_id_ after the move into it, which relies on the declaration
  // order client_, video_id_, watch_url_.
  Conversation(TranscriptClient::Impl& client, std::string video_id)
      : client_(client), video_id_(std::move(video_id)), watch_url_(client.watch_url(video_id_)) {}

  const std::string& watch_url() const { return watch_url_; }

  // Throws E with this conversation's id and watch URL ahead of the given arguments.
  template <class E, class... Args>
  [[noreturn]] void raise(Args&&... args) const {
    throw E(video_id_, watch_url_, std::forward<Args>(args)...);
  }

  // The reply's body after the status checks.
  std::string send(vexo::http::Request request) {
    vexo::http::Response response;
    try {
      response = client_.request(std::move(request));
    } catch (const vexo::http::HttpTooLargeError&) {
      raise_with_cause<YouTubeRequestFailed>(std::current_exception(), video_id_, watch_url_,
                                             "a reply exceeds the size limit");
    }
    // 429 is checked before the general range, so rate limiting surfaces as IpBlocked rather than
    // a plain request failure.
    if (response.status == 429) {
      raise_with_cause<IpBlocked>(std::make_exception_ptr(vexo::http::HttpStatusError(429)),
                                  video_id_, watch_url_,
                                  "the platform is blocking requests from this IP address");
    }
    if (response.status < 200 || response.status > 299) {
      raise_with_cause<YouTubeRequestFailed>(
          std::make_exception_ptr(vexo::http::HttpStatusError(response.status)), video_id_,
          watch_url_, "the request failed with HTTP status " + std::to_string(response.status));
    }
    return std::move(response.body);
  }

  std::string fetch_html() {
    vexo::http::Request get{.url = watch_url_, .follow_redirects = true};
    // The whole page is unescaped, so the markers and patterns match unescaped text.
    return pytext::html_unescape(send(std::move(get)));
  }

  // One consent attempt only: if the form is still shown after the cookie is set, this throws
  // instead of looping.
  std::string fetch_video_html() {
    std::string html = fetch_html();
    if (html.find(kConsentMarker) != std::string::npos) {
      create_consent_cookie(html);
      html = fetch_html();
      if (html.find(kConsentMarker) != std::string::npos) {
        raise<FailedToCreateConsentCookie>("the consent page is still shown");
      }
    }
    return html;
  }

  void create_consent_cookie(const std::string& html) {
    std::optional<Match> match = consent_value_pattern().search(html);
    if (!match) raise<FailedToCreateConsentCookie>("the consent form has no value");
    std::string host = client_.web_host ? client_.web_host->host : "www.youtube.com";
    vexo::http::Cookie cookie{.name = "CONSENT", .value = "YES+" + std::string(match->group(1))};
    if (host.starts_with("www.")) {
      cookie.domain = host.substr(3);  // ".youtube.com"
      cookie.include_subdomains = true;
    } else {
      cookie.domain = host;
    }
    client_.http.add_cookie(cookie);
  }

  // With no key, a captcha page means blocking and any other page is unparsable data; both paths
  // throw.
  std::string api_key(const std::string& html) const {
    if (std::optional<Match> match = api_key_pattern().search(html)) return std::string(match->group(1));
    if (html.find(kCaptchaMarker) != std::string::npos) {
      raise<IpBlocked>("the platform answered with a captcha page");
    }
    raise<YouTubeDataUnparsable>("the watch page holds no API key");
  }

  json player_data(const std::string& key) {
    json body = {{"context",
                  {{"client",
                    {{"clientName", client_.options.player_client_name},
                     {"clientVersion", client_.options.player_client_version}}}}},
                 {"videoId", video_id_}};
    vexo::http::Request post{
        .method = "POST",
        .url = client_.base + "/youtubei/v1/player?key=" + vexo::http::url_encode(key),
        .headers = {{"Content-Type", "application/json"}},
        .body = body.dump(-1, ' ', false, json::error_handler_t::replace)};
    std::string reply = send(std::move(post));
    // Parsed without exceptions; a parse failure or a reply that is not an object becomes
    // YouTubeDataUnparsable.
    json data = json::parse(reply, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded() || !data.is_object()) {
      raise<YouTubeDataUnparsable>("the player reply is not a JSON object");
    }
    return data;
  }

  // A missing status object, or a missing or null status, counts as playable; only a present
  // status other than OK throws. Checks run from the most specific reason down to the generic
  // VideoUnplayable.
  void assert_playability(const json& data) const {
    const json* status_data = member(&data, "playabilityStatus");
    if (status_data == nullptr) return;
    if (!status_data->is_object()) raise<YouTubeDataUnparsable>("the playability status is malformed");
    const json* status_value = member(status_data, "status");
    if (status_value == nullptr || status_value->is_null()) return;
    if (!status_value->is_string()) raise<YouTubeDataUnparsable>("the playability status is malformed");
    const std::string& status = status_value->get_ref<const std::string&>();
    if (status == "OK") return;
    const std::string* reason = string_member(status_data, "reason");
    // Reasons are compared as exact strings; any other LOGIN_REQUIRED reason falls through to
    // VideoUnplayable.
    if (status == "LOGIN_REQUIRED" && reason != nullptr) {
      if (*reason == kBotReason) raise<RequestBlocked>("the platform asks to confirm that this is no bot");
      if (*reason == kAgeReason) raise<AgeRestricted>("the video is age-restricted");
    }
    if (status == "ERROR" && reason != nullptr && *reason == kUnavailableReason) {
      // An unavailable video whose id looks like a URL is reported as an invalid id instead.
      if (video_id_.starts_with("http://") || video_id_.starts_with("https://")) {
        raise<InvalidVideoId>("a URL was given instead of a video ID");
      }
      raise<VideoUnavailable>("the video is no longer available");
    }
    std::vector<std::string> sub_reasons;
    // The nested member calls yield null at the first missing step, so an absent error screen
    // leaves sub_reasons empty.
    const json* runs = member(
        member(member(member(status_data, "errorScreen"), "playerErrorMessageRenderer"), "subreason"),
        "runs");
    if (runs != nullptr && runs->is_array()) {
      for (const auto& run : *runs) {
        if (const std::string* text = string_member(&run, "text")) sub_reasons.push_back(*text);
      }
    }
    throw VideoUnplayable(video_id_, watch_url_, reason != nullptr ? *reason : std::string(kNoReason),
                          std::move(sub_reasons));
  }

  TranscriptList build_list(const json& data) const {
    const json* renderer = member(member(&data, "captions"), "playerCaptionsTracklistRenderer");
    const json* tracks = member(renderer, "captionTracks");
    // A missing or empty track list means captions are off; a present value that is not an array
    // is malformed data.
    if (tracks == nullptr || (tracks->is_array() && tracks->empty())) {
      raise<TranscriptsDisabled>("subtitles are disabled for this video");
    }
    if (!tracks->is_array()) raise<YouTubeDataUnparsable>("the caption tracks are malformed");

    std::vector<TranslationLanguage> translations;
    // Translation languages are optional, but each entry present needs both a code and a display
    // name, or the whole list fails.
    if (const json* offered = member(renderer, "translationLanguages"); offered != nullptr) {
      if (!offered->is_array()) raise<YouTubeDataUnparsable>("the translation languages are malformed");
      for (const auto& entry : *offered) {
        const std::string* code = string_member(&entry, "languageCode");
        const std::string* name = display_text(member(&entry, "languageName"));
        if (code == nullptr || name == nullptr) {
          raise<YouTubeDataUnparsable>("a translation language is malformed");
        }
        translations.push_back({*name, *code});
      }
    }

    std::vector<Transcript> manual, generated;
    // find therefore sees at most one track per language code in each list.
    auto put = [](std::vector<Transcript>& into, Transcript t) {
      auto it = std::find_if(into.begin(), into.end(), [&](const Transcript& old) {
        return old.language_code == t.language_code;
      });
      if (it != into.end()) {
        *it = std::move(t);  // a later track of the same code replaces it in its place
      } else {
        into.push_back(std::move(t));
      }
    };
    for (const auto& track : *tracks) {
      const std::string* url = string_member(&track, "baseUrl");
      const std::string* code = string_member(&track, "languageCode");
      const std::string* name = display_text(member(&track, "name"));
      if (url == nullptr || code == nullptr || name == nullptr) {
        raise<YouTubeDataUnparsable>("a caption track is malformed");
      }
      const json* translatable = member(&track, "isTranslatable");
      const json* kind = member(&track, "kind");
      // kind "asr" marks a generated track; isTranslatable must be the JSON boolean true, so the
      // string "true" counts as false. Only translatable tracks carry the translation list, and
      // "&fmt=srv3" is removed from the URL wherever it appears.
      Transcript t{.video_id = video_id_,
                   .language = *name,
                   .language_code = *code,
                   .is_generated = kind != nullptr && kind->is_string() && *kind == "asr",
                   .is_translatable = translatable != nullptr && translatable->is_boolean() &&
                                      translatable->get<bool>(),
                   .translation_languages = {},
                   .url = replace_all(*url, "&fmt=srv3", "")};
      if (t.is_translatable) t.translation_languages = translations;
      put(t.is_generated ? generated : manual, std::move(t));
    }
    return TranscriptList(video_id_, watch_url_, std::move(manual), std::move(generated));
  }

  // The order is fixed: the page gives the key, the player request needs the key, and playability
  // is checked before the caption data is read.
  TranscriptList list() {
    std::string html = fetch_video_html();
    std::string key = api_key(html);
    json data = player_data(key);
    assert_playability(data);
    return build_list(data);
  }

  FetchedTranscript fetch(const Transcript& track) {
    // A URL holding &exp=xpe needs a token this client does not supply, so it is refused before
    // any request.
    if (track.url.find("&exp=xpe") != std::string::npos) {
      raise<PoTokenRequired>("the timed text needs a proof-of-origin token");
    }
    std::optional<HostPort> target = http_host_port(track.url);
    const std::optional<HostPort>& web = client_.web_host;
    if (!target || !web || target->host != web->host || target->port != web->port) {
      raise<YouTubeDataUnparsable>("the timed-text URL is not on the web host");
    }
    vexo::http::Request get{.url = track.url};
    std::string xml = send(std::move(get));
    // A parse failure throws TimedTextParseError before any record is built.
    return FetchedTranscript{.snippets = parse_timed_text(xml, video_id_, watch_url_),
                             .video_id = video_id_,
                             .language = track.language,
                             .language_code = track.language_code,
                             .is_generated = track.is_generated};
  }

 private:
  // Each Conversation is a temporary inside one client call, so this reference never outlives the
  // client.
  TranscriptClient::Impl& client_;
  std::string video_id_;
  std::string watch_url_;
};

}  // namespace

// Each call makes a fresh Conversation, while cookies persist in the shared http client between
// calls.
TranscriptList TranscriptClient::list(std::string_view video_id) {
  return Conversation(*impl_, std::string(video_id)).list();
}

FetchedTranscript TranscriptClient::fetch(std::string_view video_id,
                                          const std::vector<std::string>& language_codes) {
  // Lists every track, then picks one by the codes in preference order; listing and fetching run
  // in separate conversations.
  TranscriptList tracks = list(video_id);
  return fetch(tracks.find_transcript(language_codes));
}

FetchedTranscript TranscriptClient::fetch(const Transcript& track) {
  return Conversation(*impl_, track.video_id).fetch(track);
}

// Builds a track record without any request: the code must be in the source track's translation
// list, and the URL is the source URL with &tlang=<code> appended. The result is marked generated
// and not translatable, so translating it again throws NotTranslatable.
Transcript TranscriptClient::translate(const Transcript& track, std::string_view language_code) const {
  const std::string url = watch_url(track.video_id);
  if (!track.is_translatable) {
    throw NotTranslatable(track.video_id, url, "the requested language is not translatable");
  }
  auto it = std::find_if(track.translation_languages.begin(), track.translation_languages.end(),
                         [&](const TranslationLanguage& l) { return l.language_code == language_code; });
  if (it == track.translation_languages.end()) {
    throw TranslationLanguageNotAvailable(track.video_id, url,
                                          "the requested translation language is not available");
  }
  return Transcript{.video_id = track.video_id,
                    .language = it->language,
                    .language_code = it->language_code,
                    .is_generated = true,
                    .is_translatable = false,
                    .translation_languages = {},
                    .url = track.url + "&tlang=" + vexo::http::url_encode(language_code)};
}

}  // namespace vexo::youtube
