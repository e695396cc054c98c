/*
 * Checks the flat-MMS building blocks, the order of auto_detect's rules, batch repair, M.SS
 * conversion and validation, failure on non-finite times, and the span share score. Most checks
 * are tables of inputs and expected outputs, and each failing case prints its input. segments
 * builds transcripts from start–end pairs, and spans_of reads the pairs back, so batch cases
 * compare only times.
 */
#include "vexo_multimodal/utils/time_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::utils {
namespace {

using namespace time_utils_detail;
using vexo_core::AudioTranscript;
using Spans = std::vector<std::pair<double, double>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::optional<double> kNone = std::nullopt;

std::vector<AudioTranscript> segments(const Spans& spans) {
  std::vector<AudioTranscript> out;
  for (const auto& [start, end] : spans)
    out.push_back({.text = "t" + std::to_string(out.size()), .start_time = start, .end_time = end});
  return out;
}

Spans spans_of(const std::vector<AudioTranscript>& segs) {
  Spans out;
  for (const auto& s : segs) out.emplace_back(s.start_time, s.end_time);
  return out;
}

TEST(FlatMms, PartsAndDecode) {
  const struct {
    double t;
    std::optional<std::pair<std::int64_t, double>> parts;
    double decoded;
  } cases[] = {
      {99.9, std::nullopt, 99.9},
      {100, {{1, 0}}, 60},
      {130, {{1, 30}}, 90},
      {159, {{1, 59}}, 119},
      {159.999, {{1, 59.999}}, 119.999},
      {160, std::nullopt, 160},
      {165, std::nullopt, 165},
      {1005.5, {{10, 5.5}}, 605.5},
      {-130, std::nullopt, -130},
  };
  for (const auto& c : cases) {
    const auto parts = _flat_mms_parts(c.t);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.t;
    if (parts) {
      EXPECT_EQ(parts->minutes, c.parts->first) << c.t;
      // The slot comes from floating subtraction, for example 159.999 - 100, so it is compared
      // within a tolerance.
      EXPECT_NEAR(parts->seconds, c.parts->second, 1e-9) << c.t;
    }
    EXPECT_DOUBLE_EQ(decode_timestamp_to_seconds(c.t), c.decoded) << c.t;
  }
  // Negative infinity returns before any conversion, so it passes unchanged rather than throwing.
  EXPECT_EQ(decode_timestamp_to_seconds(-kInf), -kInf);
}

TEST(FlatMms, AbsoluteRoundMinute) {
  for (double t : {300.0, 400.0, 1200.0, 300.0000000001})
    EXPECT_TRUE(_looks_like_absolute_round_minute(t)) << t;
  // 200 has only two minutes, 305 has a nonzero slot, 165 has no reading, and 300.001 has a slot
  // far beyond the 1e-9 tolerance.
  for (double t : {200.0, 305.0, 99.0, 165.0, 300.001})
    EXPECT_FALSE(_looks_like_absolute_round_minute(t)) << t;
}

TEST(FlatMms, OverflowOfABatch) {
  const struct {
    std::vector<double> times;
    std::optional<double> duration;
    bool want;
  } cases[] = {
      {{}, 10.0, false},
      {{150}, kNone, false},
      {{50, 90}, 10.0, false},      // nothing >= 100 takes part
      {{130, 165}, 100.0, false},   // 165 has no flat-MMS reading
      {{165, kInf}, 100.0, false},  // the test stops before infinity
      {{130, 150}, 150.0, false},   // largest equal to the duration
      {{0, 50, 130, 150}, 100.0, true},
      {{130}, 0.0, true},          // zero is a duration
      {{kNan, 130}, 100.0, true},  // NaN is no candidate
  };
  for (const auto& c : cases)
    EXPECT_EQ(_transcript_has_flat_mms_overflow(c.times, c.duration), c.want)
        << ::testing::PrintToString(c.times);
}

// Three cases per row. The case 500/250/290 decodes to 300, which is above the duration, so the
// reference rule takes it (300 ≥ 289). The case 300/none/0 decodes to 180, because the
// round-minute rule applies only without any context.
TEST(AutoDetect, FirstApplicableRuleDecides) {
  const struct {
    double t;
    std::optional<double> duration, reference;
    double want;
  } cases[] = {
      {90, 10.0, 500.0, 90},    {165, kNone, 0.0, 165},   {130, 100.0, kNone, 90},
      {130, 200.0, kNone, 130}, {130, 130.0, kNone, 130},  // t equal to the duration
      {500, 250.0, 290.0, 300}, {130, kNone, 50.0, 90},   {230, kNone, 151.0, 150},
      {230, kNone, 200.0, 230}, {130, kNone, 91.0, 90},  // exactly the grace behind
      {130, kNone, 91.5, 130},  {130, kNone, kNone, 90},  {200, kNone, kNone, 120},
      {300, kNone, kNone, 300}, {300, kNone, 0.0, 180},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(auto_detect_timestamp_to_seconds(
                         c.t, {.video_duration = c.duration, .reference_time = c.reference}),
                     c.want)
        << c.t;
}

TEST(NormalizeTranscriptTimestamps, RepairsABatch) {
  const struct {
    Spans in;
    std::optional<double> duration;
    Spans want;
  } cases[] = {
      {{}, kNone, {}},
      {{}, 100.0, {}},
      {{{0, 5}, {5, 12}, {55, 100}, {100, 105}}, kNone, {{0, 5}, {5, 12}, {55, 60}, {60, 65}}},
      {{{0, 90}, {90, 101}, {101, 110}}, kNone, {{0, 90}, {90, 101}, {101, 110}}},
      {{{0, 5}, {5, 130}}, kNone, {{0, 5}, {5, 90}}},
      {{{0, 50}, {50, 130}, {130, 150}}, 100.0, {{0, 50}, {50, 90}, {90, 110}}},
      // Overflow lets the duration rule take a decode that is behind its reference.
      {{{0, 90}, {90, 101}}, 95.0, {{0, 90}, {90, 91}}},
      {{{0, 90}, {90, 101}}, 200.0, {{0, 90}, {90, 101}}},
      {{{30, 30}, {40, 35}}, kNone, {{30, 31}, {40, 41}}},
      // The adjusted end (71), not the raw one, is the next start's reference.
      {{{70, 20}, {100, 110}}, kNone, {{70, 71}, {100, 110}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spans_of(normalize_transcript_timestamps(segments(c.in), c.duration)), c.want)
        << ::testing::PrintToString(c.in);
}

// The second segment shows the chain: start 130 decodes to 90 against the reference 90, the end
// also gives 90, and end ≤ start makes it 91.
TEST(NormalizeTranscriptTimestamps, CopiesOtherFieldsAndLeavesTheInput) {
  const std::vector<AudioTranscript> input{
      {.text = "hello", .start_time = 0, .end_time = 130, .lang_id = "en"},
      {.text = "bye", .start_time = 130, .end_time = 130, .lang_id = std::nullopt},
  };
  const auto before = input;
  const auto out = normalize_transcript_timestamps(input);
  EXPECT_EQ(input, before);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            (AudioTranscript{.text = "hello", .start_time = 0, .end_time = 90, .lang_id = "en"}));
  EXPECT_EQ(out[1], (AudioTranscript{.text = "bye", .start_time = 90, .end_time = 91}));
}

TEST(Mmss, ConvertAndValidate) {
  EXPECT_EQ(convert_mmss_to_seconds(std::nullopt), std::nullopt);
  const struct {
    double value;
    double seconds;
    bool valid;
  } cases[] = {
      {1.55, 115, true},
      {0.45, 45, true},
      {2, 120, true},
      {1.75, 135, false},
      {-1.30, -90, true},
      {1.59, 119, true},
      {0.3, 30, true},
      {1.6, 120, false},
      {1.599999999, 119.9999999, false},
      {1.599999994, 119.9999994, true},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(*convert_mmss_to_seconds(c.value), c.seconds, 1e-6) << c.value;
    EXPECT_EQ(is_valid_mmss(c.value), c.valid) << c.value;
  }
}

TEST(TimeUtils, NonFiniteTimesFailInsteadOfBecomingIntegers) {
  // Each call is a named lambda, so a missing throw reports which case failed.
  const std::vector<std::pair<std::string, std::function<void()>>> calls{
      {"decode NaN", [] { decode_timestamp_to_seconds(kNan); }},
      {"decode inf", [] { decode_timestamp_to_seconds(kInf); }},
      {"decode 1e300", [] { decode_timestamp_to_seconds(1e300); }},
      {"auto-detect NaN", [] { auto_detect_timestamp_to_seconds(kNan); }},
      {"overflow inf",
       [] {
         _transcript_has_flat_mms_overflow({130, kInf}, 100.0);
       }},
      {"normalize inf",
       [] {
         // With no duration the overflow check returns early, so the infinite start throws while
         // it is decoded.
         normalize_transcript_timestamps(segments({{0, 5}, {kInf, 9}}));
       }},
      {"convert NaN", [] { convert_mmss_to_seconds(kNan); }},
      {"convert -inf", [] { convert_mmss_to_seconds(-kInf); }},
      {"valid NaN", [] { is_valid_mmss(kNan); }},
      {"valid inf", [] { is_valid_mmss(kInf); }},
  };
  for (const auto& [name, call] : calls) EXPECT_THROW(call(), vexo_core::ValueError) << name;
}

TEST(CalculateTimeIob, ShareOfTheSpanInsideTheWindow) {
  const struct {
    double span_start, span_end, ref_start, ref_end, want;
  } cases[] = {
      {10, 20, 0, 100, 1.0},
      {10, 20, 15, 100, 0.5},
      {10, 20, 5, 12, 0.2},
      {10, 20, 20, 30, 0.0},
      {10, 20, 30, 40, 0.0},
      {15, 15, 10, 20, 1.0},
      {20, 20, 10, 20, 1.0},
      {25, 25, 10, 20, 0.0},
      {20, 10, 10, 30, 1.0},
      {15, 20, 30, 10, 0.0},
      {15, 15.0000000005, 10, 20, 1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(calculate_time_iob(c.span_start, c.span_end, c.ref_start, c.ref_end), c.want)
        << c.span_start << "-" << c.span_end << " in " << c.ref_start << "-" << c.ref_end;
}

}  // namespace
}  // namespace vexo_multimodal::utils
