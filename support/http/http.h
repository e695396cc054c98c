// HTTP(S) requests over libcurl: awaitable on the caller's asio executor (one
// request never blocks the event loop), or blocking where a call is meant to
// block.
//
//   vexo::http::Client client(co_await asio::this_coro::executor);
//   vexo::http::Request get{.url = "https://example.org/a.png",
//                           .timeout = std::chrono::seconds(30)};
//   vexo::http::Response r = co_await client.fetch(std::move(get));
//   if (r.status == 200) use(r.body);
//
//   vexo::http::Response s = client.perform_blocking({.url = url});  // blocks
//
// With g++ 12, never pass a braced temporary (`co_await client.fetch({...})`)
// inside a co_await expression: the compiler corrupts aggregate temporaries
// there. Name the Request first, then `co_await client.fetch(std::move(r))`.
//
// Only http and https are spoken, redirects included; redirects are followed
// only when a request asks for it, at most 5; TLS peers are always verified.
// Every request of one client shares that client's cookie jar. Failures of the
// transfer itself raise the HttpError family below; an HTTP status is not a
// failure (see Response::raise_for_status).
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors/errors.h"

namespace vexo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- errors --

enum class ErrorKind { kTimeout, kConnect, kTls, kTooLarge, kStatus, kOther };

// Root of the transfer failures. Each concrete class is also one standard
// error kind: a time-out is a vexo::TimeoutError, every other failure a
// vexo::OSError. Messages never hold the URL, headers or credentials.
class HttpError : public virtual vexo::Exception {
 public:
  ErrorKind kind() const noexcept { return kind_; }

 protected:
  explicit HttpError(ErrorKind kind) : kind_(kind) {}

 private:
  ErrorKind kind_;
};

// The whole-request, connect or read (stall) time limit ran out.
class HttpTimeoutError : public HttpError, public vexo::TimeoutError {
 public:
  explicit HttpTimeoutError(std::string message)
      : HttpError(ErrorKind::kTimeout), vexo::TimeoutError(std::move(message)) {}
  std::string type_name() const override { return "HttpTimeoutError"; }
};

// The host could not be resolved or reached.
class HttpConnectError : public HttpError, public vexo::OSError {
 public:
  explicit HttpConnectError(std::string message)
      : HttpError(ErrorKind::kConnect), vexo::OSError(std::move(message)) {}
  std::string type_name() const override { return "HttpConnectError"; }
};

// The TLS handshake or the peer's certificate failed.
class HttpTlsError : public HttpError, public vexo::OSError {
 public:
  explicit HttpTlsError(std::string message)
      : HttpError(ErrorKind::kTls), vexo::OSError(std::move(message)) {}
  std::string type_name() const override { return "HttpTlsError"; }
};

// The response body exceeded the request's max_body_size.
class HttpTooLargeError : public HttpError, public vexo::OSError {
 public:
  explicit HttpTooLargeError(std::string message)
      : HttpError(ErrorKind::kTooLarge), vexo::OSError(std::move(message)) {}
  std::string type_name() const override { return "HttpTooLargeError"; }
};

// An HTTP status from 400 through 599, raised by Response::raise_for_status.
class HttpStatusError : public HttpError, public vexo::OSError {
 public:
  explicit HttpStatusError(long status);
  long status() const noexcept { return status_; }
  std::string type_name() const override { return "HttpStatusError"; }

 private:
  long status_;
};

// Any other failure: a refused scheme, too many redirects, a protocol error.
class HttpRequestError : public HttpError, public vexo::OSError {
 public:
  explicit HttpRequestError(std::string message)
      : HttpError(ErrorKind::kOther), vexo::OSError(std::move(message)) {}
  std::string type_name() const override { return "HttpRequestError"; }
};

// -------------------------------------------------------------- requests --

// AWS Signature Version 4 for a request: libcurl signs it; the body's SHA-256
// is sent as x-amz-content-sha256 and the session token, when given, as
// x-amz-security-token, and both are signed.
struct AwsSigV4 {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};  // empty: none
  std::string region{};
  std::string service = "s3";
  // Sends x-amz-content-sha256: UNSIGNED-PAYLOAD instead of the body's hash
  // (for bodies streamed from a source).
  bool unsigned_payload = false;
};

// Receives the response body piece by piece instead of Response::body. An
// exception thrown here aborts the transfer and propagates to the caller.
using BodySink = std::function<void(std::string_view chunk)>;

