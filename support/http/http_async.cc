// The awaitable form of the HTTP layer: libcurl's multi-socket interface
// driven by asio. curl tells us which sockets to watch (socket callback) and
// when to wake it (timer callback); asio waits on those sockets without owning
// them (descriptors are released, never closed) and on one steady timer. All
// multi-handle work runs on a strand; completions are posted to the executor
// of the awaiting coroutine.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "support/http/http.h"
#include "support/http/http_internal.h"

namespace vexo::http {
namespace detail {

using Strand = asio::strand<asio::any_io_executor>;

// A completion handler of any type, invoked once on its own executor.
class Completion {
 public:
  // Virtual so that Job's unique_ptr<Completion> can destroy a CompletionFor, and with it a
  // handler that was never called, when the engine drops a pending job.
  virtual ~Completion() = default;
  // Called at most once per job: cancel returns when the job is already done, finish sets done,
  // and drain_messages only finishes jobs still in jobs_, erasing them first.
  virtual void complete(std::exception_ptr error, Response response) = 0;
};

// Binds one concrete handler type behind Completion, together with the executor it must complete
// on.
template <class Handler>
class CompletionFor final : public Completion {
 public:
  // The handler's own executor is used, falling back to the engine strand. It is tracked as
  // outstanding work, so the caller's io_context.run() does not return while the request is
  // pending.
  CompletionFor(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)),
        executor_(asio::prefer(asio::get_associated_executor(handler_, fallback),
                               asio::execution::outstanding_work.tracked)) {}

  // Posts instead of calling directly, so the handler never runs inside a strand step or a curl
  // callback. The handler is moved out here, which is why a second call would have nothing left to
  // invoke.
  void complete(std::exception_ptr error, Response response) override {
    asio::post(executor_, [handler = std::move(handler_), error,
                           response = std::move(response)]() mutable {
      // Clearing the slot detaches the cancel lambda installed by Engine::start, so a later
      // cancellation of the same coroutine cannot reach this finished job.
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(error, std::move(response));
    });
  }

 private:
  Handler handler_;
  asio::any_io_executor executor_;  // keeps the caller's context busy
};

// One pending request. jobs_ and the lambda posted by start own it; the cancellation lambda holds
// it only weakly. Once the job leaves jobs_ and that lambda has run, a cancel finds nothing to
// lock.
struct Job {
  std::unique_ptr<Transfer> transfer;
  std::unique_ptr<Completion> completion;
  bool done = false;
};

// Owned by Client::Impl through a shared_ptr. Every asio callback captures a weak_ptr, so waits
// that complete after the engine is gone return without touching it.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // The timer and every descriptor are bound to strand_, so their completions are serialised with
  // add, cancel and the curl callbacks. The raw `this` handed to curl stays valid until
  // curl_multi_cleanup in the destructor.
  explicit Engine(asio::any_io_executor executor)
      : strand_(asio::make_strand(std::move(executor))), timer_(strand_), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  ~Engine() {
    // curl owns the sockets: give every descriptor back before curl closes it.
    for (auto& [fd, socket] : sockets_) {
      std::error_code ignored;
      socket->descriptor.cancel(ignored);
      socket->descriptor.release();
    }
    sockets_.clear();
    // Each transfer still in flight is detached from the multi handle first. Should curl report a
    // socket removal here, on_socket finds sockets_ already empty and does nothing.
    for (auto& [easy, job] : jobs_) curl_multi_remove_handle(multi_, easy);
    jobs_.clear();  // abandoned handlers are destroyed without being called
    curl_multi_cleanup(multi_);
  }

  const Strand& strand() const { return strand_; }

  // May run on any thread. It only builds the job and hooks cancellation; the multi-handle work is
  // dispatched to the strand. A cancel that reaches the strand before add marks the job done, and
  // add then skips it.
  template <class Handler>
  void start(std::unique_ptr<Transfer> transfer, Handler handler) {
    auto job = std::make_shared<Job>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    job->transfer = std::move(transfer);
    job->completion = std::make_unique<CompletionFor<Handler>>(std::move(handler), strand_);
    std::weak_ptr<Engine> weak_self = weak_from_this();
    if (slot.is_connected()) {
      slot.assign([weak_self, weak_job = std::weak_ptr<Job>(job)](asio::cancellation_type) {
        auto self = weak_self.lock();
        if (!self) return;
        asio::dispatch(self->strand_, [weak_self, weak_job] {
          auto self = weak_self.lock();
          auto job = weak_job.lock();
          if (self && job) self->cancel(*job);
        });
      });
    }
    // The shared self keeps the engine alive until add runs. Until add stores the job in jobs_,
    // this lambda is the job's only strong owner.
    asio::dispatch(strand_, [self = shared_from_this(), job] { self->add(job); });
  }

 private:
  // wanted holds curl's latest CURL_POLL_* mask. reading and writing mark an outstanding
  // async_wait per direction, so arm never queues a second wait of the same kind.
  struct Socket {
    Socket(const Strand& strand, curl_socket_t fd) : descriptor(strand, fd) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
  };

