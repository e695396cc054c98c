/*
 * Implements the repair of minutes-and-seconds times written by models, and the share of a span
 * inside a window. Every conversion to whole minutes goes through to_int64, which throws
 * ValueError for NaN, infinities and values outside 64 bits. _flat_mms_parts is the core split,
 * and decoding, the round-minute check and the batch overflow check are built on it. auto_detect
 * chooses between the raw time and its decode by context. normalize_transcript_timestamps runs
 * auto_detect over the segments in order, passing each repaired time on as the next reference.
 */
#include "vexo_multimodal/utils/time_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::utils {
namespace {

// A whole-valued double as a 64-bit integer. NaN, infinities and values beyond
// the 64-bit range have none; they fail instead of being converted (which
// would be undefined behaviour).
std::int64_t to_int64(double whole, double original) {
  // 2^63 is exact as a double; int64 stops at 2^63 - 1, so the upper bound is exclusive and -2^63
  // is allowed.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(whole) || whole < -kLimit || whole >= kLimit)
    throw vexo_core::ValueError(fmt::format("Time {} has no whole number of minutes.", original));
  return static_cast<std::int64_t>(whole);
}

// Absorbs floating error: 300.0000000001 leaves a seconds slot of about 1e-10, which counts as
// zero.
bool is_zero(double x) { return std::fabs(x - ZERO_SECONDS) <= ROUNDING_ABS_TOLERANCE; }

// `x` rounded to `digits` decimal places, correctly rounded (ties to even on
// the exact binary value), as decimal rounding of the text form does.
double round_to_digits(double x, int digits) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, x);
  // printf's "%.*f" rounds from the exact binary value, and strtod reads the text back as the
  // nearest double.
  return std::strtod(buffer, nullptr);
}

}  // namespace

namespace time_utils_detail {

std::optional<FlatMmsParts> _flat_mms_parts(double t) {
  // Negative infinity stops here, so it is never converted; NaN fails this comparison and goes on
  // to throw in to_int64.
  if (t < FLAT_MMS_BASE) return std::nullopt;
  const std::int64_t minutes = to_int64(std::floor(t / FLAT_MMS_BASE), t);
  // `minutes` came from a double, so converting it back is exact.
  const double seconds = t - static_cast<double>(minutes) * FLAT_MMS_BASE;
  // Rejects a slot of 60 or more, for example 165, which gives 1 minute and a slot of 65.
  if (seconds >= ZERO_SECONDS && seconds < SECONDS_PER_MINUTE)
    return FlatMmsParts{minutes, seconds};
  return std::nullopt;
}

bool _looks_like_absolute_round_minute(double t) {
  const auto parts = _flat_mms_parts(t);
  return parts && parts->minutes >= ABSOLUTE_ROUND_MINUTE_MINUTES && is_zero(parts->seconds);
}

bool _transcript_has_flat_mms_overflow(const std::vector<double>& timestamps,
                                       std::optional<double> video_duration) {
  if (timestamps.empty() || !video_duration) return false;
  std::optional<double> largest;
  for (double t : timestamps) {
    // The negated test skips both values below 100 and NaN, because every comparison with NaN is
    // false.
    if (!(t >= FLAT_MMS_BASE)) continue;
    // The first value without a flat-MMS reading ends the scan, so later values, infinity
    // included, are never converted.
    if (!_flat_mms_parts(t)) return false;
    if (!largest || t > *largest) largest = t;
  }
  // The comparison is strict: a largest time equal to the duration is not an overflow.
  return largest && *largest > *video_duration;
}

}  // namespace time_utils_detail

using namespace time_utils_detail;

double decode_timestamp_to_seconds(double t) {
  // Returning here lets negative infinity through unchanged; NaN goes on and throws.
  if (t < 0) return t;
  const auto parts = _flat_mms_parts(t);
  if (!parts) return t;
  return static_cast<double>(parts->minutes) * SECONDS_PER_MINUTE + parts->seconds;
}

