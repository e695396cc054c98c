#include "support/media_download/media_download.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>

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
int read_into(int fd, std::uint64_t size_hint, std::string& out) {
  const std::size_t limit = max_download_bytes();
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

}  // namespace

std::size_t max_download_bytes() noexcept { return cap().load(std::memory_order_relaxed); }

std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept {
  return cap().exchange(clamp_to_size(bytes), std::memory_order_relaxed);
}

int read_within_cap(int fd, std::uint64_t size_hint, std::string& out) noexcept {
  int error = ENOMEM;
  try {
    error = read_into(fd, size_hint, out);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (error != 0) std::string().swap(out);
  return error;
}

}  // namespace vexo::media_download
