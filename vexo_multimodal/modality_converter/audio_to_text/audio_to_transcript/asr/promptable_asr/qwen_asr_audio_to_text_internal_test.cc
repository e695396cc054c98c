// The Qwen3-ASR reply rules: sections, word entries, grouping by gaps and the
// untimed fallback.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::modality_converter::qwen_asr_detail {
namespace {

using vexo_core::AudioTranscript;

// The reference reply: two words, each framed by a start tag and an end tag, with the space
// between them lying outside any entry.
constexpr const char* kReference =
    "<|language|>English<|text|>Hello world.<|timestamps|><|0.0|>Hello<|0.5|> <|0.5|>world.<|1.0|>";

// Maps only "English" to "en". Null, empty and every other name give nullopt, so cases with any
// other language expect no lang_id.
std::optional<std::string> english_only(const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  if (*name == "English") return "en";
  return std::nullopt;
}

// A comparable projection of a transcript (text, times, language), so that whole result lists can
// be checked with one EXPECT_EQ and printed through PrintTo on failure.
struct Seg {
  std::string text;
  double start, end;
  std::optional<std::string> lang;
};

std::vector<Seg> segs(const std::vector<AudioTranscript>& v) {
  std::vector<Seg> out;
  for (const auto& t : v) out.push_back({t.text, t.start_time, t.end_time, t.lang_id});
  return out;
}

// Times are compared with exact ==. The expected values are the same decimal literals the replies
// carry, so parsing should land on the identical doubles.
bool operator==(const Seg& a, const Seg& b) {
  return a.text == b.text && a.start == b.start && a.end == b.end && a.lang == b.lang;
}
void PrintTo(const Seg& s, std::ostream* os) {
  *os << "{" << s.text << ", " << s.start << ", " << s.end << ", " << s.lang.value_or("-") << "}";
}

// warns says whether at least one WARNING record must be logged while the reply is parsed. The
// fallback cases log one, and clean replies must log none.
struct Case {
  const char* name;
  std::string reply;
  const char* granularity;
  std::vector<Seg> expected;
  bool warns;
};

TEST(QwenReplyParsing, CaseTable) {
  const std::string en = "<|language|>English";
  const Case cases[] = {
      {"reference, words", kReference, "word",
       {{"Hello", 0.0, 0.5, "en"}, {"world.", 0.5, 1.0, "en"}}, false},
      {"reference, segment", kReference, "segment", {{"Hello world.", 0.0, 1.0, "en"}}, false},
      {"gap equal to threshold splits",
       "<|timestamps|><|0|>a<|1.0|><|3.0|>b<|4|>", "segment",
       {{"a", 0, 1, std::nullopt}, {"b", 3, 4, std::nullopt}}, false},
      {"gap below threshold joins", "<|timestamps|><|0|>a<|1.0|><|2.99|>b<|4|>", "segment",
       {{"a b", 0, 4, std::nullopt}}, false},
      {"no timestamps section", en + "<|text|> Hello ", "segment", {{"Hello", 0, 0, "en"}}, true},
      {"no timestamps section, words", en + "<|text|> Hello ", "word", {{"Hello", 0, 0, "en"}},
       true},
      {"no tags at all", "  plain words  ", "segment", {{"plain words", 0, 0, std::nullopt}}, true},
      {"language only", "<|language|>English", "segment",
       {{"<|language|>English", 0, 0, "en"}}, true},
      {"empty text and timestamps", en + "<|text|><|timestamps|>", "segment", {{"", 0, 0, "en"}},
       true},
      {"whitespace word skipped", "<|timestamps|><|0|> \n <|1|><|1|>x<|2|>", "word",
       {{"x", 1, 2, std::nullopt}}, false},
      {"malformed times hold no entry",
       "<|text|>t<|timestamps|><|.5|>a<|1|> <|1.|>b<|2|> <|-1|>c<|2|> <|1,5|>d<|2|>", "word",
       {{"t", 0, 0, std::nullopt}}, true},
      {"unknown language", "<|language|>Klingon<|text|>x", "word", {{"x", 0, 0, std::nullopt}},
       true},
      {"language cut at timestamps", "<|language|> English <|timestamps|><|0|>w<|1|>", "word",
       {{"w", 0, 1, "en"}}, false},
      {"overlapping words stay unmerged", "<|timestamps|><|0|>a<|2|><|1|>b<|1.5|><|1.5|>c<|3|>",
       "word", {{"a", 0, 2, std::nullopt}, {"b", 1, 1.5, std::nullopt}, {"c", 1.5, 3, std::nullopt}},
       false},
      {"segment ends at the last word's end",
       "<|timestamps|><|0|>a<|5|><|1|>b<|2|>", "segment", {{"a b", 0, 2, std::nullopt}}, false},
      {"end tag never reused as a start", "<|timestamps|><|0|>a<|1|>b<|2|>", "word",
       {{"a", 0, 1, std::nullopt}}, false},
      {"words missing from timestamps appear nowhere",
       "<|text|>one two<|timestamps|><|0|>one<|1|>", "word", {{"one", 0, 1, std::nullopt}}, false},
  };
  // One logger is shared by all cases, but each case opens its own capture. A warning from one
  // case is therefore never counted for the next.
  auto logger = vexo_core::LoggerManager().get_logger("QwenReplyParsingTest");
  for (const Case& c : cases) {
    vexo_testing::ScopedLogCapture capture(logger);
    // With the threshold at 2.0, "a" ending at 1.0 and "b" starting at 3.0 leave a gap of exactly
    // 2.0, which splits. A start of 2.99 leaves 1.99, which joins into "a b" spanning 0 to 4.
    ReplySettings settings{.timestamp_granularity = c.granularity,
                           .segment_gap_threshold = 2.0,
                           .logger = logger.get(),
                           .to_iso = english_only};
    EXPECT_EQ(segs(parse_qwen_response(c.reply, settings)), c.expected) << c.name;
    bool warned = false;
    // Any single WARNING record is enough; records at other levels are ignored.
    for (const auto& r : capture.handler().records())
      warned = warned || r.level == vexo_core::WARNING;
    EXPECT_EQ(warned, c.warns) << c.name;
  }
}

// With threshold 0, "b" starts at 1.0, exactly where "a" ends. That gap of 0 is not below 0, so it
// splits. "c" starts at 1.5, before b's end at 2, a gap of -0.5, so it joins. The joined segment
// then ends at c's end of 3.
TEST(QwenReplyParsing, ThresholdZeroSplitsAtEveryNonOverlappingWord) {
  std::vector<AudioTranscript> words{{.text = "a", .start_time = 0, .end_time = 1},
                                     {.text = "b", .start_time = 1, .end_time = 2},
                                     {.text = "c", .start_time = 1.5, .end_time = 3}};
  EXPECT_EQ(segs(group_words_by_gap(words, "en", 0.0, nullptr)),
            (std::vector<Seg>{{"a", 0, 1, "en"}, {"b c", 1, 3, "en"}}));
  // An empty word list yields an empty result rather than an empty segment.
  EXPECT_TRUE(group_words_by_gap({}, std::nullopt, 2.0, nullptr).empty());
}

// parse_time accepts digits from any Unicode decimal digit set, and 400 nines overflow the double
// to infinity instead of failing.
TEST(QwenReplyParsing, TimesReadAsFloatDoes) {
  EXPECT_EQ(parse_time("12.5"), 12.5);
  EXPECT_EQ(parse_time("\u0663.\u0665"), 3.5);           // Arabic-Indic digits
  EXPECT_EQ(parse_time("\U0001D7D9\U0001D7D8"), 10.0);    // mathematical bold 1 0
  EXPECT_EQ(parse_time("\uFF17"), 7.0);                   // full-width 7
  EXPECT_TRUE(std::isinf(parse_time(std::string(400, '9'))));
  // Such digits match the pattern too, as in Python.
  ReplySettings settings{.timestamp_granularity = "word", .to_iso = english_only};
  // Tags written with non-ASCII digits still form word entries, here reading as 1 and 2.5.
  EXPECT_EQ(segs(parse_qwen_response("<|timestamps|><|\u0661|>x<|\u0662.\u0665|>", settings)),
            (std::vector<Seg>{{"x", 1, 2.5, std::nullopt}}));
}

// Without a language tag, extract_language returns nullopt without calling to_iso at all.
// extract_text keeps everything after the text tag, trimmed, even a later language tag.
TEST(QwenReplyParsing, NoLanguageSectionNeedsNoLookup) {
  bool asked = false;
  ToIso probe = [&](const std::optional<std::string>&) -> std::optional<std::string> {
    asked = true;
    return std::nullopt;
  };
  EXPECT_EQ(extract_language("<|text|>x", probe), std::nullopt);
  EXPECT_FALSE(asked);
  EXPECT_EQ(extract_text("<|text|> a <|language|>English "), "a <|language|>English");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::qwen_asr_detail
