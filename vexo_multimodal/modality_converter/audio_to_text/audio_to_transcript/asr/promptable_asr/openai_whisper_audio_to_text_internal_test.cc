// The Whisper reply rules (shapes, fallbacks, merging) and the upload size
// reduction ladder on audio made here with libsndfile.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text_internal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/vexo_inference/schema/lm_output.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::modality_converter::whisper_detail {
namespace {

using vexo::List;
using vexo::Map;
using vexo::Value;
using vexo_core::AudioTranscript;

// Maps only "english" and "English" to "en"; any other name, such as "klingon", gives nullopt, as
// an unknown language would.
std::optional<std::string> english(const std::optional<std::string>& name) {
  if (name && (*name == "english" || *name == "English")) return "en";
  return std::nullopt;
}

// Wraps an LMOutput as an object handle, the same shape a model reply takes.
Value lm_output(std::optional<std::string> text, Value structured) {
  auto out = std::make_shared<vexo_inference::LMOutput>();
  out->text = std::move(text);
  out->structured_output = std::move(structured);
  return Value::object(out, "LMOutput");
}

// A comparable projection of AudioTranscript, so whole result vectors can be checked with
// EXPECT_EQ.
struct Seg {
  std::string text;
  double start, end;
  std::optional<std::string> lang;
  bool operator==(const Seg&) const = default;
};
// Lets gtest print a Seg on failure; an unset language shows as "-".
void PrintTo(const Seg& s, std::ostream* os) {
  *os << "{" << s.text << ", " << s.start << ", " << s.end << ", " << s.lang.value_or("-") << "}";
}
std::vector<Seg> segs(const std::vector<AudioTranscript>& v) {
  std::vector<Seg> out;
  for (const auto& t : v) out.push_back({t.text, t.start_time, t.end_time, t.lang_id});
  return out;
}

// Uses the reply's `start` and `end` keys, not the record's start_time and end_time.
Value seg(const char* text, double start, double end) {
  return Map{{"text", text}, {"start", start}, {"end", end}};
}

TEST(WhisperReplyParsing, ShapesTable) {
  struct Case {
    const char* name;
    Value reply;
    std::vector<Seg> expected;
  };
  const Case cases[] = {
      {"verbose segments",
       Map{{"language", "english"}, {"text", "Hello world. How are you?"},
           {"segments", List{seg("Hello world.", 0.0, 4.2), seg("How are you?", 4.2, 12.5)}}},
       {{"Hello world.", 0.0, 4.2, "en"}, {"How are you?", 4.2, 12.5, "en"}}},
      {"words",
       Map{{"words", List{Map{{"word", "Hello"}, {"start", 0.0}, {"end", 0.8}},
                          Map{{"word", "world."}, {"start", 0.9}, {"end", 1.5}}}}},
       {{"Hello", 0.0, 0.8, std::nullopt}, {"world.", 0.9, 1.5, std::nullopt}}},
      {"empty segments fall to words",
       Map{{"segments", List{}}, {"words", List{Map{{"word", "w"}, {"start", 1}, {"end", 2}}}}},
       {{"w", 1, 2, std::nullopt}}},
      {"segments win over words",
       Map{{"segments", List{seg("s", 0, 1)}}, {"words", List{Map{{"word", "w"}}}}},
       {{"s", 0, 1, std::nullopt}}},
      {"text fallback keeps the language",
       Map{{"language", "english"}, {"segments", List{}}, {"text", "Hello"}},
       {{"Hello", 0, 0, "en"}}},
      {"plain text", Map{{"text", "Hello world. How are you?"}},
       {{"Hello world. How are you?", 0, 0, std::nullopt}}},
      {"null item values", Map{{"segments", List{Map{{"text", nullptr}, {"start", nullptr}, {"end", 2}}}}},
       {{"", 0, 2, std::nullopt}}},
      {"empty segments only", Map{{"segments", List{}}}, {{"", 0, 0, std::nullopt}}},
      {"unknown language", Map{{"language", "klingon"}, {"segments", List{seg("x", 0, 1)}}},
       {{"x", 0, 1, std::nullopt}}},
      {"lm transcript list",
       lm_output("ignored", Map{{"audio_transcripts",
                                 List{Map{{"text", "Hello world."}, {"start_time", 0.0},
                                          {"end_time", 4.2}, {"lang_id", "en"}}}}}),
       {{"Hello world.", 0.0, 4.2, "en"}}},
      {"lm empty transcript list", lm_output("x", Map{{"audio_transcripts", List{}}}), {}},
      {"lm without answer", lm_output("Hello world.", Value()), {{"Hello world.", 0, 0, std::nullopt}}},
      {"lm without answer or text", lm_output(std::nullopt, Map{}), {{"", 0, 0, std::nullopt}}},
      {"lm standard answer",
       lm_output("t", Map{{"language", "english"}, {"segments", List{seg("Hello world.", 0.0, 4.2)}}}),
       {{"Hello world.", 0.0, 4.2, "en"}}},
      {"lm answer without keys uses its own text", lm_output("Hello world.", Map{{"other", 1}}),
       {{"Hello world.", 0, 0, std::nullopt}}},
      {"transcript list on a mapping, handles kept",
       Map{{"audio_transcripts",
            List{Value::object(std::make_shared<AudioTranscript>(
                     AudioTranscript{.text = "a", .start_time = 1, .end_time = 2, .lang_id = "de"}))}},
           {"language", "english"}},
       {{"a", 1, 2, "de"}}},
      // A mapping entry named structured_output means nothing.
      {"structured_output key of a mapping",
       Map{{"structured_output", Map{{"text", "inner"}}}, {"text", "outer"}},
       {{"outer", 0, 0, std::nullopt}}},
  };
  // Merging is off so each case shows the raw item count; the case name is printed on failure.
  for (const Case& c : cases)
    EXPECT_EQ(segs(parse_openai_whisper_response(c.reply, english, false)), c.expected) << c.name;
}

TEST(WhisperReplyParsing, TranscriptFieldTest) {
  struct Case {
    Value reply;
    bool expected;
  };
  // True whenever one of the keys is non-null, even if empty; an LMOutput with text but no known
  // keys is true through the raw-text check.
  const Case cases[] = {
      {Map{{"segments", List{}}}, true},      {Map{{"text", ""}}, true},
      {Map{}, false},                         {Map{{"language", "english"}}, false},
      {Map{{"words", nullptr}}, false},       {lm_output("t", Map{{"other", 1}}), true},
      {lm_output(std::nullopt, Map{{"other", 1}}), false},
      {lm_output(std::nullopt, Map{{"audio_transcripts", List{}}}), true},
      {Value("just text"), false},
  };
  // The case index is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(has_transcript_field(c.reply), c.expected) << &c - cases;
}

TEST(WhisperReplyParsing, LanguageLookupOnlyWhenNamed) {
  int asked = 0;
  // Counts calls to the lookup, to show when parsing asks for a language.
  ToIso probe = [&](const std::optional<std::string>&) -> std::optional<std::string> {
    ++asked;
    return std::nullopt;
  };
  // No language key, so there is no lookup.
  parse_openai_whisper_response(Map{{"text", "x"}}, probe, false);
  // An empty language string is skipped as empty.
  parse_openai_whisper_response(Map{{"language", ""}, {"segments", List{seg("a", 0, 1)}}}, probe, false);
  parse_openai_whisper_response(
      Map{{"language", "english"}, {"audio_transcripts", List{}}}, probe, false);
  EXPECT_EQ(asked, 0);
  parse_openai_whisper_response(Map{{"language", "english"}, {"text", "x"}}, probe, false);
  // A named language with only text is looked up exactly once.
  EXPECT_EQ(asked, 1);
}

TEST(WhisperReplyParsing, ItemsThatDoNotValidateRaiseValidationError) {
  // Covers a non-numeric start, a transcript mapping missing fields, a non-mapping transcript
  // element, and segments given as a mapping.
  const Value bad[] = {
      Map{{"segments", List{Map{{"text", "a"}, {"start", "soon"}}}}},
      Map{{"audio_transcripts", List{Map{{"text", "a"}}}}},
      Map{{"audio_transcripts", List{Value(3)}}},
      Map{{"segments", Map{{"a", 1}}}},
  };
  for (const Value& reply : bad)
    EXPECT_THROW(parse_openai_whisper_response(reply, english, false),
                 vexo::records::ValidationError);
}

TEST(WhisperReplyParsing, MergingConsecutiveDuplicates) {
  auto t = [](const char* text, double s, double e, std::optional<std::string> lang = std::nullopt) {
    return AudioTranscript{.text = text, .start_time = s, .end_time = e, .lang_id = lang};
  };
  struct Case {
    std::vector<AudioTranscript> in;
    std::vector<Seg> expected;
  };
  // Only adjacent repeats merge; a contained repeat keeps the larger end; case differences block a
  // merge; a later language fills an empty one; empty input stays empty.
  const Case cases[] = {
      {{t("A", 0, 1), t(" A ", 1, 2.5), t("B", 2.5, 3), t("A", 3, 4)},
       {{"A", 0, 2.5, std::nullopt}, {"B", 2.5, 3, std::nullopt}, {"A", 3, 4, std::nullopt}}},
      {{t("x", 0, 5), t("x", 1, 3)}, {{"x", 0, 5, std::nullopt}}},
      {{t("x", 0, 1), t("X", 1, 2)}, {{"x", 0, 1, std::nullopt}, {"X", 1, 2, std::nullopt}}},
      {{t("x", 0, 1), t("x", 1, 2, "en")}, {{"x", 0, 2, "en"}}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(segs(merge_duplicate_transcripts(c.in)), c.expected);
  // Merging applies to parsed segments, when switched on.
  const Value reply = Map{{"segments", List{seg("a", 0, 1), seg("a", 1, 2)}}};
  // Two identical adjacent segments collapse to one only when merging is on.
  EXPECT_EQ(parse_openai_whisper_response(reply, english, true).size(), 1u);
  EXPECT_EQ(parse_openai_whisper_response(reply, english, false).size(), 2u);
}

// ----------------------------------------------------------- reduction --

struct Mem {
  // The audio bytes that libsndfile reads or writes through the callbacks.
  std::string data;
  // The current offset, shared by read, write, seek and tell.
  sf_count_t pos = 0;
};
// libsndfile virtual I/O callbacks over a Mem, so audio is built and read back in memory without
// files.
SF_VIRTUAL_IO mem_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return static_cast<sf_count_t>(static_cast<Mem*>(u)->data.size()); };
  io.seek = [](sf_count_t off, int whence, void* u) {
    auto* m = static_cast<Mem*>(u);
    // SEEK_SET counts from 0, SEEK_CUR from the current offset, and anything else from the end,
    // before adding the offset.
    m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->data.size())) + off;
    return m->pos;
  };
  io.read = [](void* p, sf_count_t n, void* u) {
    auto* m = static_cast<Mem*>(u);
    // Reads at most the bytes left after pos, and never a negative count.
    n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, sf_count_t(m->data.size()) - m->pos));
    std::memcpy(p, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
  };
  io.write = [](const void* p, sf_count_t n, void* u) {
    auto* m = static_cast<Mem*>(u);
    // A write past the end grows the buffer first.
    if (size_t(m->pos + n) > m->data.size()) m->data.resize(size_t(m->pos + n));
    std::memcpy(m->data.data() + m->pos, p, size_t(n));
    m->pos += n;
    return n;
  };
  io.tell = [](void* u) { return static_cast<Mem*>(u)->pos; };
  return io;
}

