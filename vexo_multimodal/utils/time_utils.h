// Time and duration helpers: repair of the times that language models write
// in minutes-and-seconds forms, and the share of a span inside a window.
//
// Models often write 1:30 not as 90 seconds but as 130 (flat MMS: minutes *
// 100 + seconds, the seconds slot in [0, 60)) or as 1.30 (M.SS: seconds as the
// first two decimals). These helpers turn such times back into seconds.
//
//   normalize_transcript_timestamps(segments);     // 55-100 becomes 55-60
//   auto_detect_timestamp_to_seconds(130, {.reference_time = 50.0});  // 90
//   convert_mmss_to_seconds(1.55);                  // 115 (up to float error)
//   calculate_time_iob(10, 20, 15, 100);            // 0.5
//
// All functions are pure. A NaN or infinite time fails with
// vexo_core::ValueError wherever it would need a whole number of minutes (so
// does a finite time whose minutes do not fit in 64 bits); negative infinity
// passes the decode unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"

namespace vexo_multimodal::utils {

// Lower bound of the seconds slot, zero length, the first reference time.
inline constexpr double ZERO_SECONDS = 0.0;
// Score of a point span inside the reference window.
inline constexpr double FULL_OVERLAP_SCORE = 1.0;
// Exclusive upper bound of the seconds slot and of M.SS seconds.
inline constexpr int SECONDS_PER_MINUTE = 60;
// Base of the flat-MMS form; a value below it is never flat MMS.
inline constexpr int FLAT_MMS_BASE = 100;
// Absolute tolerance of every test for equality with zero.
inline constexpr double ROUNDING_ABS_TOLERANCE = 1e-9;
// How far a decoded time may fall behind its reference and still be taken;
// also the length given to a segment whose end is not after its start.
inline constexpr double REFERENCE_TIME_GRACE_SECONDS = 1.0;
// Decimal places to which the seconds of an M.SS value are rounded.
inline constexpr int MMSS_ROUNDING_DIGITS = 6;
// Smallest minutes slot of a value read as an absolute round minute.
inline constexpr int ABSOLUTE_ROUND_MINUTE_MINUTES = 3;

// Context of one time: the media's total length and the previous time of the
// same sequence.
struct TimestampContext {
  std::optional<double> video_duration;
  std::optional<double> reference_time;
};

// Repaired copies of `transcripts` (same length and order; only start_time and
// end_time change, through model_copy). A known `video_duration` is used only
// when the batch is flat MMS that runs past it. Each start is judged against
// the previous repaired end, each end against its repaired start; an end not
// after its start becomes start + REFERENCE_TIME_GRACE_SECONDS.
std::vector<vexo_core::AudioTranscript> normalize_transcript_timestamps(
    const std::vector<vexo_core::AudioTranscript>& transcripts,
    std::optional<double> video_duration = std::nullopt);

// `t` itself or its flat-MMS decode, whichever the context supports: the decode
// when `t` overshoots the duration and the decode does not; with a reference,
// the decode when it is below `t` and not more than the grace behind the
// reference; with no context at all, the decode unless `t` looks like an
// absolute round minute (300, 400, ...).
double auto_detect_timestamp_to_seconds(double t, const TimestampContext& context = {});

// minutes * 60 + seconds when `t` is valid flat MMS (130 -> 90, 1005.5 ->
// 605.5), otherwise `t` unchanged (negative, below 100, seconds slot >= 60).
double decode_timestamp_to_seconds(double t);

// Minutes (truncated toward zero) * 60 + the two decimals as seconds, without
// rounding or validation: 1.55 -> 115, 1.75 -> 135, -1.30 -> -90. Null stays
// null.
std::optional<double> convert_mmss_to_seconds(std::optional<double> value);

// Whether the seconds decimals of a non-negative M.SS value, rounded to six
// places, are below 60 (1.59 yes, 1.6 and 1.599999999 no).
bool is_valid_mmss(double value);

// Share of the span [span_start, span_end] that lies inside the reference
// window, over the span's own length, in [0, 1]. A span of length zero (within
// ROUNDING_ABS_TOLERANCE; a reversed span counts as zero) is a point at
// span_start and scores 1 inside the closed window, 0 outside.
double calculate_time_iob(double span_start, double span_end, double reference_start,
                          double reference_end);

// Building blocks of the flat-MMS repair, exposed for tests.
namespace time_utils_detail {

struct FlatMmsParts {
  std::int64_t minutes;
  double seconds;  // the seconds slot, fraction included
};

// The flat-MMS reading of `t`: floor(t / 100) minutes and the rest as the
// seconds slot, or nullopt when t < 100 or the slot is outside [0, 60).
std::optional<FlatMmsParts> _flat_mms_parts(double t);

// Whether `t` reads as flat MMS with at least three minutes and a zero seconds
// slot, i.e. is more likely an exact multi-minute mark in seconds.
bool _looks_like_absolute_round_minute(double t);

// Whether a batch of raw times looks like flat MMS running past the media's
// end: every value >= 100 has a flat-MMS reading (checked in order, stopping
// at the first without one) and the largest is above `video_duration`.
bool _transcript_has_flat_mms_overflow(const std::vector<double>& timestamps,
                                       std::optional<double> video_duration);

}  // namespace time_utils_detail
}  // namespace vexo_multimodal::utils
