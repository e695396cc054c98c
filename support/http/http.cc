// Request preparation, error mapping and the blocking form of the HTTP layer.
#include "support/http/http.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/http/http_internal.h"
#include "support/http/http_testing.h"

namespace vexo::http {
namespace {

// Upper bound for request.max_redirects; larger values are clamped down to it and negative ones up
// to 0.
constexpr int kMaxRedirects = 5;

// ASCII case-insensitive comparison for header names; the cast to unsigned char keeps tolower
// defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces, tabs, CR and LF from both ends; an empty or all-whitespace input hits the npos
// check and gives an empty view before any substr arithmetic.
std::string_view trim(std::string_view s) {
  const auto* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

// Lowercase hex SHA-256 of data, used for the AWS payload hash header; each digest byte is split
// into its high and low nibble, so 32 bytes give 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xf]);
  }
  return hex;
}

// Joins pairs as name=value separated by '&', percent-encoding both sides with url_encode's
// default safe set; {{"a","1"},{"c","2"}} gives a=1&c=2.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out.push_back('&');
    out += url_encode(name);
    out.push_back('=');
    out += url_encode(value);
  }
  return out;
}

// Function-local statics give the connect-to override list and its lock lazy, thread-safe
// initialization; set_connect_to writes the list and each Transfer copies it under the same mutex.
std::mutex& connect_to_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& connect_to_entries() {
  static std::vector<std::string> entries;
  return entries;
}

// Maps a curl failure code to a catchable class: timeout, connect failures (including host and
// proxy resolution), TLS problems, the size limit, or a generic request error. Every path throws,
// and all but the size-limit case carry curl's own description.
[[noreturn]] void throw_for(CURLcode code) {
  std::string message = std::string("HTTP request failed: ") + curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw HttpTimeoutError(std::move(message));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      throw HttpConnectError(std::move(message));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      throw HttpTlsError(std::move(message));
    case CURLE_FILESIZE_EXCEEDED:
      throw HttpTooLargeError("HTTP response body exceeds the size limit");
    default:
      throw HttpRequestError(std::move(message));
  }
}

}  // namespace

// The message reads "HTTP status " plus the number, so 404 gives "HTTP status 404"; the code
// itself is kept in status_.
HttpStatusError::HttpStatusError(long status)
    : HttpError(ErrorKind::kStatus),
      vexo::OSError("HTTP status " + std::to_string(status)),
      status_(status) {}

// Returns the first header whose name matches case-insensitively; the view points into this
// Response and dies with it.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Takes each Set-Cookie header's leading name=value pair and drops the attributes after the first
// ';'. For example, "sid = abc; Path=/" gives ("sid","abc"), and a pair without '=' is skipped.
// Repeated names are all kept in header order.
std::vector<std::pair<std::string, std::string>> Response::cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : headers) {
    if (!iequals(key, "set-cookie")) continue;
    std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(trim(pair.substr(0, eq))), std::string(trim(pair.substr(eq + 1))));
  }
  return out;
}

// Only 400 through 599 throw; informational, success and redirect codes, and out-of-range values
// such as 0, pass silently.
void Response::raise_for_status() const {
  if (status >= 400 && status <= 599) throw HttpStatusError(status);
}

// Percent-encodes every byte except those isalnum accepts, the unreserved -._~ and any character
// in safe, using uppercase hex: a space becomes %20 and byte 0xC3 becomes %C3.
std::string url_encode(std::string_view text, std::string_view safe) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        safe.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xf]);
    }
  }
  return out;
}

// A lone . or .. is fully encoded because url_encode keeps '.' unreserved and would leave a dot
// segment that changes the path when joined.
std::string url_encode_segment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return url_encode(segment);
}

namespace testing {
// Replaces the whole override list; only transfers constructed afterwards see it, since each
// Transfer copies the entries in its constructor.
void set_connect_to(std::vector<std::string> entries) {
  std::lock_guard lock(connect_to_mutex());
  connect_to_entries() = std::move(entries);
}
}  // namespace testing

