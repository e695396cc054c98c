/*
 * Parses the tagged reply of the Qwen engine into transcript segments. It takes the language from
 * the text after TAG_LANGUAGE, the full text after TAG_TEXT up to TAG_TIMESTAMPS, and one start
 * and end time per word from WORD_TIMESTAMP_PATTERN matches after TAG_TIMESTAMPS.
 * parse_qwen_response combines these: it returns the words as they are, merges them by silence gap
 * for "segment" granularity, or returns one untimed segment when no word matched. Times are turned
 * into ASCII before parsing, and the only state is the regexes, compiled once.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text_internal.h"

#include <cstdlib>
#include <utility>

#include "support/pytext/pytext.h"
#include "support/regex/regex.h"

namespace vexo_multimodal::modality_converter::qwen_asr_detail {

namespace {

using vexo_core::AudioTranscript;

const vexo::Regex& word_pattern() {
  // Compiled on first use and shared by every later call.
  static const vexo::Regex pattern(WORD_TIMESTAMP_PATTERN);
  return pattern;
}

// Encodes one code point as UTF-8 and full-matches it against \d, so the answer follows the regex
// library's notion of a decimal digit.
bool is_decimal_digit(char32_t cp) {
  static const vexo::Regex digit(R"(\d)");
  std::string text;
  vexo::pytext::append_utf8(text, cp);
  return digit.full_match(text);
}

// The value of a Unicode decimal digit. Decimal digits are encoded in runs of
// ten, zero first, and adjacent runs are whole; the value is the distance to
// the start of the contiguous block, modulo ten.
int digit_value(char32_t cp) {
  // Fast path for ASCII digits.
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  // Walks back one code point at a time, one regex test per step, to the start of the contiguous
  // digit block, then takes the distance modulo ten. For a block starting at S, S+7 gives 7, and
  // in two adjacent runs S+13 gives 3.
  char32_t start = cp;
  while (start > 0 && is_decimal_digit(start - 1)) --start;
  return static_cast<int>((cp - start) % 10);
}

// The text after the first occurrence of tag; each caller first checks that the tag is present,
// since find would otherwise give npos.
std::string_view after(std::string_view text, std::string_view tag) {
  return text.substr(text.find(tag) + tag.size());
}

}  // namespace

// Rebuilds the number in ASCII, keeping '.' and mapping every other code point through
// digit_value, then reads it with strtod; e.g. "1.50" gives 1.5. strtod gives 0 when nothing
// usable is found.
double parse_time(std::string_view digits) {
  std::string ascii;
  ascii.reserve(digits.size());
  for (std::size_t pos = 0; pos < digits.size();) {
    const char32_t cp = vexo::pytext::next_code_point(digits, pos);
    if (cp == U'.') ascii += '.';
    else ascii += static_cast<char>('0' + digit_value(cp));
  }
  return std::strtod(ascii.c_str(), nullptr);  // HUGE_VAL past the range, as float()
}

std::optional<std::string> extract_language(std::string_view raw_text, const ToIso& to_iso) {
  // A reply with no language tag has no language.
  if (raw_text.find(TAG_LANGUAGE) == std::string_view::npos) return std::nullopt;
  std::string_view part = after(raw_text, TAG_LANGUAGE);
  std::string_view name = part;
  // TAG_TEXT is tried before TAG_TIMESTAMPS, so it ends the name even when the timestamp tag comes
  // earlier; with neither tag present, the name runs to the end of the reply.
  for (std::string_view end_tag : {TAG_TEXT, TAG_TIMESTAMPS}) {
    if (const auto at = part.find(end_tag); at != std::string_view::npos) {
      name = part.substr(0, at);
      break;
    }
  }
  // Stripped first, so " English " and "English" convert alike.
  return to_iso(std::string(vexo::pytext::strip(name)));
}

std::string extract_text(std::string_view raw_text) {
  // Without a text tag, the whole reply is the text, stripped.
  if (raw_text.find(TAG_TEXT) == std::string_view::npos)
    return std::string(vexo::pytext::strip(raw_text));
  std::string_view part = after(raw_text, TAG_TEXT);
  if (const auto at = part.find(TAG_TIMESTAMPS); at != std::string_view::npos)
    part = part.substr(0, at);
  return std::string(vexo::pytext::strip(part));
}

std::vector<AudioTranscript> extract_word_timestamps(std::string_view raw_text,
                                                     const std::optional<std::string>& lang_id) {
  std::vector<AudioTranscript> words;
  if (raw_text.find(TAG_TIMESTAMPS) == std::string_view::npos) return words;
  const std::string_view section = after(raw_text, TAG_TIMESTAMPS);
  std::size_t pos = 0;
  // Each match resumes the search at the end of the previous one. Groups 1 and 3 are the start and
  // end times, and group 2 is the word; a word that strips to empty is dropped.
  while (auto m = word_pattern().search(section, pos)) {
    pos = m->end(0);
    const std::string_view word = vexo::pytext::strip(m->group(2));
    if (word.empty()) continue;
    words.push_back({.text = std::string(word),
                     .start_time = parse_time(m->group(1)),
                     .end_time = parse_time(m->group(3)),
                     .lang_id = lang_id});
  }
  return words;
}

std::vector<AudioTranscript> group_words_by_gap(std::vector<AudioTranscript> words,
                                                const std::optional<std::string>& lang_id,
                                                double segment_gap_threshold,
                                                vexo_core::Logger* logger) {
  // No words gives no segments.
  if (words.empty()) return words;
  std::vector<AudioTranscript> segments;
  std::string text = words.front().text;
  double start = words.front().start_time;
  double end = words.front().end_time;
  // Appends the segment built so far, with the shared lang_id.
  auto close = [&] {
    segments.push_back({.text = text, .start_time = start, .end_time = end, .lang_id = lang_id});
  };
  for (std::size_t i = 1; i < words.size(); ++i) {
    const AudioTranscript& w = words[i];
    // A gap at least as large as the threshold starts a new segment, the gap being measured from
    // the end of the last word taken. With a threshold of 0.5, a word starting 0.5 after it splits
    // and one starting 0.4 after joins with a space; overlapping words always join when the
    // threshold is positive.
    if (w.start_time - end >= segment_gap_threshold) {
      close();
      text = w.text;
      start = w.start_time;
    } else {
      text += ' ';
      text += w.text;
    }
    // The end always moves to the latest word, whether that word started a segment or joined one.
    end = w.end_time;
  }
  close();
  if (logger != nullptr)
    logger->debug("Grouped %d words into %d segment(s) with gap threshold %.2fs",
                  static_cast<long long>(words.size()), static_cast<long long>(segments.size()),
                  segment_gap_threshold);
  return segments;
}

std::vector<AudioTranscript> parse_qwen_response(std::string_view raw_text,
                                                 const ReplySettings& settings) {
  const std::optional<std::string> lang_id = extract_language(raw_text, settings.to_iso);
  const std::string full_text = extract_text(raw_text);
  std::vector<AudioTranscript> words = extract_word_timestamps(raw_text, lang_id);
  // No timed words gives a single segment from 0 to 0.
  if (words.empty()) {
    if (settings.logger != nullptr)
      settings.logger->warning(
          "No word timestamps found in Qwen3-ASR response; falling back to full text. The model "
          "may have returned an unexpected format.");
    // The stripped text is used when a text tag exists, even if it is empty, or when the stripped
    // reply is non-empty; only a blank reply with no text tag is returned raw.
    const bool use_full = raw_text.find(TAG_TEXT) != std::string_view::npos || !full_text.empty();
    return {{.text = use_full ? full_text : std::string(raw_text),
             .start_time = 0.0,
             .end_time = 0.0,
             .lang_id = lang_id}};
  }
  // Only an exact "segment" merges words; any other granularity, such as "word", returns one
  // segment per word.
  if (settings.timestamp_granularity == "segment")
    return group_words_by_gap(std::move(words), lang_id, settings.segment_gap_threshold,
                              settings.logger);
  return words;
}

}  // namespace vexo_multimodal::modality_converter::qwen_asr_detail