// Audio of `frames` frames written by libsndfile; `sample(frame, channel)`.
template <class F>
std::string make_audio(int format, int rate, int channels, long long frames, F sample) {
  Mem mem;
  SF_VIRTUAL_IO io = mem_io();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> block;
  // Writes interleaved frames in blocks of at most 4096.
  for (long long i = 0; i < frames;) {
    const long long n = std::min<long long>(4096, frames - i);
    block.resize(size_t(n * channels));
    for (long long k = 0; k < n; ++k)
      for (int c = 0; c < channels; ++c) block[size_t(k * channels + c)] = sample(i + k, c);
    sf_writef_float(f, block.data(), n);
    i += n;
  }
  sf_close(f);
  return mem.data;
}

// A fixed seed keeps the noise, and so the FLAC sizes, the same on every run.
std::mt19937 rng(7);
// Noise barely compresses, so encoded size follows frame count and rate.
float noise(long long, int) { return std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng); }

struct Decoded {
  SF_INFO info{};
  std::vector<short> samples;
};
Decoded decode(const std::string& bytes) {
  Mem mem{bytes};
  SF_VIRTUAL_IO io = mem_io();
  Decoded d;
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &d.info, &mem);
  EXPECT_NE(f, nullptr);
  // Sized from the header's frame count, then filled as 16-bit samples.
  d.samples.resize(size_t(d.info.frames * d.info.channels));
  sf_readf_short(f, d.samples.data(), d.info.frames);
  sf_close(f);
  return d;
}