namespace detail {

// call_once makes curl_global_init run a single time per process even when several Clients are
// built concurrently.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Routes the share's locking through this object's mutex table, keyed by curl_lock_data, and
// shares only cookie data. The share keeps this as its user pointer, so the object must stay at a
// fixed address while the share exists.
CookieShare::CookieShare() : share_(curl_share_init()) {
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieShare::~CookieShare() { curl_share_cleanup(share_); }

// The access mode is ignored, so shared and exclusive access both take the same exclusive lock.
void CookieShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CookieShare*>(user)->mutexes_[data].lock();
}

void CookieShare::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CookieShare*>(user)->mutexes_[data].unlock();
}

// Configures one easy handle from the request, in this order: transport and TLS settings,
// callbacks, timeouts, method and body, optional AWS signing, headers, then connect-to overrides.
// curl holds this as callback data, so the Transfer must not move after construction.
Transfer::Transfer(Request request, const ClientOptions& options, CURLSH* share)
    : easy_(curl_easy_init()),
      sink_(request.on_body),
      source_(request.body_source),
      max_body_size_(request.max_body_size) {
  if (easy_ == nullptr) throw HttpRequestError("HTTP request failed: cannot create a transfer");
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which is needed when transfers run on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Both the first request and any redirect target are limited to http and https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.proxy) curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str());
  if (share != nullptr) {
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
  }

  if (request.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // For example, max_redirects 10 becomes 5 and -1 becomes 0.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS,
                     static_cast<long>(std::clamp(request.max_redirects, 0, kMaxRedirects)));
  }
  if (request.timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  }
  if (request.read_timeout.count() > 0) {
    // The progress callback enforces the limit; the speed check makes curl
    // wake up about once a second while nothing arrives, so it gets called.
    read_timeout_ = request.read_timeout;
    last_activity_ = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds: a 1500 ms read timeout gives a 2 s window and 1 ms gives 1 s.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((request.read_timeout.count() + 999) / 1000));
  }
  if (request.path_as_is) curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  if (max_body_size_ > 0) {
    // The same limit is enforced again in on_write on the bytes actually received.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_size_));
  }

  Headers headers = request.headers;
  // body_ and shared_body_ are members because curl reads POSTFIELDS from this memory without
  // copying it, so it must live as long as the transfer.
  shared_body_ = std::move(request.shared_body);
  if (!shared_body_) body_ = request.form.empty() ? std::move(request.body) : form_encode(request.form);
  const std::string_view body = shared_body_ ? std::string_view(*shared_body_) : std::string_view(body_);
  // A Content-Type the caller already set, in any letter case, wins over the form default.
  if (!shared_body_ && !request.form.empty() && !has_header(headers, "content-type")) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  const bool has_body = !body.empty() || (!shared_body_ && !request.form.empty());
  // Streaming upload: curl pulls the data through on_read. PUT is curl's upload default, so only
  // other methods need naming.
  if (source_) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    if (request.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    headers.emplace_back("Expect", "");
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Methods that carry a body send one even when empty (Content-Length: 0).
    const bool bodiless = request.method == "GET" || request.method == "DELETE" ||
                          request.method == "OPTIONS";
    // For example, DELETE without a body sends no payload, while PATCH without one sends an empty
    // body.
    if (has_body || !bodiless) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      headers.emplace_back("Expect", "");  // no 100-continue round trip
    }
  }

  // curl signs the request from the provider string and the key pair passed as username and
  // password. x-amz-content-sha256 holds either the unsigned marker or the hash of the body chosen
  // above.
  if (request.aws_sigv4) {
    const AwsSigV4& sig = *request.aws_sigv4;
    std::string provider = "aws:amz:" + sig.region + ":" + sig.service;
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, provider.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, sig.access_key_id.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, sig.secret_access_key.c_str());
    headers.emplace_back("x-amz-content-sha256",
                         sig.unsigned_payload ? std::string("UNSIGNED-PAYLOAD") : sha256_hex(body));
    if (!sig.session_token.empty()) headers.emplace_back("x-amz-security-token", sig.session_token);
  }

  for (const auto& [name, value] : headers) {
    // "Name;" sends a header with an empty value, "Name:" removes curl's own.
    std::string line = name + (value.empty() && name != "Expect" ? ";" : ": " + value);
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  if (header_list_ != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  {
    // Copying under the lock keeps a concurrent set_connect_to from changing the list mid-copy.
    std::lock_guard lock(connect_to_mutex());
    for (const auto& entry : connect_to_entries()) {
      connect_to_list_ = curl_slist_append(connect_to_list_, entry.c_str());
    }
  }
  if (connect_to_list_ != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_list_);
}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
  curl_slist_free_all(connect_to_list_);
}

