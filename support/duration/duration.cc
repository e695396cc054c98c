#include "support/duration/duration.h"

#include <cmath>

namespace vexo::duration {

std::optional<std::chrono::milliseconds> from_seconds(double seconds) noexcept {
  if (std::isnan(seconds) || seconds < 0) return std::nullopt;
  // Past LONGEST (an infinite product included) the count is not computed.
  const double ms = std::ceil(seconds * 1000.0);
  if (!(ms < static_cast<double>(LONGEST.count()))) return LONGEST;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace vexo::duration