TEST(WhisperReduction, SampleScalingAndFrameCounts) {
  EXPECT_EQ(to_pcm16(1.0f), 32767);
  EXPECT_EQ(to_pcm16(-1.0f), -32767);
  EXPECT_EQ(to_pcm16(1.7f), 32767);    // resampling overshoot is clamped
  EXPECT_EQ(to_pcm16(-1.7f), -32767);
  // 0.99999 * 32767 = 32766.67, cut to 32766.
  EXPECT_EQ(to_pcm16(0.99999f), 32766);  // cut toward zero
  EXPECT_EQ(to_pcm16(-0.99999f), -32766);
  // 1000 * 16000 / 44100 = 362.8, floored to 362; 441000 frames are exactly 10 s and map to
  // 160000.
  EXPECT_EQ(resampled_frames(1000, 44100, 16000), 362);
  EXPECT_EQ(resampled_frames(441000, 44100, 16000), 160000);
  EXPECT_EQ(resampled_frames(160000, 16000, 8000), 80000);
  EXPECT_EQ(resampled_frames(8000, 8000, 16000), 16000);
}

TEST(WhisperReduction, FirstStepFitsWithOneLogLine) {
  // Ten seconds of stereo noise at 44.1 kHz, reduced at 16 kHz mono, is far under MAX_AUDIO_SIZE,
  // so the first step fits and only one line is logged.
  const std::string wav =
      make_audio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 441000, noise);  // 10 s stereo
  auto logger = vexo_core::LoggerManager().get_logger("WhisperReductionTest");
  vexo_testing::ScopedLogCapture capture(logger);
  const Reduction r = reduce_file_size(wav, MAX_AUDIO_SIZE, logger.get());
  ASSERT_TRUE(r.flac.has_value());
  const Decoded d = decode(*r.flac);
  EXPECT_EQ(d.info.samplerate, 16000);
  EXPECT_EQ(d.info.channels, 1);
  EXPECT_EQ(d.info.frames, 160000);
  EXPECT_EQ(d.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  ASSERT_EQ(capture.handler().messages().size(), 1u);
  // rfind at position 0 checks that the message starts with the expected prefix.
  EXPECT_EQ(capture.handler().messages()[0].rfind(
                "Reduced size with {'sample_rate': 16000, 'channels': 1, 'bit_depth': 16}: ", 0),
            0u);
  EXPECT_NE(capture.handler().messages()[0].find(" MB (SR: 16000Hz, Ch: 1, Depth: 16-bit)"),
            std::string::npos);
}

