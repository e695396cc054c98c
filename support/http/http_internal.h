// Internal to support/http: one prepared libcurl easy transfer and the client
// state that the blocking and the asio-driven forms share.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/http/http.h"

namespace vexo::http::detail {

// One cookie jar (a curl share) guarded for use from several threads.
class CookieShare {
 public:
  CookieShare();
  ~CookieShare();
  CookieShare(const CookieShare&) = delete;
  CookieShare& operator=(const CookieShare&) = delete;
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);
  CURLSH* share_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// An easy handle configured for one request, with the buffers its callbacks
// fill. The transfer keeps the request's body (moved, or the shared one) and
// libcurl copies the other strings, so the caller's Request may go.
class Transfer {
 public:
  Transfer(Request request, const ClientOptions& options, CURLSH* share);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  // The response once libcurl reported `code` for this transfer; throws the
  // error that stands for a failure.
  Response finish(CURLcode code);

 private:
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);

  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* connect_to_list_ = nullptr;
  BodySink sink_;
  BodySource source_;
  // The body libcurl sends from (CURLOPT_POSTFIELDS: not copied).
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  std::size_t max_body_size_ = 0;
  std::size_t received_ = 0;
  bool too_large_ = false;
  // Read limit: the longest time without receiving anything.
  std::chrono::milliseconds read_timeout_{0};
  std::chrono::steady_clock::time_point last_activity_;
  bool stalled_ = false;
  std::exception_ptr sink_error_;
  Response response_;
};

class Engine;

// Initialises libcurl once per process.
void global_init();

}  // namespace vexo::http::detail

namespace vexo::http {

struct Client::Impl {
  ClientOptions options;
  std::unique_ptr<detail::CookieShare> cookies;  // null when disabled
  std::optional<asio::any_io_executor> executor;
  std::mutex engine_mutex;
  // Declared last: destroyed first, while the cookie share still exists.
  std::shared_ptr<detail::Engine> engine;

  CURLSH* share() const { return cookies ? cookies->handle() : nullptr; }
};

}  // namespace vexo::http
