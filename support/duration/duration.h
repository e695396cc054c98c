// Seconds handed in by a caller (a time limit, a back-off) as a duration: the
// one checked conversion of the library.
//
//   std::optional<std::chrono::milliseconds> limit = vexo::duration::from_seconds(options.timeout);
//   if (!limit) throw MyConfigError("timeout must be a number of seconds >= 0");
//   request.timeout = *limit;
//
// - NaN and negative numbers name no duration: the answer is nullopt, which
//   the caller refuses as the configuration error of its own component.
// - Zero stays zero (what it means, often "no limit", is the consumer's); any
//   positive number is rounded up to the next whole millisecond, so that it
//   never becomes that zero.
// - A number past LONGEST, infinity included, saturates there. LONGEST is a
//   century: beyond any real wait, yet small enough that its conversion to a
//   standard clock's nanoseconds and its sum with that clock's now() cannot
//   overflow, so a saturated limit means "effectively no limit" at every
//   consumer (an HTTP transfer, a timer, a deadline computed from now()).
#pragma once

#include <chrono>
#include <optional>

namespace vexo::duration {

// The longest duration from_seconds gives: 100 years.
inline constexpr std::chrono::milliseconds LONGEST =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(100));

// `seconds` as whole milliseconds (rounded up, saturated at LONGEST); nullopt
// for NaN and negative numbers.
std::optional<std::chrono::milliseconds> from_seconds(double seconds) noexcept;

}  // namespace vexo::duration
