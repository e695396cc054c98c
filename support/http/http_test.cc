/*
 * Exercises the HTTP client against a local test server whose routes answer with a status,
 * redirect, stall, set or echo cookies, stream a large body, echo the request, or check an AWS
 * SigV4 signature. The parameterised HttpTest runs each case twice: once awaited through fetch on
 * an io_context and once through perform_blocking, with Send choosing the path. The awaited and
 * blocking calls share one client and so one cookie jar. Stand-alone tests cover coroutine
 * cancellation, AbortSignal from another thread, concurrent awaited requests, and the Response and
 * url_encode helpers.
 */
#include "support/http/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/aws_sigv4.h"
#include "testing/http_server.h"

namespace vexo::http {
namespace {

using namespace std::chrono_literals;
using vexo::testing::HttpServer;

enum class Mode { kAsync, kBlocking };

// io_ is declared before client_, so the client, which must not outlive its executor's context, is
// destroyed first.
class HttpTest : public ::testing::TestWithParam<Mode> {
 protected:
  HttpTest()
      : server_([this](httplib::Server& s) { Register(s); }), client_(io_.get_executor()) {}

  void Register(httplib::Server& s) {
    // 204 and 304 get no body, since those statuses carry none; the status test skips the body
    // check for 204.
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204 && res.status != 304) res.set_content("s" + std::string(req.matches[1]), "text/plain");
    });
    // /redirect/n redirects to n-1 until 0 answers "done". So /redirect/5 needs exactly five hops
    // and /redirect/6 six.
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("done", "text/plain");
        return;
      }
      res.set_redirect("/redirect/" + std::to_string(n - 1));
    });
    // Redirects to whatever `url` names, to test refused schemes.
    s.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("url"));
    });
    // Replies only after server_.stall(5s), so the headers themselves arrive late.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server_.stall(5s);
      res.set_content("late", "text/plain");
    });
    // Sends headers and the "first" chunk, then stalls, so the limits are tested while the body is
    // in progress.
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first", 5);
        server_.stall(5s);
        sink.done();
        return true;
      });
    });
    s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=abc; Path=/");
      res.set_content("ok", "text/plain");
    });
    s.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // 100 000 bytes cycling a..z. The chunked variant writes 7000-byte pieces: 14 of 7000 and one
    // of 2000, so 15 chunks.
    s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      std::string body(100'000, 'x');
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider("text/plain", [body](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min<size_t>(7000, body.size() - offset));
        });
      } else {
        res.set_content(body, "text/plain");
      }
    });
    // Answers method|Content-Type|X-Test|body, so a test can see each part that arrived.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" +
                          req.get_header_value("X-Test") + "|" + req.body,
                      "text/plain");
    };
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Get("/echo", echo);
    // Accepts only key id AKIDTEST with secret "secret/key". It answers 200 or 403 with
    // error|region|service|signed headers, each header followed by ';'.
    auto signed_handler = [](const httplib::Request& req, httplib::Response& res) {
      auto check = vexo::testing::verify_sigv4(req, [](std::string_view id) -> std::optional<std::string> {
        if (id == "AKIDTEST") return "secret/key";
        return std::nullopt;
      });
      std::string headers;
      for (const auto& h : check.signed_headers) headers += h + ";";
      res.status = check.valid ? 200 : 403;
      res.set_content(check.error + "|" + check.region + "|" + check.service + "|" + headers,
                      "text/plain");
    };
    s.Get("/signed", signed_handler);
    s.Post("/signed", signed_handler);
  }

  Response Send(Request request) { return Send(GetParam(), std::move(request)); }

  // The awaited path needs restart because an earlier run left io_ stopped. future.get rethrows
  // the exception the fetch ended with.
  Response Send(Mode mode, Request request) {
    if (mode == Mode::kBlocking) return client_.perform_blocking(request);
    auto future = asio::co_spawn(io_, client_.fetch(std::move(request)), asio::use_future);
    io_.restart();
    io_.run();
    return future.get();
  }

  std::string Url(const std::string& path) const { return server_.base_url() + path; }

  asio::io_context io_;
  HttpServer server_;
  Client client_;
};

// Names the instances Async and Blocking.
INSTANTIATE_TEST_SUITE_P(Modes, HttpTest, ::testing::Values(Mode::kAsync, Mode::kBlocking),
                         [](const auto& info) {
                           return info.param == Mode::kAsync ? "Async" : "Blocking";
                         });

