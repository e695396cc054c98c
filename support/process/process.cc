/*
 * Starts a child with posix_spawnp and collects what it writes. start() sets up the spawn actions
 * and attributes, wires fresh pipes to standard output and error, and returns a Child owning the
 * pid together with the parent's read ends. run_async() wraps those read ends in asio descriptors,
 * awaits two drain() loops and wait_exit() together, then reaps the child and decodes its status.
 * On failure, and in Child's destructor, the whole process group is killed and the child reaped
 * before control leaves. run() drives run_async() on its own io_context, and the environment
 * helpers edit "NAME=value" lists for Options.
 */
#include "support/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "support/errors/errors.h"

extern char** environ;

namespace vexo::process {
namespace {

// Maps a posix_spawn error number to the thrown type: a missing path part gives FileNotFoundError,
// denied access PermissionError, anything else OSError, each message naming the program.
[[noreturn]] void throw_start_error(const std::string& program, int error) {
  const std::string text = "cannot run '" + program + "': " + std::strerror(error);
  if (error == ENOENT || error == ENOTDIR) throw vexo::FileNotFoundError(text);
  if (error == EACCES || error == EPERM) throw vexo::PermissionError(text);
  throw vexo::OSError(text);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A started child. Until reaped, destroying it kills its process group and
// reaps it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill_and_reap(); }

  pid_t pid() const { return pid_; }
  bool reaped() const { return pid_ <= 0; }

  // The exit status if the child has ended (non-blocking).
  std::optional<int> try_reap() {
    if (reaped()) return status_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means nothing is left to wait for, so the child counts as ended; status then keeps
    // its initial 0 because waitpid wrote nothing.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      status_ = status;
      pid_ = -1;
      return status_;
    }
    return std::nullopt;
  }
  int reap() {
    if (reaped()) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    pid_ = -1;
    return status_;
  }
  void kill_and_reap() noexcept {
    if (reaped()) return;
    ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  pid_t pid_;
  int status_ = 0;
};

struct Pipes {
  Fd read_end, write_end;
};

// Close-on-exec keeps the parent's copies out of the child; the dup2 onto descriptors 1 and 2 in
// the child creates descriptors without that flag.
Pipes make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw vexo::OSError(std::string("pipe: ") + std::strerror(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

struct Started {
  std::unique_ptr<Child> child;
  Fd out, err;
};

Started start(const Options& o) {
  if (o.argv.empty() || o.argv[0].empty())
    throw vexo::ValueError("a child process needs a program name");
  Pipes out = make_pipe(), err = make_pipe();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  // Standard input is /dev/null, so a child reading stdin sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), 2);
  if (!o.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, o.working_directory.c_str());

  // The child starts with no blocked signals and the listed signals at their default action,
  // whatever this process has set for them.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 with POSIX_SPAWN_SETPGROUP puts the child in a new group whose id is its own pid,
  // which killpg in Child relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.environment) {
    for (const auto& e : *o.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH for a name without '/', and returns an error number instead of
  // setting errno.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(),
                                o.environment ? envp.data() : environ);
  if (rc != 0) throw_start_error(o.argv[0], rc);
  // Only the read ends leave; the write ends held in out and err close when this function returns,
  // so the parent's reads see end of file once the child and its descendants close their copies.
  Started s{std::make_unique<Child>(pid), std::move(out.read_end), std::move(err.read_end)};
  return s;
}

// Reads to end of file in chunks of up to 64 KiB, keeping at most limit bytes and discarding the
// rest so the child never stalls on a full pipe. With limit 1000, 900 bytes kept and a 500-byte
// read, room is 100: 100 bytes are appended and truncated is set.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& text,
                            std::size_t limit, bool& truncated) {
  std::array<char, 65536> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(
        asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return;
    if (ec) throw std::system_error(ec);
    const std::size_t room = limit > text.size() ? limit - text.size() : 0;
    text.append(buffer.data(), std::min(room, n));
    if (n > room) truncated = true;
  }
}

// Waits until the child has ended: on a pidfd when the kernel has them, by
// polling otherwise.
asio::awaitable<void> wait_exit(Child& child) {
  auto ex = co_await asio::this_coro::executor;
  // A pidfd becomes readable when the child exits but does not reap it; reap() in run_async does
  // that afterwards.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor d(ex, pidfd);
    co_await d.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    co_return;
  }
  asio::steady_timer timer(ex);
  while (!child.try_reap()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// When several branches failed (a cancellation reaches each), the first of
// them, however deeply the groups nest.
std::exception_ptr first_failure(std::exception_ptr e) {
  for (;;) {
    try {
      std::rethrow_exception(e);
    } catch (const asio::multiple_exceptions& many) {
      e = many.first_exception();
    } catch (...) {
      return e;
    }
  }
}

}  // namespace

asio::awaitable<Result> run_async(Options options) {
  auto ex = co_await asio::this_coro::executor;
  Started s = start(options);
  Result r;
  std::exception_ptr failure;
  try {
    asio::posix::stream_descriptor out(ex, s.out.release()), err(ex, s.err.release());
    using namespace asio::experimental::awaitable_operators;
    // The && operator runs all three at once; the first to fail cancels the others, and the
    // combined error reaches the catch below.
    co_await (drain(out, r.stdout_text, options.stdout_limit, r.stdout_truncated) &&
              drain(err, r.stderr_text, options.stderr_limit, r.stderr_truncated) &&
              wait_exit(*s.child));
  } catch (...) {
    failure = first_failure(std::current_exception());
  }
  if (failure) {
    // The child is killed and reaped before the error propagates; if the coroutine is destroyed
    // instead, Child's destructor does the same.
    s.child->kill_and_reap();
    std::rethrow_exception(failure);
  }
  // The child has already ended here, so this wait is short; on the polling path it just returns
  // the stored status.
  const int status = s.child->reap();
  // exit_code stays -1 when a signal ended the child, and both fields keep their defaults for any
  // other status.
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
  co_return r;
}

Result run(const Options& options) {
  asio::io_context ctx;
  auto future = asio::co_spawn(ctx, run_async(options), asio::use_future);
  ctx.run();
  return future.get();
}

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Only the exact name followed by '=' matches: with name "A", "A=1" is removed but "AB=2" and a
// bare "A" are kept.
void unset_variable(Environment& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) {
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  });
}

void set_variable(Environment& env, std::string_view name, std::string_view value) {
  unset_variable(env, name);
  env.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace vexo::process