TEST(WhisperReduction, CapIsInclusiveAndStepsChainTheirFrameCounts) {
  const std::string wav = make_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 44101, noise);
  const Reduction first = reduce_file_size(wav, MAX_AUDIO_SIZE, nullptr);
  ASSERT_TRUE(first.flac);
  const std::size_t size = first.flac->size();
  // Using the first encoding's own size as the cap still accepts it.
  EXPECT_EQ(reduce_file_size(wav, size, nullptr).flac->size(), size);  // exactly the cap fits
  // One byte less rejects step 1, so step 2 at 8000 Hz is returned.
  const Reduction second = reduce_file_size(wav, size - 1, nullptr);
  ASSERT_TRUE(second.flac);
  const Decoded d = decode(*second.flac);
  EXPECT_EQ(d.info.samplerate, 8000);
  // 44101 frames become 16000 at 16 kHz (from 16000.36), then 8000 at 8 kHz.
  EXPECT_EQ(d.info.frames, resampled_frames(resampled_frames(44101, 44100, 16000), 16000, 8000));

  auto logger = vexo_core::LoggerManager().get_logger("WhisperReductionTest");
  vexo_testing::ScopedLogCapture capture(logger);
  // A 10-byte cap fits no step, so all four steps run and log, the last at 2000 Hz.
  const Reduction none = reduce_file_size(wav, 10, logger.get());
  EXPECT_FALSE(none.flac);
  EXPECT_EQ(capture.handler().messages().size(), 4u);
  EXPECT_GT(none.last_size, 10u);
  EXPECT_NE(capture.handler().messages()[3].find("SR: 2000Hz"), std::string::npos);
}