// Returning anything but n, here 0, makes curl abort with a write error, and finish then reports
// the recorded cause. With a 10-byte limit and chunks of 6 and 5 bytes, the second chunk brings
// received_ to 11 and aborts before reaching the sink.
size_t Transfer::on_write(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const size_t n = size * count;
  self->last_activity_ = std::chrono::steady_clock::now();
  self->received_ += n;
  if (self->max_body_size_ > 0 && self->received_ > self->max_body_size_) {
    self->too_large_ = true;
    return 0;
  }
  if (self->sink_) {
    try {
      self->sink_(std::string_view(data, n));
    } catch (...) {
      self->sink_error_ = std::current_exception();
      return 0;
    }
  } else {
    self->response_.body.append(data, n);
  }
  return n;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  const size_t n = size * count;
  self->last_activity_ = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start afresh.
    self->response_.headers.clear();
    return n;
  }
  // A line starting with whitespace continues the previous header; its trimmed text is appended
  // after a space, and it is dropped if no header precedes it.
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!self->response_.headers.empty()) {
      auto& value = self->response_.headers.back().second;
      value.push_back(' ');
      value += trim(line);
    }
    return n;
  }
  auto colon = line.find(':');
  // The blank line ending each header block, and any line without a colon, is ignored.
  if (colon == std::string_view::npos) return n;
  self->response_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  return n;
}

// Returns the source's byte count, where 0 ends the upload. An exception is stored in the same
// slot as sink errors and aborts the transfer.
size_t Transfer::on_read(char* buffer, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  self->last_activity_ = std::chrono::steady_clock::now();
  try {
    return self->source_(buffer, size * count);
  } catch (...) {
    self->sink_error_ = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// Any write, header or read callback refreshes last_activity_, so only a gap longer than
// read_timeout_ trips this. The nonzero return aborts the transfer, and stalled_ lets finish
// report it as a timeout.
int Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* self = static_cast<Transfer*>(self_ptr);
  if (std::chrono::steady_clock::now() - self->last_activity_ > self->read_timeout_) {
    self->stalled_ = true;
    return 1;  // abort the transfer
  }
  return 0;
}

// Recorded causes are checked before curl's code because curl reports those aborts only as generic
// callback or write errors. response_ is moved out, so this is called once per transfer.
Response Transfer::finish(CURLcode code) {
  if (sink_error_) std::rethrow_exception(sink_error_);
  if (stalled_) throw HttpTimeoutError("HTTP request failed: no data arrived within the read time limit");
  if (too_large_) throw HttpTooLargeError("HTTP response body exceeds the size limit");
  if (code != CURLE_OK) throw_for(code);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response_.status = status;
  return std::move(response_);
}

}  // namespace detail

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  // Global initialization runs before this client creates any curl handle.
  detail::global_init();
  impl_->options = std::move(options);
  if (impl_->options.cookies) impl_->cookies = std::make_unique<detail::CookieShare>();
}

