// The reply parsing of the Qwen3-ASR engine as plain functions, so that the
// engine's methods stay thin and the rules can be tested on their own.
//
// A reply reads "<|language|>English<|text|>Hello world.<|timestamps|>
// <|0.0|>Hello<|0.5|> <|0.5|>world.<|1.0|>"; a reply that does not follow the
// layout degrades to one untimed segment and never fails.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_core/utils/logger.h"

namespace vexo_multimodal::modality_converter::qwen_asr_detail {

inline constexpr std::string_view TAG_LANGUAGE = "<|language|>";
inline constexpr std::string_view TAG_TEXT = "<|text|>";
inline constexpr std::string_view TAG_TIMESTAMPS = "<|timestamps|>";
inline constexpr std::string_view WORD_TIMESTAMP_PATTERN =
    R"(<\|(\d+(?:\.\d+)?)\|>([^<]+)<\|(\d+(?:\.\d+)?)\|>)";
inline constexpr double DEFAULT_SEGMENT_GAP_THRESHOLD = 2.0;

// A language name (or nullopt) to its ISO 639-1 code, or nullopt.
using ToIso = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

struct ReplySettings {
  std::string_view timestamp_granularity = "segment";
  double segment_gap_threshold = DEFAULT_SEGMENT_GAP_THRESHOLD;
  vexo_core::Logger* logger = nullptr;  // may be null
  ToIso to_iso{};
};

// A time as float() reads it: ASCII digits, any Unicode decimal digit and one
// point; an overlong number gives infinity, never an error.
double parse_time(std::string_view digits);

std::optional<std::string> extract_language(std::string_view raw_text, const ToIso& to_iso);
std::string extract_text(std::string_view raw_text);
std::vector<vexo_core::AudioTranscript> extract_word_timestamps(
    std::string_view raw_text, const std::optional<std::string>& lang_id);
std::vector<vexo_core::AudioTranscript> group_words_by_gap(
    std::vector<vexo_core::AudioTranscript> words, const std::optional<std::string>& lang_id,
    double segment_gap_threshold, vexo_core::Logger* logger);
std::vector<vexo_core::AudioTranscript> parse_qwen_response(std::string_view raw_text,
                                                            const ReplySettings& settings);

}  // namespace vexo_multimodal::modality_converter::qwen_asr_detail