double auto_detect_timestamp_to_seconds(double t, const TimestampContext& context) {
  const double decoded = decode_timestamp_to_seconds(t);
  // For any t of at least 100 minutes*60 + slot is below minutes*100 + slot, so equality means t
  // had no flat-MMS reading.
  if (decoded == t) return t;
  const auto& duration = context.video_duration;
  // The duration rule comes before the reference rule: 130 against a duration of 100 decodes to
  // 90, whatever the reference is.
  if (duration && t > *duration && decoded <= *duration) return decoded;
  if (const auto& reference = context.reference_time) {
    // For example, 230 decodes to 150. Against reference 151 the floor is 150, so 150 is returned;
    // against 200 the raw 230 is kept.
    return decoded >= *reference - REFERENCE_TIME_GRACE_SECONDS && decoded < t ? decoded : t;
  }
  // Reached only with no reference; normalize_transcript_timestamps always passes one. Here 200
  // becomes 120, while 300 stays 300.
  if (!duration) return _looks_like_absolute_round_minute(t) ? t : decoded;
  return t;
}

std::vector<vexo_core::AudioTranscript> normalize_transcript_timestamps(
    const std::vector<vexo_core::AudioTranscript>& transcripts,
    std::optional<double> video_duration) {
  std::vector<double> raw;
  // Starts and ends are interleaved, two per segment, for the batch overflow check.
  raw.reserve(transcripts.size() * 2);
  for (const auto& segment : transcripts) {
    raw.push_back(segment.start_time);
    raw.push_back(segment.end_time);
  }
  // The duration takes part only for a batch that is flat MMS running past it.
  const std::optional<double> duration_context =
      _transcript_has_flat_mms_overflow(raw, video_duration) ? video_duration : std::nullopt;

  std::vector<vexo_core::AudioTranscript> repaired;
  repaired.reserve(transcripts.size());
  // The first start is judged against zero.
  double previous_end = ZERO_SECONDS;
  for (const auto& segment : transcripts) {
    const double start = auto_detect_timestamp_to_seconds(
        segment.start_time, {.video_duration = duration_context, .reference_time = previous_end});
    double end = auto_detect_timestamp_to_seconds(
        segment.end_time, {.video_duration = duration_context, .reference_time = start});
    // Gives every segment a positive length: (30, 30) becomes (30, 31).
    if (end <= start) end = start + REFERENCE_TIME_GRACE_SECONDS;
    repaired.push_back(segment.model_copy({{"start_time", start}, {"end_time", end}}));
    // The repaired end, not the raw one, becomes the next reference: for (70, 20) the end is 71,
    // and the next start is judged against 71.
    previous_end = end;
  }
  return repaired;
}

std::optional<double> convert_mmss_to_seconds(std::optional<double> value) {
  if (!value) return std::nullopt;
  // Truncating toward zero keeps the sign on both parts: for -1.30, minutes is -1 and the seconds
  // are -30, giving -90.
  const double minutes = static_cast<double>(to_int64(std::trunc(*value), *value));
  const double seconds = (*value - minutes) * FLAT_MMS_BASE;
  return minutes * SECONDS_PER_MINUTE + seconds;
}

bool is_valid_mmss(double value) {
  const double minutes = static_cast<double>(to_int64(std::trunc(value), value));
  // Rounding to six places absorbs binary error: 1.599999999 rounds to 60.000000 and is invalid,
  // while 1.599999994 rounds to 59.999999 and is valid.
  const double seconds = round_to_digits((value - minutes) * FLAT_MMS_BASE, MMSS_ROUNDING_DIGITS);
  return seconds < SECONDS_PER_MINUTE;
}

double calculate_time_iob(double span_start, double span_end, double reference_start,
                          double reference_end) {
  // A reversed span is clamped to length zero, so it is scored as a point.
  const double span_duration = std::max(ZERO_SECONDS, span_end - span_start);
  if (is_zero(span_duration)) {
    return reference_start <= span_start && span_start <= reference_end ? FULL_OVERLAP_SCORE
                                                                        : ZERO_SECONDS;
  }
  const double intersection_start = std::max(span_start, reference_start);
  const double intersection_end = std::min(span_end, reference_end);
  const double intersection = std::max(ZERO_SECONDS, intersection_end - intersection_start);
  // For example, the span 10–20 in the window 15–100 overlaps on 15–20, and 5 / 10 gives 0.5.
  return intersection / span_duration;
}

}  // namespace vexo_multimodal::utils
