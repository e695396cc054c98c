/*
 * Resolves a media source into a MediaBinary: the bytes plus, for external sources, a file name.
 * Sources can be raw bytes, strict base64 text, a local path, an HTTP(S) URL, an S3 URI or a
 * Google Drive URL or file id. Bytes are admitted only when their libmagic-detected MIME type
 * starts with an entry of the allow list. get_media_binary validates the value, tries the inline
 * step (bytes or base64), then the external sources, and otherwise raises errors that carry
 * diagnostics. A detected type outside the allow list raises MediaInputUnsupportedError, except
 * for a generic byte stream or text, which fall through to the next step. Helpers to deduplicate
 * and join strings close the file.
 */
#include "vexo_multimodal/utils/media_utils.h"

#include <magic.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/gdrive_utils.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/s3_utils.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::utils {
namespace {

namespace exc = vexo_multimodal::exceptions;

const std::shared_ptr<vexo_core::Logger>& logger() {
  // The function-local static is created once, on the first call, and shared after that.
  static const auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.media_utils");
  return log;
}

// libmagic in MIME-type mode, one handle per thread (a handle is not safe to
// share between threads).
class Magic {
 public:
  // MAGIC_MIME_TYPE makes libmagic answer with the bare type and no charset. If the default
  // database fails to load, the handle is closed and set to null, so the error shows up later in
  // mime_type instead of here.
  Magic() : cookie_(magic_open(MAGIC_MIME_TYPE)) {
    if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
      magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  ~Magic() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }
  Magic(const Magic&) = delete;
  Magic& operator=(const Magic&) = delete;

  // Throws std::runtime_error when libmagic is unavailable or fails.
  std::string mime_type(const vexo::Bytes& data) {
    // Callers in this file catch this exception: is_valid_binary_data then returns false, and
    // _raise_if_unsupported_mime_type treats the type as unidentified.
    if (cookie_ == nullptr) throw std::runtime_error("libmagic could not be opened");
    const char* type = magic_buffer(cookie_, data.data.data(), data.size());
    if (type == nullptr) {
      const char* why = magic_error(cookie_);
      throw std::runtime_error(why ? why : "libmagic could not read the buffer");
    }
    // The text is copied into a std::string because the returned pointer belongs to the libmagic
    // handle and is reused by its next call.
    return type;
  }

 private:
  magic_t cookie_;
};

std::string sniff(const vexo::Bytes& data) {
  // thread_local gives each thread its own handle, built and loaded on that thread's first sniff.
  thread_local Magic magic;
  return magic.mime_type(data);
}

std::vector<std::string> effective_allow_list(const MimeAllowList& allowed) {
  // A list that is set replaces the defaults entirely; an empty list admits nothing.
  if (allowed) return *allowed;
  return {std::begin(DEFAULT_ALLOWED_MIME_PREFIXES), std::end(DEFAULT_ALLOWED_MIME_PREFIXES)};
}

bool admitted(std::string_view mime_type, const std::vector<std::string>& allow_list) {
  for (const auto& entry : allow_list) {
    // The match is by prefix, so the entry "image/" admits "image/png".
    if (mime_type.starts_with(entry)) return true;
  }
  return false;
}

std::string list_repr(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // Each item is quoted by repr_str, giving a list like ['image/', 'video/'] in the error text.
    out += vexo::pytext::repr_str(items[i]);
  }
  return out + "]";
}

// Decoding table of the standard alphabet: 0-63, or -1.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> t{};
  // -1 marks every byte outside the alphabet, '=' included, so padding has to be handled apart
  // from this table.
  for (auto& v : t) v = -1;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}();

std::string source_hint(const vexo::Value& source) {
  // Bytes are summarised by describe_source and never printed.
  if (source.is_bytes()) return describe_source(source.as_bytes());
  if (const std::string* text = source.if_string()) {
    // The text is cut to MAX_SOURCE_HINT_LENGTH before redaction, and the redacted text is kept
    // within the same limit.
    return redact_text(vexo::pytext::cut(*text, MAX_SOURCE_HINT_LENGTH),
                       {.limit = MAX_SOURCE_HINT_LENGTH});
  }
  return "<" + source.type_name() + ">";
}