  void add(const std::shared_ptr<Job>& job) {
    if (job->done) return;  // cancelled before it started
    CURL* easy = job->transfer->easy();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    jobs_[easy] = job;
    // If curl refuses the handle, the caller gets whatever Transfer::finish returns or throws for
    // CURLE_FAILED_INIT.
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
      jobs_.erase(easy);
      finish(*job, CURLE_FAILED_INIT);
    }
  }

  // Runs on the strand. It takes the transfer out of curl so no further callback fills its
  // buffers, then completes with operation_aborted and an empty Response.
  void cancel(Job& job) {
    if (job.done) return;
    CURL* easy = job.transfer->easy();
    curl_multi_remove_handle(multi_, easy);
    jobs_.erase(easy);
    job.done = true;
    job.completion->complete(
        std::make_exception_ptr(std::system_error(asio::error::operation_aborted)), {});
  }

  // Any exception Transfer::finish throws is captured and handed to the waiting coroutine instead
  // of escaping into curl or the strand.
  void finish(Job& job, CURLcode code) {
    job.done = true;
    std::exception_ptr error;
    Response response;
    try {
      response = job.transfer->finish(code);
    } catch (...) {
      error = std::current_exception();
    }
    job.completion->complete(error, std::move(response));
  }

  // One socket action can end several transfers, so messages are read until the queue is empty.
  // The shared_ptr is copied before the map entry is erased, so the job outlives it through
  // finish.
  void drain_messages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = jobs_.find(easy);
      if (it == jobs_.end()) continue;
      std::shared_ptr<Job> job = it->second;
      curl_multi_remove_handle(multi_, easy);
      jobs_.erase(it);
      finish(*job, code);
    }
  }

  // The single entry into curl's state machine, for socket readiness and timer expiry alike. curl
  // may call on_socket and on_timer from inside it.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    drain_messages();
  }

  // Descriptor numbers can be reused after CURL_POLL_REMOVE. A wait armed for an older Socket with
  // the same fd must then not act, so identity is compared, not just the fd.
  bool current(curl_socket_t fd, const std::shared_ptr<Socket>& socket) const {
    auto it = sockets_.find(fd);
    return it != sockets_.end() && it->second == socket;
  }

  // After curl acts, each wait re-arms itself as long as its Socket is still current and the
  // direction still wanted. An error such as cancellation, a cleared mask, or a removal ends the
  // loop. The captured shared_ptr keeps the descriptor alive until the handler runs.
  void arm(curl_socket_t fd, const std::shared_ptr<Socket>& socket) {
    std::weak_ptr<Engine> weak_self = weak_from_this();
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_read, [weak_self, fd, socket](std::error_code ec) {
            socket->reading = false;
            auto self = weak_self.lock();
            if (ec || !self || !self->current(fd, socket) || !(socket->wanted & CURL_POLL_IN)) return;
            self->act(fd, CURL_CSELECT_IN);
            if (self->current(fd, socket)) self->arm(fd, socket);
          });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_write, [weak_self, fd, socket](std::error_code ec) {
            socket->writing = false;
            auto self = weak_self.lock();
            if (ec || !self || !self->current(fd, socket) || !(socket->wanted & CURL_POLL_OUT)) return;
            self->act(fd, CURL_CSELECT_OUT);
            if (self->current(fd, socket)) self->arm(fd, socket);
          });
    }
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    // On removal, wanted is cleared so already queued handlers return, pending waits are
    // cancelled, and the descriptor is released so asio never closes curl's socket.
    if (what == CURL_POLL_REMOVE) {
      auto it = self->sockets_.find(fd);
      if (it != self->sockets_.end()) {
        std::shared_ptr<Socket> socket = it->second;
        self->sockets_.erase(it);
        socket->wanted = 0;
        std::error_code ignored;
        socket->descriptor.cancel(ignored);
        socket->descriptor.release();
      }
      return 0;
    }
    auto& socket = self->sockets_[fd];
    if (!socket) socket = std::make_shared<Socket>(self->strand_, fd);
    // For a changed mask, waits for a direction curl no longer wants stay queued but return unused
    // because of the wanted check in arm's handlers.
    socket->wanted = what;
    self->arm(fd, socket);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Engine*>(user);
    // -1 asks for the timer to be deleted. Otherwise expires_after aborts any earlier wait, whose
    // handler sees the error and returns, and a timeout of 0 fires on the next strand turn.
    if (timeout_ms < 0) {
      self->timer_.cancel();
      return 0;
    }
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([weak_self = self->weak_from_this()](std::error_code ec) {
      auto engine = weak_self.lock();
      if (ec || !engine) return;
      // CURL_SOCKET_TIMEOUT makes curl handle the expired timeouts of all its transfers.
      engine->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // Declared before timer_, which is constructed from it.
  Strand strand_;
  asio::steady_timer timer_;
  CURLM* multi_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Job>> jobs_;
};

}  // namespace detail

// The engine is created once, under the mutex, on the client's executor if one was given,
// otherwise on the executor of the first awaiting coroutine. Later fetches reuse it whatever their
// executor.
asio::awaitable<Response> Client::fetch(Request request) {
  asio::any_io_executor caller = co_await asio::this_coro::executor;
  std::shared_ptr<detail::Engine> engine;
  {
    std::lock_guard lock(impl_->engine_mutex);
    if (!impl_->engine) {
      impl_->engine = std::make_shared<detail::Engine>(impl_->executor.value_or(caller));
    }
    engine = impl_->engine;
  }
  auto transfer = std::make_unique<detail::Transfer>(std::move(request), impl_->options, impl_->share());
  // A named initiation holding plain pointers: g++ 12 destroys a lambda
  // temporary inside a co_await expression twice.
  detail::Engine* raw_engine = engine.get();
  // Captures transfer by reference. The initiation runs during the co_await below, while this
  // frame is alive; afterwards the local transfer is empty.
  auto initiate = [raw_engine, &transfer](auto handler) {
    raw_engine->start(std::move(transfer), std::move(handler));
  };
  // Resumes once CompletionFor posts the result. A non-null exception_ptr is rethrown here, so
  // transfer errors and operation_aborted reach the caller as exceptions.
  Response response = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                    void(std::exception_ptr, Response)>(
      initiate, asio::use_awaitable);
  co_return response;
}

}  // namespace vexo::http
