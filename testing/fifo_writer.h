// A writer on a named pipe that is already there when a reader opens it, so
// that a reader which never waits for a writer (the local file readers) sees
// one, and still writing while the reader reads: the pipe's buffer is made one
// page, far less than the content.
//
//   ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
//   vexo::testing::FifoWriter writer(fifo, content);
//   ASSERT_TRUE(writer.started());
//   EXPECT_EQ(read_the_path(fifo), content);
//
// The writer keeps a reader of its own on the FIFO: it lets the write end open
// without waiting, and keeps the bytes in the pipe until the reader under test
// takes them. Destroying the writer closes it, which ends a writer whose
// reader went away early (its write fails with EPIPE, never a signal), and
// joins the writing thread.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace vexo::testing {

class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& fifo, std::string content) {
    hold_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (hold_ < 0) return;
    (void)::fcntl(hold_, F_SETPIPE_SZ, 4096);
    const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return;
    writer_ = std::thread([out, content = std::move(content)] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(out, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(out);
    });
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() {
    if (hold_ >= 0) ::close(hold_);
    if (writer_.joinable()) writer_.join();
  }

  // Whether the write end opened and the writing thread runs.
  bool started() const { return writer_.joinable(); }

 private:
  int hold_ = -1;
  std::thread writer_;
};

}  // namespace vexo::testing