// The last component of a URL's path once trailing "/" are removed.
std::string url_file_name(const vexo::pytext::SplitUrl& url) {
  // For the path "/dir/clip.mp4/" this gives "clip.mp4"; for "/" it gives an empty name.
  std::string_view path = vexo::pytext::rstrip_chars(url.path, "/");
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The last component of a local path once trailing "/" and "\" are removed.
std::string path_file_name(std::string_view source) {
  // Trailing separators of both kinds are stripped first, so "dir/a.png/" gives "a.png".
  std::string_view path = vexo::pytext::rstrip_chars(source, "/\\");
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

vexo::Kwargs context(const char* stage, const char* source_kind) {
  // The modality is "unknown" because resolution happens before any type has been detected.
  return {{"operation", "resolve_media_input"},
          {"stage", stage},
          {"modality", "unknown"},
          {"source_kind", source_kind}};
}

// The resolver's own invalid-input error, raised from `cause`.
template <class Cause>
[[noreturn]] void raise_invalid(const char* valid_input, const Cause& cause, vexo::Kwargs ctx) {
  exc::MediaInputInvalidError error({.valid_input = valid_input,
                                     .debug_info = exc::exception_debug_info(cause, ctx)});
  // The cause becomes the raised error's chained origin, and its details also feed the error's
  // debug_info.
  vexo_core::raise_from(std::move(error), std::make_exception_ptr(cause));
}

// The inline step, moving admitted bytes out of `source`.
std::optional<MediaBinary> inline_media(vexo::Value& source, const MimeAllowList& allowed) {
  // For bytes: admitted bytes are moved out; a disallowed detected type throws; anything else
  // returns nullopt.
  if (source.is_bytes()) {
    if (is_valid_binary_data(source.as_bytes(), allowed)) {
      logger()->debug("Media source is valid binary data");
      // `source` is the caller's own copy: take its bytes instead of copying them.
      vexo::Bytes data = std::move(const_cast<vexo::Bytes&>(source.as_bytes()));
      return MediaBinary{std::move(data), std::nullopt};
    }
    // This throws only for a detected type that is neither text nor a generic byte stream;
    // otherwise control falls through to nullopt.
    _raise_if_unsupported_mime_type(source.as_bytes(), allowed);
    return std::nullopt;
  }
  if (const std::string* text = source.if_string()) {
    // Text that is not strict base64 returns nullopt, so the caller can try it as a path or URL
    // next.
    std::optional<vexo::Bytes> decoded = strict_base64_decode(*text);
    if (!decoded) return std::nullopt;
    if (is_valid_binary_data(*decoded, allowed)) {
      logger()->debug("Media source is a valid base64 encoded media string");
      return MediaBinary{std::move(*decoded), std::nullopt};
    }
    // Decoded bytes of a text or generic type do not throw; a short path such as "abcd" is valid
    // base64 and continues to external resolution this way.
    _raise_if_unsupported_mime_type(*decoded, allowed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<vexo::Bytes> strict_base64_decode(std::string_view text) {
  // Whitespace and missing padding are not tolerated: "QQ" is rejected while "QQ==" is accepted.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // One or two trailing '=' count as padding; an '=' any earlier fails the table lookup with -1.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t body = text.size() - padding;
  std::string out;
  // Room is reserved for every group as if full; the buffer is trimmed at the end to the bytes
  // actually written.
  out.resize(text.size() / 4 * 3);
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // body excludes the padding, so this loop stops at the start of the last group whenever that
  // group is padded.
  for (; i + 4 <= body; i += 4) {
    const int a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]], c = kBase64Values[in[i + 2]],
              d = kBase64Values[in[i + 3]];
    // Any -1 sets the sign bit of the OR, which rejects the whole text.
    if ((a | b | c | d) < 0) return std::nullopt;
    // Four 6-bit values form a 24-bit number that is split into three bytes, high byte first.
    const unsigned v = static_cast<unsigned>(a) << 18 | b << 12 | c << 6 | d;
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  if (padding > 0) {  // the last group: two or three data characters
    const int a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]];
    // With two '=' only two characters carry data, so c counts as 0; with one '=' the third
    // character is decoded.
    const int c = padding == 1 ? kBase64Values[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    // For "QQ==": a = b = 16, so v = 0x400000 | 0x10000 = 0x410000, and one byte, 0x41, is
    // written.
    const unsigned v = static_cast<unsigned>(a) << 18 | b << 12 | c << 6;
    *o++ = static_cast<char>(v >> 16);
    if (padding == 1) *o++ = static_cast<char>(v >> 8);
  }
  // The buffer is trimmed to what was written; "QQ==" reserved 3 bytes and keeps 1.
  out.resize(static_cast<std::size_t>(o - out.data()));
  return vexo::Bytes(std::move(out));
}

bool is_valid_binary_data(const vexo::Bytes& media_binary_data, const MimeAllowList& allowed_mime_types) {
  try {
    // Every failure, a libmagic error included, is caught below and turns into false.
    const std::string mime_type = sniff(media_binary_data);
    const std::vector<std::string> allow_list = effective_allow_list(allowed_mime_types);
    if (admitted(mime_type, allow_list)) return true;
    // This is thrown only so the handler below logs the detected type together with the allow
    // list.
    throw vexo_core::ValueError("Invalid file type. Detected MIME type: " + mime_type +
                                ". Allowed: " + list_repr(allow_list));
  } catch (const std::exception& e) {
    logger()->debug("The provided binary data is not a valid media file with error: %s", e.what());
    return false;
  }
}

std::optional<vexo::Bytes> get_media_from_base64(std::string_view media_source,
                                                 const MimeAllowList& allowed_mime_types) {
  try {
    logger()->debug("Attempting to decode base64 encoded media string");
    std::optional<vexo::Bytes> decoded = strict_base64_decode(media_source);
    if (!decoded) throw vexo_core::ValueError("Invalid base64-encoded string");
    // Decoded bytes that are not admitted fall through to nullopt; unlike inline_media, this never
    // raises an unsupported-type error.
    if (is_valid_binary_data(*decoded, allowed_mime_types)) return decoded;
  } catch (const std::exception& e) {
    logger()->debug("The provided source is not a valid base64 encoded media string with error: %s",
                    e.what());
  }
  return std::nullopt;
}

void _raise_if_unsupported_mime_type(const vexo::Bytes& media_binary,
                                     const MimeAllowList& allowed_mime_types) {
  std::string mime_type;
  try {
    std::string raw = sniff(media_binary);
    // Anything after ';' is removed, then the type is trimmed and lower-cased before being
    // compared.
    mime_type = vexo::pytext::lower(vexo::pytext::strip(std::string_view(raw).substr(0, raw.find(';'))));
  } catch (const std::exception&) {
    // A detection failure is treated as an unidentified type, which raises nothing.
    return;  // an unidentified type
  }
  // A generic byte stream and any text type pass silently, leaving the caller to try other
  // readings or raise its own error.
  if (mime_type == "application/octet-stream" || mime_type.starts_with("text/")) return;
  std::vector<std::string> allow_list = effective_allow_list(allowed_mime_types);
  if (admitted(mime_type, allow_list)) return;
  // The error carries the normalised detected type and the allow list in effect, defaults
  // included.
  throw exc::MediaInputUnsupportedError(
      {.mime_type = mime_type, .supported_mime_types = std::move(allow_list)});
}

std::optional<MediaBinary> _get_media_from_binary_or_base64(const vexo::Value& media_source,
                                                           const MimeAllowList& allowed_mime_types) {
  // inline_media may move bytes out of its argument, so it is given a copy and never the caller's
  // value.
  vexo::Value copy = media_source;
  return inline_media(copy, allowed_mime_types);
}

asio::awaitable<std::optional<MediaBinary>> _get_media_from_external_source(
    vexo::Value media_source, MimeAllowList allowed_mime_types) {
  const std::string* text = media_source.if_string();
  // Only a string can name an external source.
  if (text == nullptr) co_return std::nullopt;
  const std::string& source = *text;

  vexo::pytext::SplitUrl url;
  std::exception_ptr split_failure;
  try {
    url = vexo::pytext::urlsplit(source);
  } catch (const std::exception&) {
    split_failure = std::current_exception();
  }
  if (split_failure) {
    exc::MediaInputInvalidError error(
        {.valid_input = "Provide a valid media path or URL.",
         .debug_info = exc::exception_debug_info(split_failure, context("validate", "string"))});
    // The error is raised outside the handler, chained to the saved failure of urlsplit.
    vexo_core::raise_from(std::move(error), split_failure);
  }
  const std::string host = url.hostname();
  const bool web = url.scheme == "http" || url.scheme == "https";

  std::optional<vexo::Bytes> data;
  std::string label;
  std::string filename;
  // The order of checks: the s3 scheme, then the Drive host over HTTP(S), then any other web URL,
  // and otherwise a local path.
  if (url.scheme == "s3") {
    data = get_file_from_s3(media_source);
    label = "S3 URI";
    filename = url_file_name(url);
  } else if (web && host == gdrive_settings().drive_host) {
    data = get_file_from_gdrive(media_source);
    label = "Google Drive URL";
    filename = url_file_name(url);
  } else if (web) {
    label = "URL";
    filename = url_file_name(url);
    std::exception_ptr denied;
    try {
      data = co_await get_file_from_url(media_source);
    } catch (const exc::MediaSourceAccessDeniedError&) {
      denied = std::current_exception();
    }
    if (denied) {
      // A denied download from an S3 host: the process's S3 credentials may do.
      if (!is_s3_domain_host(host)) std::rethrow_exception(denied);
      std::optional<vexo::Bytes> retry = get_file_from_s3(media_source);
      // If S3 returns nothing or empty data, the original denial is raised again.
      if (!retry || retry->empty()) std::rethrow_exception(denied);
      data = std::move(retry);
      label = "S3 URL";
    }
  } else {
    label = "file path";
    filename = path_file_name(source);
    data = get_file_from_file_path(media_source);
    // An unreadable or empty path is retried as a Drive file id; the file name taken from the path
    // is kept.
    if (!data || data->empty()) {
      data = get_file_from_gdrive(media_source);
      label = "Google Drive file ID";
    }
  }

  // Nothing was loaded, so the caller raises its own error.
  if (!data || data->empty()) co_return std::nullopt;
  if (is_valid_binary_data(*data, allowed_mime_types)) {
    logger()->debug("Media source is a valid %s: %s", label,
                    redact_text(source, {.limit = MAX_SOURCE_HINT_LENGTH}));
    co_return MediaBinary{std::move(*data), std::move(filename)};
  }
  // The same rule as the inline step: only a disallowed type that is neither text nor a generic
  // byte stream throws.
  _raise_if_unsupported_mime_type(*data, allowed_mime_types);
  co_return std::nullopt;
}

asio::awaitable<MediaBinary> get_media_binary(vexo::Value media_source, MimeAllowList allowed_mime_types) {
  // A path object is handled as its string form.
  if (auto path = media_source.object_as<std::filesystem::path>()) {
    media_source = vexo::Value(path->string());
  }
  // The hint is computed once and used in both log lines.
  const std::string hint = source_hint(media_source);
  logger()->debug("Getting media binary data from source: %s", hint);

  if (!media_source.is_string() && !media_source.is_bytes()) {
    raise_invalid("Provide media bytes, base64 data, a local path, an HTTP URL, an S3 URI, or a Google "
                  "Drive URL.",
                  vexo_core::TypeError("Media source must be str or bytes, got " +
                                       media_source.type_name() + "."),
                  context("validate", "other"));
  }
  // Whitespace-only text is rejected here; otherwise "" would pass as valid base64 that decodes to
  // empty bytes.
  if (media_source.is_string() && vexo::pytext::is_blank(media_source.as_string())) {
    raise_invalid("Provide a non-empty media source.",
                  vexo_core::ValueError("Media source cannot be empty."), context("validate", "string"));
  }

  // The inline step runs first, so a string that is valid base64 and admitted never reaches path
  // or URL resolution.
  if (std::optional<MediaBinary> inline_result = inline_media(media_source, allowed_mime_types)) {
    co_return std::move(*inline_result);
  }
  // Bytes are never tried as an external source: bytes that were not admitted fail at the "sniff"
  // stage.
  if (media_source.is_bytes()) {
    logger()->debug("Failed to get media binary data from raw bytes source");
    vexo::Kwargs ctx = context("sniff", "bytes");
    // The diagnostics record how many bytes there were, never their content.
    ctx.set("size_bytes", static_cast<std::int64_t>(media_source.as_bytes().size()));
    raise_invalid("Provide bytes from a supported media file.",
                  vexo_core::ValueError("The byte source is not a recognized supported media format."),
                  std::move(ctx));
  }

  std::optional<MediaBinary> external =
      co_await _get_media_from_external_source(media_source, allowed_mime_types);
  if (external) co_return std::move(*external);

  logger()->debug("Failed to get media binary data from source: %s", hint);
  const std::string& source = media_source.as_string();
  // A string that looks like a missing path gets a not-found error that names only its last
  // component.
  if (looks_like_missing_path(source)) {
    vexo::Kwargs info = context("source_read", "string");
    info.set("input_kind", "path");
    throw exc::MediaSourceNotFoundError(
        {.source_path = path_file_name(vexo::pytext::strip(source)), .debug_info = std::move(info)});
  }
  raise_invalid("Provide a readable path, HTTP URL, S3 URI, Google Drive URL, base64 string, or media "
                "bytes.",
                vexo_core::ValueError("No source resolver could load supported media bytes."),
                context("source_read", "string"));
}

std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  // The set holds views into the input strings, which stay alive for the whole call.
  std::unordered_set<std::string_view> seen;
  for (const auto& text : texts) {
    std::string_view stripped = vexo::pytext::strip(text);
    // Duplicates are compared after stripping, so {" a", "a ", ""} gives {"a"}.
    if (stripped.empty() || !seen.insert(stripped).second) continue;
    out.emplace_back(stripped);
  }
  return out;
}

std::string combine_strings(const std::vector<std::optional<std::string>>& texts) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    // Null, empty and blank items are skipped, and the rest are joined with '\n'; {"a ", null, "
    // ", "b"} gives "a\nb".
    if (!text || text->empty()) continue;
    std::string_view stripped = vexo::pytext::strip(*text);
    if (stripped.empty()) continue;
    if (!first) out.push_back('\n');
    out += stripped;
    first = false;
  }
  return out;
}

std::string combine_strings(const std::vector<std::string>& texts) {
  // Converts the list to the optional form so both overloads share a single joining rule.
  std::vector<std::optional<std::string>> items(texts.begin(), texts.end());
  return combine_strings(items);
}

}  // namespace vexo_multimodal::utils