// Ends blocking requests from another thread. Once abort() is called, the
// request that Client::perform_blocking runs with this signal stops at once
// (its connection is dropped), later ones with it do not start, and
// perform_blocking throws std::system_error(std::errc::operation_canceled).
// Awaited requests are cancelled through the awaiting coroutine instead.
// Every member may be called from any thread.
class AbortSignal {
 public:
  AbortSignal();
  ~AbortSignal();
  AbortSignal(const AbortSignal&) = delete;
  AbortSignal& operator=(const AbortSignal&) = delete;

  void abort();
  bool aborted() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Fills `buffer` (up to `size` bytes) with the next piece of a streamed
// request body and returns how many it wrote; 0 ends the body. An exception
// thrown here aborts the transfer and propagates to the caller.
using BodySource = std::function<std::size_t(char* buffer, std::size_t size)>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // Request body (bytes). Ignored when `form` is not empty.
  std::string body{};
  // A body shared with the caller, sent without a copy (for a request sent
  // more than once: retries). Used instead of `body` and `form` when set.
  std::shared_ptr<const std::string> shared_body{};
  // Fields sent as an application/x-www-form-urlencoded body, in order.
  std::vector<std::pair<std::string, std::string>> form{};
  // Limit of the whole request, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit of connecting (TLS handshake included); zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Longest wait without receiving anything (headers or body), checked about
  // once a second; zero means none.
  std::chrono::milliseconds read_timeout{0};
  bool follow_redirects = false;
  // Capped at 5.
  int max_redirects = 5;
  // Sends the URL's path as written: no removal of "." and ".." segments
  // (object keys may hold them).
  bool path_as_is = false;
  // Largest accepted body in bytes; zero means no limit.
  std::size_t max_body_size = 0;
  std::optional<AwsSigV4> aws_sigv4{};
  BodySink on_body{};
  // Streams the request body from this source instead of `body`; it must
  // deliver exactly `body_size` bytes (sent as Content-Length).
  BodySource body_source{};
  std::uint64_t body_size = 0;
  // Lets another thread end this request when it runs blocking (see
  // AbortSignal); none: it runs to its end or its limits.
  std::shared_ptr<AbortSignal> abort_signal{};
};

struct Response {
  long status = 0;
  // Headers of the final response, in arrival order.
  Headers headers{};
  // The body, unless the request streamed it to on_body.
  std::string body{};

  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const;
  // Name and value of each cookie this response set, in arrival order.
  std::vector<std::pair<std::string, std::string>> cookies() const;
  // Throws HttpStatusError when the status lies from 400 through 599.
  void raise_for_status() const;
};

// ---------------------------------------------------------------- client --

// A cookie put into a client's jar by hand (a consent cookie, say).
struct Cookie {
  // The host, or with include_subdomains a domain (".example.org").
  std::string domain{};
  std::string name{};
  std::string value{};
  std::string path = "/";
  bool include_subdomains = false;
  bool secure = false;
};

struct ClientOptions {
  // Proxy URL for every request; nullopt means libcurl's defaults (the usual
  // proxy environment variables).
  std::optional<std::string> proxy{};
  // A cookie jar shared by every request of the client.
  bool cookies = true;
  std::string user_agent = "vexo_multimodal";
};

// Owns one libcurl multi handle driven by asio and one cookie jar. Awaited
// requests run on the client's executor (through a strand) and complete on
// the awaiting coroutine's executor; cancelling the awaiting coroutine (its
// cancellation slot) removes the transfer and throws
// std::system_error(asio::error::operation_aborted). A client must not
// outlive the execution context of its executor.
class Client {
 public:
  // A client bound to the executor of the first coroutine that awaits it.
  explicit Client(ClientOptions options = {});
  explicit Client(asio::any_io_executor executor, ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  asio::awaitable<Response> fetch(Request request);
  // Blocks the calling thread until the request ends, or until its
  // abort_signal is raised.
  Response perform_blocking(const Request& request);
  // Adds `cookie` to the jar (HttpRequestError when the client keeps none);
  // later requests to matching hosts send it.
  void add_cookie(const Cookie& cookie);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes every byte except unreserved characters (A-Z a-z 0-9 - . _ ~)
// and those in `safe`; for identifiers that enter a URL.
std::string url_encode(std::string_view text, std::string_view safe = "");
// One path segment: url_encode, with the dots of "." and ".." encoded too, so
// that the segment cannot move a request to another path.
std::string url_encode_segment(std::string_view segment);

}  // namespace vexo::http