// 3xx, 4xx and 5xx come back as responses; with redirects off, 301 is returned as is. Header
// lookup is given a lower-case name.
TEST_P(HttpTest, EveryStatusClassIsAResponseNotAnError) {
  for (int status : {200, 204, 301, 404, 500, 503}) {
    Response r = Send({.url = Url("/status/" + std::to_string(status))});
    EXPECT_EQ(r.status, status);
    if (status != 204) {
      EXPECT_EQ(r.body, "s" + std::to_string(status));
    }
    EXPECT_EQ(r.header("content-type").value_or(""), status == 204 ? "" : "text/plain");
  }
}

// /stall-body with read_timeout 1s may take up to about 2 s, since the stall check runs about once
// a second. Each case must end within 4 s, under the server's 5 s stall, so the client's limit
// ended it.
TEST_P(HttpTest, StalledRepliesTimeOut) {
  struct Case {
    const char* path;
    Request request;
  } cases[] = {
      {"/stall", {.timeout = 300ms}},
      {"/stall-body", {.read_timeout = 1s}},
      {"/stall-body", {.timeout = 300ms}},
  };
  for (auto& c : cases) {
    c.request.url = Url(c.path);
    auto start = std::chrono::steady_clock::now();
    try {
      Send(c.request);
      ADD_FAILURE() << c.path << " did not time out";
    } catch (const vexo::TimeoutError& e) {
      auto* http_error = dynamic_cast<const HttpError*>(&e);
      ASSERT_NE(http_error, nullptr);
      EXPECT_EQ(http_error->kind(), ErrorKind::kTimeout);
      EXPECT_EQ(e.type_name(), "HttpTimeoutError");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.path;
  }
}

TEST_P(HttpTest, RedirectsFollowOnlyWhenAskedAtMostFiveAndOnlyToHttp) {
  Response unfollowed = Send({.url = Url("/redirect/1")});
  EXPECT_EQ(unfollowed.status, 302);
  EXPECT_EQ(unfollowed.header("Location").value_or(""), "/redirect/0");

  Response five = Send({.url = Url("/redirect/5"), .follow_redirects = true});
  EXPECT_EQ(five.status, 200);
  EXPECT_EQ(five.body, "done");

  const std::string refused[] = {
      Url("/redirect/6"),                          // more than five
      Url("/redirect-to?url=file:///etc/passwd"),  // schemes other than http(s)
      Url("/redirect-to?url=ftp://127.0.0.1/x"),
  };
  for (const auto& url : refused) {
    // max_redirects 50 is still capped at 5, so /redirect/6 is refused.
    EXPECT_THROW(Send({.url = url, .follow_redirects = true, .max_redirects = 50}), HttpRequestError)
        << url;
  }
  // A file URL is refused up front too, not only as a redirect target.
  EXPECT_THROW(Send({.url = "file:///etc/passwd"}), HttpRequestError);
}

TEST_P(HttpTest, CookiesStayWithinOneClient) {
  // The cookie is always set through the awaited path and read back in the parameter's mode, so
  // both paths use one jar.
  Send(Mode::kAsync, {.url = Url("/set-cookie")});
  EXPECT_EQ(Send({.url = Url("/echo-cookie")}).body, "session=abc");

  Client other;
  EXPECT_EQ(other.perform_blocking({.url = Url("/echo-cookie")}).body, "");
  Client jarless(ClientOptions{.cookies = false});
  jarless.perform_blocking({.url = Url("/set-cookie")});
  EXPECT_EQ(jarless.perform_blocking({.url = Url("/echo-cookie")}).body, "");
}

TEST_P(HttpTest, StreamsBodyAndEnforcesSizeLimit) {
  // The unstreamed body is the reference for the streamed and size-limited runs.
  const std::string expected = Send({.url = Url("/big")}).body;
  ASSERT_EQ(expected.size(), 100'000u);
  for (const char* path : {"/big", "/big?chunked=1"}) {
    std::string streamed;
    int chunks = 0;
    Response r = Send({.url = Url(path), .on_body = [&](std::string_view chunk) {
                         streamed += chunk;
                         ++chunks;
                       }});
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(streamed, expected) << path;
    EXPECT_GT(chunks, 1) << path;

    // 99 999 fails and 100 000 passes, so a body of exactly max_body_size is accepted.
    EXPECT_THROW(Send({.url = Url(path), .max_body_size = 99'999}), HttpTooLargeError) << path;
    EXPECT_EQ(Send({.url = Url(path), .max_body_size = 100'000}).body, expected) << path;

    // The sink's own exception type reaches the caller unwrapped.
    EXPECT_THROW(Send({.url = Url(path),
                       .on_body = [](std::string_view) { throw std::invalid_argument("stop"); }}),
                 std::invalid_argument);
  }
}

// The form case shows a space encoded as %20, not '+', '&' as %26, and é as its UTF-8 bytes, with
// the form content type set without a header. The binary case expects 33 bytes: 30 of prefix plus
// three raw bytes, NULs included.
TEST_P(HttpTest, SendsMethodHeadersBodyAndForm) {
  struct Case {
    Request request;
    std::string expected;
  } cases[] = {
      {{.method = "POST", .headers = {{"Content-Type", "application/json"}, {"X-Test", "1"}},
        .body = R"({"a":1})"},
       R"(POST|application/json|1|{"a":1})"},
      {{.method = "POST", .form = {{"grant type", "a&b"}, {"x", "é"}}},
       "POST|application/x-www-form-urlencoded||grant%20type=a%26b&x=%C3%A9"},
      {{.method = "PUT", .headers = {{"Content-Type", "application/octet-stream"}},
        .body = std::string("\0\1\2", 3)},
       std::string("PUT|application/octet-stream||\0\1\2", 33)},
      {{.headers = {{"X-Test", "get"}}}, "GET||get|"},
  };
  for (auto& c : cases) {
    c.request.url = Url("/echo");
    EXPECT_EQ(Send(c.request).body, c.expected);
  }
}

// With a session token, x-amz-security-token joins the signed headers. The bad case clears the
// token, so the list loses it, and the wrong secret gives 403 with "signature mismatch".
TEST_P(HttpTest, SignsWithSigV4) {
  AwsSigV4 sig{.access_key_id = "AKIDTEST", .secret_access_key = "secret/key",
               .session_token = "token+1", .region = "eu-west-3"};
  Response get = Send({.url = Url("/signed"), .aws_sigv4 = sig});
  EXPECT_EQ(get.status, 200) << get.body;
  EXPECT_EQ(get.body, "|eu-west-3|s3|host;x-amz-content-sha256;x-amz-date;x-amz-security-token;");

  Response post = Send({.method = "POST", .url = Url("/signed"),
                        .headers = {{"Content-Type", "text/plain"}}, .body = "payload",
                        .aws_sigv4 = sig});
  EXPECT_EQ(post.status, 200) << post.body;

  sig.secret_access_key = "wrong";
  sig.session_token.clear();
  Response bad = Send({.url = Url("/signed"), .aws_sigv4 = sig});
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(bad.body, "signature mismatch|eu-west-3|s3|host;x-amz-content-sha256;x-amz-date;");
}

TEST_P(HttpTest, ConnectAndTlsFailuresHaveTheirKinds) {
  int closed_port;
  {
    // The server is destroyed at the end of the block, and the test relies on nothing listening on
    // its port afterwards.
    HttpServer gone([](httplib::Server&) {});
    closed_port = gone.port();
  }
  try {
    Send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
    ADD_FAILURE() << "no connect error";
  } catch (const HttpConnectError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kConnect);
    EXPECT_NE(dynamic_cast<const vexo::OSError*>(&e), nullptr);
  }
  // TLS against a plain-HTTP port fails the handshake; verification is never off.
  std::string https = Url("/status/200");
  // Replaces the leading "http" with "https", aiming TLS at the plain HTTP server.
  https.replace(0, 4, "https");
  EXPECT_THROW(Send({.url = https, .timeout = 5s}), HttpTlsError);
}

// The stalled route holds its reply for a minute, so an io.run that returns at all shows the
// cancelled transfer left no work behind. The second fetch shows the same engine still serves
// requests.
TEST(HttpAsyncTest, CancellationRemovesTheTransferAndTheClientGoesOn) {
  HttpServer server([&](httplib::Server& s) {
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      server.stall(60s);  // released when the server goes
      res.set_content("late", "text/plain");
    });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
  });
  asio::io_context io;
  Client client(io.get_executor());
  asio::cancellation_signal signal;
  std::exception_ptr outcome;
  bool finished = false;
  asio::co_spawn(io, client.fetch({.url = server.base_url() + "/stall"}),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, Response) {
                   outcome = e;
                   finished = true;
                 }));
  asio::steady_timer timer(io, 50ms);
  // Terminal cancellation reaches the fetch through the slot bound to its completion handler.
  timer.async_wait([&](std::error_code) { signal.emit(asio::cancellation_type::terminal); });
  io.run();  // returns once the cancelled fetch has completed
  ASSERT_TRUE(finished);
  ASSERT_TRUE(outcome) << "the stalled fetch was not cancelled";
  try {
    std::rethrow_exception(outcome);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  auto future = asio::co_spawn(io, client.fetch({.url = server.base_url() + "/ok"}), asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(future.get().body, "ok");
}

// A blocking request held by the server ends as soon as another thread
// raises its abort signal (the server holds it for a minute); a request with
// a raised signal never starts; the client goes on.
TEST(HttpBlockingTest, AnAbortSignalEndsARequestInFlightAndRefusesLaterOnes) {
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  HttpServer server([&](httplib::Server& s) {
    s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        ++arrived;
      }
      arrived_cv.notify_all();
      server.stall(60s);  // released when the server goes
      res.set_content("late", "text/plain");
    });
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  });
  // Constructed without an executor; only blocking calls are made on it.
  Client client;
  auto signal = std::make_shared<AbortSignal>();
  // Waits until the server has seen the request, so the abort hits a request in flight.
  std::thread aborter([&] {
    std::unique_lock lock(mutex);
    arrived_cv.wait(lock, [&] { return arrived > 0; });
    signal->abort();
  });
  const Request stalled{.url = server.base_url() + "/stall", .timeout = 30s, .abort_signal = signal};
  auto expect_aborted = [&] {
    try {
      client.perform_blocking(stalled);
      ADD_FAILURE() << "the request was not aborted";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::operation_canceled);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  expect_aborted();
  aborter.join();
  expect_aborted();  // raised already: not sent
  // The second call never reached the server.
  EXPECT_EQ(arrived, 1);
  // A fresh, unraised signal lets the same client go on.
  EXPECT_EQ(client.perform_blocking({.url = server.base_url() + "/ok", .abort_signal = std::make_shared<AbortSignal>()}).body,
            "ok");
}

TEST(HttpAsyncTest, ConcurrentRequestsDoNotWaitForEachOther) {
  // The slow reply is held until the four fast ones have arrived: a client
  // that ran them one after another would see the slow one first.
  std::mutex mutex;
  std::condition_variable all_fast_done;
  int fast_done = 0;
  HttpServer server([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      // The slow reply waits until all four fast fetches have finished, or up to 60 s.
      all_fast_done.wait_for(lock, 60s, [&] { return fast_done == 4; });
      res.set_content("slow", "text/plain");
    });
    s.Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1], "text/plain");
    });
  });
  asio::io_context io;
  Client client(io.get_executor());
  std::vector<std::string> order;
  // Names the Request before co_await, as http.h requires.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Request slow{.url = server.base_url() + "/slow"};
    Response r = co_await client.fetch(std::move(slow));
    order.push_back(r.body);
  }, asio::detached);
  // Four fast ones: the test server's listen backlog is small, and more
  // simultaneous connections would wait for SYN retries.
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      Request fast{.url = server.base_url() + "/n/" + std::to_string(i)};
      Response r = co_await client.fetch(std::move(fast));
      EXPECT_EQ(r.body, std::to_string(i));
      order.push_back("fast");
      {
        std::lock_guard lock(mutex);
        ++fast_done;
      }
      all_fast_done.notify_all();
    }, asio::detached);
  }
  io.run();
  ASSERT_EQ(order.size(), 5u);
  // All five fetches finished, and the slow one last.
  EXPECT_EQ(order.back(), "slow");
}