Client::Client(asio::any_io_executor executor, ClientOptions options) : Client(std::move(options)) {
  impl_->executor = std::move(executor);
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

// Stores one cookie in the client's shared jar by feeding a Netscape-format line to a throwaway
// handle attached to the share. Tabs and line breaks are rejected because they would split the
// line into extra fields.
void Client::add_cookie(const Cookie& cookie) {
  if (!impl_->cookies) throw HttpRequestError("HTTP client keeps no cookies");
  auto clean = [](const std::string& field) {
    return field.find_first_of("\t\r\n") == std::string::npos;
  };
  if (!clean(cookie.domain) || !clean(cookie.name) || !clean(cookie.value) || !clean(cookie.path) ||
      cookie.name.empty()) {
    throw HttpRequestError("HTTP cookie has an empty name or a control character");
  }
  // Netscape cookie-file line: domain, subdomains, path, secure, expiry, name, value.
  std::string line = cookie.domain + (cookie.include_subdomains ? "\tTRUE\t" : "\tFALSE\t") +
                     cookie.path + (cookie.secure ? "\tTRUE\t0\t" : "\tFALSE\t0\t") +
                     cookie.name + "\t" + cookie.value;
  // This handle only needs the share and the cookie engine to store the line; it never performs a
  // request.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw HttpRequestError("HTTP request failed: cannot create a transfer");
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  CURLcode code = curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) throw HttpRequestError("HTTP cookie could not be stored");
}

// waiting is read and written only under mutex, so abort() cannot wake a multi handle after
// perform_abortable has unpublished it.
struct AbortSignal::Impl {
  mutable std::mutex mutex;
  bool aborted = false;
  // The multi handle a blocking request waits in, woken by abort().
  CURLM* waiting = nullptr;
};

AbortSignal::AbortSignal() : impl_(std::make_unique<Impl>()) {}
AbortSignal::~AbortSignal() = default;

// Besides setting the flag, wakes a waiting poll so the abort is seen at once instead of after the
// poll's 1000 ms limit.
void AbortSignal::abort() {
  std::lock_guard lock(impl_->mutex);
  impl_->aborted = true;
  if (impl_->waiting != nullptr) curl_multi_wakeup(impl_->waiting);
}

bool AbortSignal::aborted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->aborted;
}

namespace {

// Aborts surface as std::system_error with operation_canceled, not as an HttpError.
[[noreturn]] void throw_aborted() {
  throw std::system_error(std::make_error_code(std::errc::operation_canceled));
}

// Runs `transfer` in a multi handle of its own that `signal` can wake, and
// stops it there once the signal is raised.
CURLcode perform_abortable(detail::Transfer& transfer, AbortSignal& signal) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) throw HttpRequestError("HTTP request failed: cannot create a transfer");
  AbortSignal::Impl& state = signal.impl();
  {
    // Checking the flag and publishing the handle in one locked step means an abort either comes
    // first and throws here, or finds the handle and wakes it.
    std::lock_guard lock(state.mutex);
    if (state.aborted) throw_aborted();
    state.waiting = multi.get();
  }
  // Runs on every exit, including throws. It first unpublishes the handle so abort() stops
  // touching it, then detaches the easy handle. Because it is declared after multi, it is
  // destroyed before multi, so the removal happens before the multi handle's cleanup.
  struct Detach {
    AbortSignal::Impl& state;
    CURLM* multi;
    CURL* easy;
    ~Detach() {
      {
        std::lock_guard lock(state.mutex);
        state.waiting = nullptr;
      }
      curl_multi_remove_handle(multi, easy);
    }
  } detach{state, multi.get(), transfer.easy()};
  curl_multi_add_handle(multi.get(), transfer.easy());
  // Each pass drives the transfer and returns curl's result once it is done; otherwise it waits in
  // the poll for at most 1000 ms.
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      throw HttpRequestError("HTTP request failed: the transfer could not be driven");
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    if (signal.aborted()) throw_aborted();
    // Wakes for the transfer's sockets, its timers (curl asks for at most the
    // time it needs) or abort().
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    // Checking both before and after the poll makes an abort raised during the wait throw without
    // another perform.
    if (signal.aborted()) throw_aborted();
  }
}

}  // namespace

Response Client::perform_blocking(const Request& request) {
  detail::Transfer transfer(request, impl_->options, impl_->share());
  // With an abort signal the transfer runs in its own multi handle; otherwise curl_easy_perform
  // blocks until it ends. Either way finish turns the code into a Response or an exception.
  CURLcode code = request.abort_signal ? perform_abortable(transfer, *request.abort_signal)
                                       : curl_easy_perform(transfer.easy());
  return transfer.finish(code);
}

}  // namespace vexo::http
