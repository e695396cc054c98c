// The reply parsing and upload size reduction of the Whisper engine as plain
// functions, so that the engine's methods stay thin and the rules can be
// tested on their own.
//
// A reply is a vexo::Value: a mapping (the client's JSON), an LMOutput handle
// (its `text` and `structured_output` fields), or inside a transcript list an
// AudioTranscript handle. `structured_output` is read only as a field of a
// handle; a mapping entry of that name means nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_core/utils/logger.h"
#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::whisper_detail {

inline constexpr std::size_t MAX_AUDIO_SIZE = 26214400;

// ------------------------------------------------------------- replies --

// A language name (or nullopt) to its ISO 639-1 code, or nullopt.
using ToIso = std::function<std::optional<std::string>(const std::optional<std::string>&)>;

// Null, false, zero, or an empty text, bytes, list or mapping.
bool is_empty(const vexo::Value& v);
// The field `key` of a handle, else the mapping entry, else `fallback`; a
// null value counts as missing.
vexo::Value get_val(const vexo::Value& obj, std::string_view key, vexo::Value fallback = {});
// Whether `obj` is a handle with a `structured_output` field (LMOutput).
bool has_structured_output(const vexo::Value& obj);

bool has_transcript_field(const vexo::Value& response);
// Throws vexo::records::ValidationError when an item cannot form a record.
std::vector<vexo_core::AudioTranscript> parse_items(const vexo::Value& items,
                                                    const std::optional<std::string>& lang_id,
                                                    std::string_view text_key = "text");
std::vector<vexo_core::AudioTranscript> merge_duplicate_transcripts(
    std::vector<vexo_core::AudioTranscript> transcripts);
std::vector<vexo_core::AudioTranscript> parse_openai_whisper_response(
    const vexo::Value& response, const ToIso& to_iso, bool merge_consecutive_duplicates);

// ----------------------------------------------------------- reduction --

struct LadderStep {
  int sample_rate;
  int channels;
  int bit_depth;
};
inline constexpr LadderStep QUALITY_LADDER[] = {
    {16000, 1, 16}, {8000, 1, 16}, {4000, 1, 16}, {2000, 1, 16}};

struct Reduction {
  // The first encoding that fits, or empty when none did.
  std::optional<std::string> flac{};
  // Size of the last encoding tried.
  std::size_t last_size = 0;
};

// The audio re-encoded as 16-bit mono FLAC at each step of the ladder in turn
// until one encoding is at most `cap` bytes. Each step streams the source
// through the reader, the down-mix and the resampler in blocks straight into
// the encoder (in memory), with the frame count of resampling step after step
// from the source rate, starting from the frames the source actually decodes
// to (never the count its header claims). Logs one debug line per step on
// `logger` (may be null). Throws utils::SoundFileError when the audio cannot
// be decoded or the encoder fails, exceptions::MediaInputInvalidError when it
// decodes to no frame, std::runtime_error when the resampler fails.
Reduction reduce_file_size(std::string_view audio_bytes, std::size_t cap,
                           vexo_core::Logger* logger);

// Frame count after resampling `frames` at `from_rate` to `to_rate`, the
// fraction discarded; std::runtime_error when it does not fit a long long.
long long resampled_frames(long long frames, long long from_rate, long long to_rate);
// A float sample in [-1, 1] scaled by 32767, clamped and cut toward zero.
short to_pcm16(float sample);

}  // namespace vexo_multimodal::modality_converter::whisper_detail
