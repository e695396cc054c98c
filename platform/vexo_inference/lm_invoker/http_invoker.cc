/*
 * Holds the shared HTTP helpers used by the provider invokers. `send` makes one attempt and maps
 * transfer failures to invoker errors through `raise_transfer_error`. The error-reply path runs
 * `read_provider_error`, then `scrub`, then `raise_status_error`, which uses
 * `says_context_overflow` to choose between two refusal types. `MediaSplicer` writes base64 media
 * into an already serialized JSON body, so the serializer never handles the media bytes.
 * `resolve_base_url` and `env_text` pick settings from options, then the environment, then the
 * defaults.
 */
#include "platform/vexo_inference/lm_invoker/http_invoker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/pytext/pytext.h"

namespace vexo_inference::detail {
namespace {

// Longest provider message kept, counted by `pytext::length`; longer text is cut and "..." is
// appended.
constexpr std::size_t kMaxProviderText = 500;

// Error fields may be strings or integers, for example a code of 400 gives "400". Any other JSON
// type gives an empty string, so the field is treated as absent.
std::string text_of(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer()) return std::to_string(j.get<long long>());
  return {};
}

// Formats with `pytext::format_g`, so a 1500 ms timeout reads as "1.5" and a 30000 ms one as "30".
std::string seconds_text(std::chrono::milliseconds timeout) {
  return vexo::pytext::format_g(static_cast<double>(timeout.count()) / 1000.0);
}

template <class E>
[[noreturn]] void raise_with_cause(E error, std::exception_ptr cause) {
  error.set_cause(std::move(cause));
  throw error;
}

}  // namespace

// Replaces every occurrence of `secret` in one left-to-right pass. An empty secret returns the
// text unchanged, because searching for an empty string would match at every position.
std::string scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos)) {
    text.replace(pos, secret.size(), "[REDACTED]");
    // Moves past the 10-character "[REDACTED]" just written, so the search goes on after it.
    pos += 10;
  }
  return text;
}

ProviderError read_provider_error(std::string_view body, const std::string& secret) {
  ProviderError out;
  // Parsing with exceptions off gives a discarded value for a body that is not JSON. That value is
  // not an object, so the result is an empty record.
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return out;
  if (auto e = j.find("error"); e != j.end()) {
    if (e->is_string()) {
      out.message = e->get<std::string>();
    } else if (e->is_object()) {
      if (auto m = e->find("message"); m != e->end()) out.message = text_of(*m);
      // Takes the first non-empty field of "code", "status" and "type". For {"code": 400,
      // "status": "INVALID_ARGUMENT"}, the integer 400 is skipped because "status" exists, so the
      // code becomes "INVALID_ARGUMENT".
      for (const char* key : {"code", "status", "type"}) {
        if (auto c = e->find(key); c != e->end() && out.code.empty()) {
          std::string code = text_of(*c);
          // Numeric codes repeat the HTTP status; a textual one says more.
          if (!code.empty() && !(c->is_number_integer() && e->contains("status"))) out.code = code;
        }
      }
      // A details entry with reason API_KEY_INVALID marks the key as refused. `raise_status_error`
      // then raises an auth error even when the status is 400.
      if (auto details = e->find("details"); details != e->end() && details->is_array()) {
        for (const auto& d : *details) {
          if (d.is_object() && d.value("reason", "") == "API_KEY_INVALID")
            out.credentials_rejected = true;
        }
      }
    }
  } else if (auto m = j.find("message"); m != j.end()) {
    out.message = text_of(*m);
  } else if (auto d = j.find("detail"); d != j.end()) {
    out.message = text_of(*d);
  }
  // Scrubbing runs before the cut, so a secret that would straddle the 500-character boundary is
  // still fully replaced rather than left partly visible.
  out.message = scrub(std::move(out.message), secret);
  out.code = scrub(std::move(out.code), secret);
  if (vexo::pytext::length(out.message) > kMaxProviderText)
    out.message = std::string(vexo::pytext::cut(out.message, kMaxProviderText)) + "...";
  // A code longer than 64 bytes is dropped, not truncated. It is more likely text than an
  // identifier.
  if (out.code.size() > 64) out.code.clear();
  return out;
}