// cookies() accepts either header name case, takes each cookie up to the first ';', splits at the
// first '=' (so NID keeps "a=b"), and skips "broken", which has no '='. raise_for_status throws
// only from 400 through 599, so 399 and 600 pass. url_encode encodes '/' unless it is listed as
// safe, and keeps '~'.
TEST(HttpResponseTest, HeaderLookupCookiesAndStatusCheck) {
  Response r{.status = 404,
             .headers = {{"Content-Type", "text/html"},
                         {"Set-Cookie", "download_warning_1=tok; Path=/; HttpOnly"},
                         {"set-cookie", "NID=a=b; Secure"},
                         {"Set-Cookie", "broken"}}};
  EXPECT_EQ(r.header("CONTENT-TYPE").value_or(""), "text/html");
  EXPECT_FALSE(r.header("X-None"));
  using Cookies = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.cookies(), (Cookies{{"download_warning_1", "tok"}, {"NID", "a=b"}}));
  try {
    r.raise_for_status();
    ADD_FAILURE();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_STREQ(e.what(), "HTTP status 404");
  }
  for (long ok : {200L, 302L, 399L, 600L}) {
    r.status = ok;
    EXPECT_NO_THROW(r.raise_for_status());
  }
  EXPECT_EQ(url_encode("a b/é~"), "a%20b%2F%C3%A9~");
  EXPECT_EQ(url_encode("dir/a b", "/"), "dir/a%20b");
}

}  // namespace
}  // namespace vexo::http
