#include "support/media_download/media_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace vexo::media_download {
namespace {

std::size_t clamp_to_size(std::uint64_t bytes) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(bytes, 1, std::numeric_limits<std::size_t>::max()));
}

std::atomic<std::size_t>& cap() {
  static std::atomic<std::size_t> value{clamp_to_size(DEFAULT_MAX_DOWNLOAD_BYTES)};
  return value;
}

// read_within_cap, but for memory, whose failures it throws.
int read_into(int fd, std::uint64_t size_hint, std::string& out, std::uint64_t limit_bytes) {
  const std::size_t limit = clamp_to_size(limit_bytes);
  if (size_hint > limit) return EFBIG;
  out.resize(static_cast<std::size_t>(size_hint));
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {  // the hint is used up: the file may go on
      if (done >= limit) {
        char probe;
        const ssize_t more = ::read(fd, &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return errno;
        if (more == 0) break;
        return EFBIG;
      }
      out.resize(done + std::min<std::size_t>(65536, limit - done));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return 0;
}

LocalFileStatus failed(int error, LocalFileStatus::Stage stage) { return {.error = error, .stage = stage}; }

}  // namespace

std::size_t max_download_bytes() noexcept { return cap().load(std::memory_order_relaxed); }

std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept {
  return cap().exchange(clamp_to_size(bytes), std::memory_order_relaxed);
}

int read_within_cap(int fd, std::uint64_t size_hint, std::string& out, std::uint64_t limit) noexcept {
  int error = ENOMEM;
  try {
    error = read_into(fd, size_hint, out, limit);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (error != 0) std::string().swap(out);
  return error;
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t LocalFile::size_hint() const noexcept {
  return S_ISREG(status_.st_mode) && status_.st_size > 0 ? static_cast<std::uint64_t>(status_.st_size) : 0;
}

LocalFileStatus open_local_file(std::string_view path, LocalFile& file) noexcept {
  using Stage = LocalFileStatus::Stage;
  file = LocalFile();
  // The system reads a path up to its first NUL: the text after it would be
  // dropped silently and another file opened.
  if (path.find('\0') != std::string_view::npos) return failed(EINVAL, Stage::path);
  std::string name;
  try {
    name.assign(path);
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM, Stage::open);
  }
  // O_NONBLOCK: opening a FIFO never waits for a writer, nor a device for its line.
  LocalFile opened;
  opened.fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (opened.fd_ < 0) return failed(errno, Stage::open);
  if (::fstat(opened.fd_, &opened.status_) != 0) return failed(errno, Stage::open);
  if (S_ISDIR(opened.status_.st_mode)) return failed(EISDIR, Stage::open);
  if (S_ISFIFO(opened.status_.st_mode)) {
    // A pipe with a writer is read to its end; one without ends at once
    // (a read finds no writer and gives end of file).
    const int flags = ::fcntl(opened.fd_, F_GETFL);
    if (flags < 0 || ::fcntl(opened.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(errno, Stage::open);
  }
  file = std::move(opened);
  return {};
}

LocalFileStatus read_local_file(std::string_view path, std::string& out, std::uint64_t limit) noexcept {
  std::string().swap(out);
  LocalFile file;
  if (LocalFileStatus opened = open_local_file(path, file); !opened.ok()) return opened;
  if (const int error = read_within_cap(file.fd(), file.size_hint(), out, limit))
    return failed(error, LocalFileStatus::Stage::read);
  return {};
}

}  // namespace vexo::media_download