bool says_context_overflow(const ProviderError& error) {
  // Matches the message and the code together in lower case, so either field can name the
  // overflow. For example, code "context_length_exceeded" matches even with an empty message.
  const std::string text = vexo::pytext::ascii_lower(error.message + " " + error.code);
  for (const char* phrase :
       {"context_length_exceeded", "context length", "context window", "maximum context",
        "too many tokens", "token limit", "maximum number of tokens", "input token count",
        "prompt is too long", "string_above_max_length"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

void raise_transfer_error(const std::string& invoker, std::exception_ptr error,
                          std::chrono::milliseconds timeout) {
  // Rethrows so that catch clauses can sort the HTTP layer's error by type. The more specific
  // subclasses come before `HttpError`. Anything else, such as a cancellation, is not caught and
  // leaves unchanged.
  try {
    std::rethrow_exception(error);
  } catch (const vexo::http::HttpTimeoutError&) {
    // A zero or negative timeout means no limit was set, so no duration is named.
    raise_with_cause(
        APITimeoutError(invoker, timeout.count() > 0
                                     ? "The request timed out after " + seconds_text(timeout) + " s."
                                     : "The request timed out."),
        error);
  } catch (const vexo::http::HttpConnectError&) {
    raise_with_cause(APIConnectionError(invoker, "The provider could not be reached."), error);
  } catch (const vexo::http::HttpTlsError&) {
    raise_with_cause(APIConnectionError(invoker, "The TLS connection to the provider failed."),
                     error);
  } catch (const vexo::http::HttpTooLargeError&) {
    raise_with_cause(BaseInvokerError(invoker, fmt::format("The reply exceeded {} bytes.",
                                                           kMaxReplyBytes)),
                     error);
  } catch (const vexo::http::HttpError& e) {
    raise_with_cause(BaseInvokerError(invoker, std::string("The request failed: ") + e.what()),
                     error);
  }
}

asio::awaitable<vexo::http::Response> send(const std::string& invoker,
                                           vexo::http::Client& client,
                                           vexo::http::Request request,
                                           std::chrono::milliseconds timeout) {
  // Every request from this helper carries credentials, so redirects are refused here.
  // `raise_status_error` then reports any 3xx reply.
  request.follow_redirects = false;
  request.timeout = timeout;
  request.max_body_size = kMaxReplyBytes;
  std::exception_ptr error;
  try {
    // The exception is captured and raised after the handler ends, so the error reported has the
    // transfer failure as its cause.
    co_return co_await client.fetch(std::move(request));
  } catch (...) {
    error = std::current_exception();
  }
  raise_transfer_error(invoker, error, timeout);
}

void raise_status_error(const std::string& invoker, long status, const ProviderError& error) {
  auto cause = std::make_exception_ptr(vexo::http::HttpStatusError(status));
  std::string said = error.message;
  // For message "bad input" and code "INVALID_ARGUMENT", `said` is "bad input (INVALID_ARGUMENT)".
  // A code alone gives "(INVALID_ARGUMENT)".
  if (!error.code.empty()) said += (said.empty() ? "" : " ") + ("(" + error.code + ")");
  const std::string detail =
      said.empty() ? fmt::format("The provider answered HTTP {}.", status)
                   : fmt::format("The provider answered HTTP {}: {}", status, said);
  // Checked first, so a key refusal wins over any other status mapping. The detail text is left
  // out of the error.
  if (status == 401 || status == 403 || error.credentials_rejected)
    // The provider's wording of a refused key may echo part of the key.
    raise_with_cause(
        ProviderAuthError(invoker,
                          fmt::format("The provider rejected the credentials (HTTP {}).", status),
                          status),
        cause);
  // These refusals are split by wording: overflow phrases give `ContextOverflowError`, and any
  // other refusal is an invalid-argument error.
  if (status == 400 || status == 413 || status == 422) {
    if (says_context_overflow(error))
      raise_with_cause(ContextOverflowError(invoker, detail, status), cause);
    raise_with_cause(ProviderInvalidArgsError(invoker, detail, status), cause);
  }
  if (status == 404) raise_with_cause(ModelNotFoundError(invoker, detail, status), cause);
  if (status == 408) raise_with_cause(APITimeoutError(invoker, detail, status), cause);
  if (status == 409) raise_with_cause(ProviderConflictError(invoker, detail, status), cause);
  if (status == 429) raise_with_cause(ProviderRateLimitError(invoker, detail, status), cause);
  // Checked before the general 5xx range, so 503 becomes an overload error rather than an internal
  // one.
  if (status == 503 || status == 529)
    raise_with_cause(ProviderOverloadedError(invoker, detail, status), cause);
  if (status >= 500 && status <= 599)
    raise_with_cause(ProviderInternalError(invoker, detail, status), cause);
  if (status >= 300 && status <= 399)
    raise_with_cause(
        BaseInvokerError(invoker,
                         fmt::format("The provider answered with a redirect (HTTP {}); requests "
                                     "that carry credentials follow no redirects.",
                                     status),
                         status),
        cause);
  // Any remaining status, for example 418 or a non-error code, ends here.
  raise_with_cause(BaseInvokerError(invoker, detail, status), cause);
}

void raise_unreadable_reply(const std::string& invoker, std::string_view what) {
  raise_with_cause(InvokerRuntimeError(invoker, "The provider's reply cannot be read."),
                   std::make_exception_ptr(JSONDecodeError(std::string(what))));
}

// Only integer counts are copied, so a missing or non-integer field is left out of the map rather
// than set to zero.
vexo::Map read_token_usage(const nlohmann::ordered_json& reply, const char* usage_key,
                           const char* input_key, const char* output_key) {
  vexo::Map usage;
  const auto u = reply.find(usage_key);
  if (u == reply.end() || !u->is_object()) return usage;
  for (const auto& [from, to] : {std::pair{input_key, "input_tokens"}, std::pair{output_key, "output_tokens"}}) {
    if (auto n = u->find(from); n != u->end() && n->is_number_integer())
      usage.set(to, n->get<long long>());
  }
  return usage;
}

std::string base64(std::string_view data) {
  // Each 3 input bytes give 4 output characters, rounded up. For example, 5 bytes give 4*((5+2)/3)
  // = 8 characters.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  // Trims the buffer to the length `EVP_EncodeBlock` reports as written.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

MediaSplicer::MediaSplicer() {
  std::random_device device;
  // Three 32-bit random values give a 24-hex-digit nonce. Text in the request cannot collide with
  // a placeholder unless it guesses this nonce.
  nonce_ = fmt::format("vexo-media-{:08x}{:08x}{:08x}", device(), device(), device());
}

std::string MediaSplicer::placeholder(std::string prefix, std::string_view data) {
  // The item's index makes each token of one splicer distinct, for example "<nonce>-0" and then
  // "<nonce>-1".
  std::string token = nonce_ + "-" + std::to_string(items_.size());
  items_.push_back({token, std::move(prefix), data});
  return token;
}

std::string MediaSplicer::splice(const std::string& dumped) const {
  struct Found {
    std::size_t pos;
    const Item* item;
  };
  std::vector<Found> found;
  std::size_t size = dumped.size();
  for (const Item& item : items_) {
    const std::size_t pos = dumped.find(item.token);
    if (pos == std::string::npos) continue;
    found.push_back({pos, &item});
    // Computes the exact output length ahead of time, so `reserve` prevents any reallocation. Each
    // found token is replaced by its prefix plus base64 of its data.
    size += item.prefix.size() + 4 * ((item.data.size() + 2) / 3) - item.token.size();
  }
  // Sorting by position lets the loop copy `dumped` once, left to right, between the replacements.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.pos < b.pos; });
  std::string out;
  out.reserve(size);
  std::size_t from = 0;
  for (const Found& f : found) {
    out.append(dumped, from, f.pos - from);
    out += f.item->prefix;
    const std::size_t at = out.size();
    // Grows the string to the base64 length first, then encodes straight into it, so no temporary
    // copy of the media is made.
    out.resize(at + 4 * ((f.item->data.size() + 2) / 3));
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(f.item->data.data()),
                                  static_cast<int>(f.item->data.size()));
    out.resize(at + static_cast<std::size_t>(n));
    // Copying resumes after the token itself. The JSON quotes around the token stay in place, so
    // the base64 text becomes the string value.
    from = f.pos + f.item->token.size();
  }
  out.append(dumped, from, std::string::npos);
  return out;
}

std::string data_uri(const Attachment& attachment) {
  return "data:" + attachment.mime_type + ";base64," + base64(attachment.data.data);
}

bool has_known_media_type(const Attachment& attachment) {
  // An empty type or the generic "application/octet-stream" counts as unknown.
  return !attachment.mime_type.empty() && attachment.mime_type != "application/octet-stream";
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string resolve_base_url(std::string_view configured, const char* env_name,
                             std::string_view fallback) {
  std::string url(configured);
  // The environment is consulted only when no URL was configured. An empty `env_name` skips this
  // step.
  if (url.empty() && env_name && *env_name) url = env_text(env_name).value_or("");
  if (url.empty()) url = std::string(fallback);
  while (url.ends_with('/')) url.pop_back();
  const auto scheme = vexo::pytext::urlsplit(url).scheme;
  if ((scheme != "http" && scheme != "https") || vexo::pytext::urlsplit(url).netloc.empty())
    throw vexo_core::ValueError("The base URL must be an http or https URL.");
  return url;
}

}  // namespace vexo_inference::detail