TEST(WhisperReduction, RatesAreComparedForDifferenceAndFullScaleStaysInRange) {
  // 8 kHz goes up at step 1; 16 kHz full-scale square wave is only converted.
  const std::string low = make_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000, noise);
  // One second at 8 kHz is resampled up at step 1: 8000 * 16000 / 8000 = 16000 frames.
  const Decoded up = decode(*reduce_file_size(low, MAX_AUDIO_SIZE, nullptr).flac);
  EXPECT_EQ(up.info.samplerate, 16000);
  EXPECT_EQ(up.info.frames, 16000);

  const std::string square = make_audio(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 2, 1600,
                                        [](long long i, int) { return (i / 8) % 2 ? 1.0f : -1.0f; });
  const Decoded same = decode(*reduce_file_size(square, MAX_AUDIO_SIZE, nullptr).flac);
  EXPECT_EQ(same.info.frames, 1600);
  // Frame 0 has i / 8 = 0, giving -1.0; frame 8 has i / 8 = 1, giving +1.0.
  EXPECT_EQ(same.samples[0], -32767);
  EXPECT_EQ(same.samples[8], 32767);
}

// The format a header declares, without reading any frame.
SF_INFO header_of(const std::string& bytes) {
  Mem mem{bytes};
  SF_VIRTUAL_IO io = mem_io();
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  // Opening parses only the header; no frame is read.
  if (f) sf_close(f);
  return info;
}

TEST(WhisperReduction, StepsAreSizedByTheDecodedFramesNotTheHeader) {
  // A FLAC header claims up to 2^36 - 1 frames whatever follows it (the
  // total sample count sits in the low 36 bits of bytes 21-25): here over
  // 1000 real frames, and over none (the metadata blocks alone).
  std::string flac = make_audio(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 1000, noise);
  ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
  // OR keeps the high four bits of byte 21, which are not part of the count.
  flac[21] = static_cast<char>(flac[21] | 0x0F);
  for (int i = 22; i < 26; ++i) flac[i] = static_cast<char>(0xFF);
  std::size_t metadata_end = 4;
  // Walks the metadata block headers: the top bit of each first byte marks the last block, and the
  // next 24 bits give its length, so metadata_end ends where audio frames begin.
  for (bool last = false; !last && metadata_end + 4 <= flac.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(flac[i]); };
    last = (byte(metadata_end) & 0x80) != 0;
    metadata_end += 4 + (std::size_t(byte(metadata_end + 1)) << 16 | std::size_t(byte(metadata_end + 2)) << 8 |
                         byte(metadata_end + 3));
  }
  ASSERT_EQ(header_of(flac).frames, (1LL << 36) - 1);
  const Reduction r = reduce_file_size(flac, MAX_AUDIO_SIZE, nullptr);
  ASSERT_TRUE(r.flac);
  // The output length follows the 1000 decoded frames, 362 at 16 kHz, not the 2^36 - 1 in the
  // header.
  EXPECT_EQ(header_of(*r.flac).frames, resampled_frames(1000, 44100, 16000));
  // The metadata blocks alone claim as many frames and hold none: refused as
  // audio without samples, before any step is encoded.
  const std::string empty = flac.substr(0, metadata_end);
  ASSERT_EQ(header_of(empty).frames, (1LL << 36) - 1);
  EXPECT_THROW(reduce_file_size(empty, MAX_AUDIO_SIZE, nullptr), exceptions::MediaInputInvalidError);
  // A rate far below the step's is resampled in bounded pieces to the exact count.
  const std::string slow = make_audio(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100, 1, 50, noise);
  // 50 frames at 100 Hz map to 50 * 16000 / 100 = 8000; the buffer ratio is clamped to 8, so soxr
  // is called in several rounds.
  EXPECT_EQ(header_of(*reduce_file_size(slow, MAX_AUDIO_SIZE, nullptr).flac).frames, 8000);
  // Frame counts whose product with the rate leaves a long long are refused.
  constexpr long long kMany = std::numeric_limits<long long>::max() / 8000;
  // kMany * 16000 still fits in 128 bits, and the quotient is exactly twice kMany.
  EXPECT_EQ(resampled_frames(kMany, 8000, 16000), 2 * kMany);
  // The quotient, about 8000 times the long long maximum, does not fit and throws.
  EXPECT_THROW(resampled_frames(std::numeric_limits<long long>::max() / 2, 1, 16000), std::runtime_error);
}

TEST(WhisperReduction, UndecodableAudioThrows) {
  // Plain text bytes match no audio format, so the probe fails to open them.
  EXPECT_THROW(reduce_file_size("not audio at all", MAX_AUDIO_SIZE, nullptr), utils::SoundFileError);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::whisper_detail
