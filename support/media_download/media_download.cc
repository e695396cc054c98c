#include "support/media_download/media_download.h"

#include <algorithm>
#include <atomic>
#include <limits>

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

}  // namespace

std::size_t max_download_bytes() noexcept { return cap().load(std::memory_order_relaxed); }

std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept {
  return cap().exchange(clamp_to_size(bytes), std::memory_order_relaxed);
}

}  // namespace vexo::media_download
