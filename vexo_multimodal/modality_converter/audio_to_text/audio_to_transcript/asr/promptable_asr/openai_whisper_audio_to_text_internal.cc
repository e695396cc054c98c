/*
 * Turns a speech-to-text reply into a list of AudioTranscript records, and re-encodes audio as
 * smaller FLAC until it fits a byte cap. A reply is read through get_val, which checks a handle's
 * fields first and a mapping's entries second. working_value then chooses an LMOutput's non-empty
 * structured output or else the reply itself, and parse_openai_whisper_response tries
 * `audio_transcripts`, `segments`, `words` and `text` in that order, optionally merging adjacent
 * repeats. reduce_file_size decodes the source once to count its real frames, then walks
 * QUALITY_LADDER, chaining the frame count through resampled_frames. At each step encode_step
 * streams the audio through reading, down-mix, soxr, to_pcm16 and the FLAC writer, and the first
 * encoding within the cap is returned.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text_internal.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/vexo_inference/schema/lm_output.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/utils/audio_codec.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"

namespace vexo_multimodal::modality_converter::whisper_detail {

using vexo_core::AudioTranscript;

// ------------------------------------------------------------- replies --

bool is_empty(const vexo::Value& v) {
  // Mirrors truthiness: null, false, zero and empty containers count as empty, while every object
  // handle counts as present, so an LMOutput or AudioTranscript is never skipped here.
  switch (v.kind()) {
    case vexo::Value::Kind::Null: return true;
    case vexo::Value::Kind::Bool: return !v.as_bool();
    case vexo::Value::Kind::Int: return v.as_int() == 0;
    case vexo::Value::Kind::Float: return v.as_float() == 0.0;
    case vexo::Value::Kind::String: return v.as_string().empty();
    case vexo::Value::Kind::Bytes: return v.as_bytes().data.empty();
    case vexo::Value::Kind::List: return v.as_list().empty();
    case vexo::Value::Kind::Map: return v.as_map().empty();
    case vexo::Value::Kind::Object: return false;
  }
  // Reached only for a kind outside the enumerators listed above.
  return false;
}

namespace {

// Only LMOutput and AudioTranscript handles expose fields here; any other value, mappings
// included, yields null, which lets get_val fall back to the mapping entry.
vexo::Value field_of(const vexo::Value& obj, std::string_view key) {
  if (auto out = obj.object_as<vexo_inference::LMOutput>()) {
    // An unset optional text becomes null, which get_val treats as missing.
    if (key == "text") return out->text ? vexo::Value(*out->text) : vexo::Value();
    if (key == "structured_output") return out->structured_output;
    // Other keys on an LMOutput, such as `segments`, give null, and since a handle is not a
    // mapping, get_val then returns its fallback.
    return {};
  }
  if (auto t = obj.object_as<AudioTranscript>()) {
    if (key == "text") return t->text;
    if (key == "start_time") return t->start_time;
    if (key == "end_time") return t->end_time;
    if (key == "lang_id") return t->lang_id ? vexo::Value(*t->lang_id) : vexo::Value();
  }
  return {};
}

// Raises the same issue shape that record validation produces, with type `list_type` and the field
// name as the location, so callers catch a single error type.
[[noreturn]] void raise_not_a_list(std::string_view field, const vexo::Value& input) {
  throw vexo::records::ValidationError(
      "AudioTranscript", {vexo::records::ValidationIssue{.type = "list_type",
                                                        .loc = {vexo::Value(std::string(field))},
                                                        .msg = "Input should be a valid list",
                                                        .input = input}});
}

// A handle is copied as it is; anything else goes through validation, which also throws for a
// mapping that lacks required fields (the tests show {"text": "a"} failing).
AudioTranscript transcript_from(const vexo::Value& element) {
  if (auto t = element.object_as<AudioTranscript>()) return *t;
  return AudioTranscript::model_validate(element);  // a non-mapping fails validation
}

}  // namespace

bool has_structured_output(const vexo::Value& obj) {
  return obj.object_as<vexo_inference::LMOutput>() != nullptr;
}

vexo::Value get_val(const vexo::Value& obj, std::string_view key, vexo::Value fallback) {
  vexo::Value v = field_of(obj, key);
  // Null from either lookup counts as missing, so an explicit null entry also yields the fallback;
  // for example, {"text": null} with fallback "" gives "".
  if (v.is_null())
    if (const vexo::Map* m = obj.if_map())
      if (const vexo::Value* entry = m->find(key)) v = *entry;
  return v.is_null() ? std::move(fallback) : v;
}

namespace {
// The holder owns the extracted structured output, so the returned reference stays valid only
// while the caller keeps the holder alive. An empty structured output, such as null or an empty
// mapping, falls back to the reply itself.
const vexo::Value& working_value(const vexo::Value& response, vexo::Value& holder) {
  if (has_structured_output(response)) {
    holder = get_val(response, "structured_output");
    if (!is_empty(holder)) return holder;
  }
  return response;
}
}  // namespace

bool has_transcript_field(const vexo::Value& response) {
  vexo::Value holder;
  const vexo::Value& working = working_value(response, holder);
  // Only null counts as absent here, so {"segments": []} is true and {"words": null} is false.
  for (std::string_view key : {"text", "segments", "words", "audio_transcripts"})
    if (!get_val(working, key).is_null()) return true;
  // The raw reply's text is checked as well, which covers an LMOutput whose structured output
  // lacks all four keys but whose handle carries text.
  return !get_val(response, "text").is_null();
}

std::vector<AudioTranscript> parse_items(const vexo::Value& items,
                                         const std::optional<std::string>& lang_id,
                                         std::string_view text_key) {
  std::vector<AudioTranscript> out;
  // A null or empty value gives no records and no error; any other non-list value throws.
  if (is_empty(items)) return out;
  // The label follows the caller: text_key "word" means the list came from `words`.
  if (!items.is_list()) raise_not_a_list(text_key == "word" ? "words" : "segments", items);
  for (const vexo::Value& item : items.as_list()) {
    // Each item is renamed into record fields: text from text_key with "" by default, `start` and
    // `end` to start_time and end_time with 0.0 by default, and the same lang_id for every item; a
    // non-numeric `start` makes model_validate throw.
    vexo::Map fields{{"text", get_val(item, text_key, "")},
                     {"start_time", get_val(item, "start", 0.0)},
                     {"end_time", get_val(item, "end", 0.0)},
                     {"lang_id", lang_id ? vexo::Value(*lang_id) : vexo::Value()}};
    out.push_back(AudioTranscript::model_validate(vexo::Value(std::move(fields))));
  }
  return out;
}

// Merges only adjacent records; for example, "A"(0,1), " A "(1,2.5), "B", "A" becomes "A"(0,2.5),
// "B", "A".
std::vector<AudioTranscript> merge_duplicate_transcripts(std::vector<AudioTranscript> transcripts) {
  if (transcripts.empty()) return transcripts;
  std::vector<AudioTranscript> merged;
  AudioTranscript current = transcripts.front();
  for (std::size_t i = 1; i < transcripts.size(); ++i) {
    AudioTranscript& next = transcripts[i];
    // Texts are compared after stripping surrounding whitespace, and the comparison is
    // case-sensitive, so "x" and "X" stay apart.
    if (vexo::pytext::strip(current.text) == vexo::pytext::strip(next.text)) {
      current = AudioTranscript{
          .text = current.text,
          .start_time = current.start_time,
          .end_time = std::max(current.end_time, next.end_time),
          .lang_id = (current.lang_id && !current.lang_id->empty()) ? current.lang_id : next.lang_id};
    } else {
      // A different text closes the current run and starts a new one from the next record.
      merged.push_back(std::move(current));
      current = std::move(next);
    }
  }
  merged.push_back(std::move(current));
  return merged;
}

std::vector<AudioTranscript> parse_openai_whisper_response(const vexo::Value& response,
                                                           const ToIso& to_iso,
                                                           bool merge_consecutive_duplicates) {
  // Builds a single record with zero times; empty or null text becomes "".
  auto text_record = [](const vexo::Value& text, const std::optional<std::string>& lang_id) {
    vexo::Map fields{{"text", is_empty(text) ? vexo::Value("") : text},
                     {"start_time", 0.0},
                     {"end_time", 0.0},
                     {"lang_id", lang_id ? vexo::Value(*lang_id) : vexo::Value()}};
    return std::vector<AudioTranscript>{AudioTranscript::model_validate(vexo::Value(std::move(fields)))};
  };
  // An LMOutput with no usable structured output falls back to the handle's own text, and no
  // language lookup is made.
  if (has_structured_output(response) && is_empty(get_val(response, "structured_output")))
    return text_record(get_val(response, "text"), std::nullopt);

  vexo::Value holder;
  const vexo::Value& working = working_value(response, holder);
  auto finish = [&](std::vector<AudioTranscript> list) {
    return merge_consecutive_duplicates ? merge_duplicate_transcripts(std::move(list)) : list;
  };

  // A list under `audio_transcripts` wins even when it is empty, giving no records instead of a
  // text fallback; a non-list value there is ignored.
  if (const vexo::Value list = get_val(working, "audio_transcripts"); list.is_list()) {
    std::vector<AudioTranscript> out;
    for (const vexo::Value& element : list.as_list()) out.push_back(transcript_from(element));
    return finish(std::move(out));
  }

  const vexo::Value language = get_val(working, "language");
  std::optional<std::string> lang_id;
  // to_iso is called only for a non-empty language, and a non-string language reaches it as
  // nullopt; an unknown name leaves lang_id unset.
  if (!is_empty(language))
    lang_id = to_iso(language.is_string() ? std::optional<std::string>(language.as_string())
                                          : std::nullopt);
  const vexo::Value segments = get_val(working, "segments");
  const vexo::Value words = get_val(working, "words");
  // Segments come first, and words are parsed only when segments yield nothing; a non-list
  // `segments` throws here even if words exist.
  std::vector<AudioTranscript> out = parse_items(segments, lang_id, "text");
  if (out.empty() && !is_empty(words)) out = parse_items(words, lang_id, "word");
  if (!out.empty()) return finish(std::move(out));

  vexo::Value text = get_val(working, "text");
  // When the working value has no text, the reply's own text is used, so an LMOutput answer
  // without these keys still returns the handle's text.
  if (is_empty(text)) text = get_val(response, "text");
  return text_record(text, lang_id);
}

// ----------------------------------------------------------- reduction --

long long resampled_frames(long long frames, long long from_rate, long long to_rate) {
  // This check comes before validation, so equal rates pass any count through unchanged.
  if (from_rate == to_rate) return frames;
  if (frames < 0 || from_rate <= 0 || to_rate <= 0)
    throw std::runtime_error("Error resampling: no frame count for these rates");
  // The 128-bit product cannot overflow, and the division floors; for example, 1000 * 16000 /
  // 44100 = 362.8, giving 362.
  const __int128 target = static_cast<__int128>(frames) * to_rate / from_rate;
  if (target > std::numeric_limits<long long>::max())
    throw std::runtime_error("Error resampling: the frame count is out of range");
  return static_cast<long long>(target);
}

short to_pcm16(float sample) {
  const float scaled = std::clamp(sample * 32767.0f, -32767.0f, 32767.0f);
  // std::clamp passes NaN through unchanged, so NaN is mapped to silence here; for example,
  // 0.99999 scales to 32766.67 and truncates to 32766.
  if (std::isnan(scaled)) return 0;
  return static_cast<short>(scaled);  // truncation toward zero
}

namespace {

// Frees the soxr handle when the encoding step throws as well as when it returns.
struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

namespace codec = vexo_multimodal::utils::audio_codec;

constexpr std::size_t kBlockFrames = 16384;

// Encodes one step: source → down-mix → resampler → exactly `target_frames`
// 16-bit frames → FLAC in memory.
std::string encode_step(std::string_view audio_bytes, const LadderStep& step,
                        long long target_frames) {
  // Each step decodes the source again from its first byte, so steps never share reader state.
  codec::AudioReader in(audio_bytes);
  const int channels = in.channels();
  const int in_rate = in.sample_rate();
  codec::FlacWriter out(step.sample_rate, 16);

  Soxr resampler;
  // The resampler is built only when rates differ, with one channel because down-mixing happens
  // first; otherwise mono samples go straight to emit.
  if (in_rate != step.sample_rate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler.reset(soxr_create(in_rate, step.sample_rate, 1, &error, &io, &quality,
                                nullptr));
    if (error != nullptr || !resampler)
      throw std::runtime_error(std::string("Error creating the resampler: ") +
                               (error ? error : "unknown"));
  }

  std::vector<float> interleaved(kBlockFrames * static_cast<std::size_t>(channels));
  std::vector<float> mono(kBlockFrames);
  // Room for one block's output; the resampler is called again while output
  // remains, so an input rate far below the step's needs no larger buffer.
  const std::size_t out_capacity =
      kBlockFrames *
          static_cast<std::size_t>(std::clamp(step.sample_rate / std::max(1, in_rate) + 1, 1, 8)) +
      1024;
  // For example, 44100 Hz to 16000 Hz gives a ratio term of 0 + 1 = 1, so 17408 floats; 100 Hz to
  // 16000 Hz gives 161, clamped to 8.
  std::vector<float> resampled(out_capacity);
  std::vector<short> pcm(out_capacity);
  long long written = 0;

  auto emit = [&](const float* samples, std::size_t n) {
    // Output past target_frames is dropped, so a resampler that overshoots can never make the file
    // longer than the planned count.
    const auto left = static_cast<std::size_t>(std::max(0LL, target_frames - written));
    n = std::min(n, left);
    for (std::size_t i = 0; i < n; ++i) pcm[i] = to_pcm16(samples[i]);
    out.write(pcm.data(), n);
    written += static_cast<long long>(n);
  };
  // Calls soxr until all input is consumed; when flushing (last = true, null input), it keeps
  // calling until a call produces nothing, which drains the filter's buffered tail.
  auto resample = [&](const float* in_samples, std::size_t n, bool last) {
    for (;;) {
      std::size_t used = 0, produced = 0;
      soxr_error_t error = soxr_process(resampler.get(), in_samples, n, &used, resampled.data(),
                                        resampled.size(), &produced);
      if (error != nullptr) throw std::runtime_error(std::string("Error resampling: ") + error);
      emit(resampled.data(), produced);
      // During the flush the input stays null, which soxr takes as end of input.
      in_samples = in_samples ? in_samples + used : nullptr;
      n -= used;
      if (n == 0 && (!last || produced == 0)) break;
    }
  };

  while (const std::size_t got = in.read(interleaved.data(), kBlockFrames)) {
    for (std::size_t f = 0; f < got; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c)
        sum += interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      // Channels are averaged, so equal full-scale channels stay at full scale.
      mono[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
    }
    if (resampler) resample(mono.data(), got, false);
    else emit(mono.data(), got);
  }
  if (resampler) resample(nullptr, 0, true);
  // The resampler's output may fall a frame or two short of the exact count.
  std::fill(resampled.begin(), resampled.end(), 0.0f);
  // Pads with zero frames up to the exact count; for example, 159998 produced frames of 160000 get
  // two zero frames.
  while (written < target_frames)
    emit(resampled.data(), static_cast<std::size_t>(
                               std::min<long long>(target_frames - written,
                                                   static_cast<long long>(resampled.size()))));
  return out.finish();
}

}  // namespace

Reduction reduce_file_size(std::string_view audio_bytes, std::size_t cap,
                           vexo_core::Logger* logger) {
  // The frames the audio actually decodes to: the header's count is no
  // measure (a few bytes may claim billions of frames, a VBR MP3 far fewer
  // than it holds).
  long long frames = 0, rate = 0;
  {
    // The probe is scoped so its reader is released before any step encodes.
    codec::AudioReader probe(audio_bytes);
    rate = probe.sample_rate();
    if (rate <= 0) throw std::runtime_error("Error opening audio: no sample rate");
    frames = codec::count_frames(probe);
  }
  // No decoded frame means an error before any step runs.
  if (frames == 0) vexo_multimodal::utils::raise_audio_without_samples();
  Reduction result;
  for (const LadderStep& step : QUALITY_LADDER) {
    // Each step's count comes from the previous step's count, not the source: 44101 frames at
    // 44100 Hz become 16000 at 16 kHz, then 8000 at 8 kHz.
    frames = resampled_frames(frames, rate, step.sample_rate);
    rate = step.sample_rate;
    std::string encoded = encode_step(audio_bytes, step, frames);
    // Updated at every step, so on failure it holds the size of the smallest-rate attempt.
    result.last_size = encoded.size();
    if (logger != nullptr)
      logger->debug(fmt::format(
          "Reduced size with {{'sample_rate': {}, 'channels': {}, 'bit_depth': {}}}: {:.2f} MB "
          "(SR: {}Hz, Ch: {}, Depth: {}-bit)",
          step.sample_rate, step.channels, step.bit_depth,
          static_cast<double>(encoded.size()) / 1048576.0, step.sample_rate, step.channels,
          step.bit_depth));
    // The cap is inclusive: an encoding of exactly `cap` bytes is accepted.
    if (encoded.size() <= cap) {
      result.flac = std::move(encoded);
      return result;
    }
  }
  // No step fit, so flac stays empty and the caller decides what to do.
  return result;
}

}  // namespace vexo_multimodal::modality_converter::whisper_detail
