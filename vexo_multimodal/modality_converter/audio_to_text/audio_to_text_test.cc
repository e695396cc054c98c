/*
 * Unit tests for the audio-to-text root. A recording engine stands in for a speech backend and
 * keeps every source and option set that reaches `_convert`, while a log capture on the
 * "RecordingEngine" logger sees the debug line `convert` writes. The tests check that a bad source
 * is refused before any logging or transcribing, how the source is picked from the two parameters
 * and the two option keys, the TextResult through the direct and root entries, and the pipeline
 * component entry with its start and finish events and their redaction. They also cover the base
 * class's unimplemented hook and the result check.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/records/records.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "vexo_multimodal/schema/audio_transcript_result.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::modality_converter {
namespace {

using utils::testing::run;
using utils::testing::thrown;
using vexo_core::AudioTranscript;

// A speech engine that records what reaches its hook.
class RecordingEngine : public ASRBasedAudioToTranscript {
 public:
  // The class name given here is also the logger name that the fixture's capture listens on and
  // the name shown in the component events.
  RecordingEngine() : ASRBasedAudioToTranscript("RecordingEngine") {}
  struct Call {
    vexo::Value source;
    vexo::Kwargs options;
  };
  std::vector<Call> calls;
  // The spaces around " hello " show that the joined TextResult text is trimmed: these two
  // segments give "hello world".
  Segments answer{{.text = " hello ", .start_time = 0, .end_time = 1},
                  {.text = "world", .start_time = 1, .end_time = 2}};

 protected:
  // Stores the source and options exactly as they arrived, then returns `answer`, so a test can
  // vary the result by changing `answer`.
  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override {
    calls.push_back({audio_source, options});
    co_return answer;
  }
};

// Overrides nothing, so calling `convert` reaches the base `_convert`, whose body throws
// NotImplementedError.
class Unimplemented : public BaseAudioToTranscript {
 public:
  Unimplemented() : BaseAudioToTranscript("Unimplemented") {}
};

// Returns null when the captured exception is not an E, so `ASSERT_TRUE(as<E>(...))` checks the
// type.
template <class E>
const E* as(const std::exception_ptr& e) {
  return dynamic_cast<const E*>(vexo_core::std_exception(e));
}

class AudioToTextTest : public ::testing::Test {
 protected:
  RecordingEngine engine;
  // A fresh capture for each test, so the log-message checks see only that test's lines.
  vexo_testing::ScopedLogCapture capture{vexo_core::LoggerManager().get_logger("RecordingEngine")};
};

// In every case `kind` is the debug-info source_kind: "other" for null, a number, a map or a list;
// "string" for blank text; "bytes" for empty bytes. Since none of them reaches `_convert`, calls
// and log stay empty.
TEST_F(AudioToTextTest, RefusesABadSourceBeforeLoggingOrTranscribing) {
  struct Case {
    vexo::Value audio_source;
    vexo::Value source;
    const char* kind;
    const char* hint;
  };
  const std::string valid = engine.valid_input_hint();
  const std::string bytes_hint = engine.empty_bytes_hint();
  // The "" / "b.mp3" row shows that an empty but non-null audio_source is the one chosen and
  // refused, even though `source` holds usable text. Empty bytes are refused with the bytes hint
  // through either parameter.
  const Case cases[] = {
      {{}, {}, "other", valid.c_str()},
      {3, {}, "other", valid.c_str()},
      {vexo::Map{{"a", 1}}, {}, "other", valid.c_str()},
      {vexo::List{"a.mp3"}, {}, "other", valid.c_str()},
      {"", "b.mp3", "string", valid.c_str()},
      {" \t\n", {}, "string", valid.c_str()},
      {vexo::Bytes(), {}, "bytes", bytes_hint.c_str()},
      {{}, vexo::Bytes(), "bytes", bytes_hint.c_str()},
  };
  for (const Case& c : cases) {
    auto failure = thrown([&] { run(engine.convert(c.audio_source, {}, c.source)); });
    const auto* e = as<exceptions::MediaInputInvalidError>(failure);
    ASSERT_TRUE(e) << c.kind;
    EXPECT_EQ(std::string(e->what()),
              std::string("No media could be loaded from the supplied input. ") + c.hint);
    EXPECT_EQ(e->debug_info.get("source_kind", {}), vexo::Value(c.kind));
    EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("validate"));
    EXPECT_EQ(e->debug_info.get("modality", {}), vexo::Value("audio"));
    // A validation refusal has no underlying cause attached.
    EXPECT_EQ(e->cause(), nullptr);
  }
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_TRUE(capture.handler().messages().empty());
}

// The first call shows that audio_source wins over `source`; the third shows that text is passed
// unstripped. The last two show that an option key fills a null parameter and is removed from the
// options handed on.
TEST_F(AudioToTextTest, PicksTheSourceAndPassesOptionsUnchanged) {
  run(engine.convert("a.mp3", {{"language", "id"}}, "b.mp3"));
  run(engine.convert({}, {}, vexo::Bytes("x")));
  run(engine.convert(" a.mp3 "));
  run(engine.convert({}, {{"source", "c.mp3"}, {"language", "en"}}));
  run(engine.convert({}, {{"audio_source", "d.mp3"}}));
  ASSERT_EQ(engine.calls.size(), 5u);
  EXPECT_EQ(engine.calls[0].source, vexo::Value("a.mp3"));
  EXPECT_EQ(engine.calls[0].options, (vexo::Kwargs{{"language", "id"}}));
  EXPECT_EQ(engine.calls[1].source, vexo::Value(vexo::Bytes("x")));
  EXPECT_EQ(engine.calls[2].source, vexo::Value(" a.mp3 "));
  EXPECT_EQ(engine.calls[3].source, vexo::Value("c.mp3"));
  EXPECT_EQ(engine.calls[3].options, (vexo::Kwargs{{"language", "en"}}));
  EXPECT_EQ(engine.calls[4].source, vexo::Value("d.mp3"));
  EXPECT_TRUE(engine.calls[4].options.empty());

  // Each key is given both as a parameter and as an option. The TypeError names the key, and the
  // call count staying at 5 shows that nothing reached `_convert`.
  for (const char* key : {"source", "audio_source"}) {
    auto failure = thrown([&] {
      run(engine.convert(std::string(key) == "audio_source" ? vexo::Value("a") : vexo::Value(),
                         {{key, "x"}}, std::string(key) == "source" ? vexo::Value("b") : vexo::Value()));
    });
    const auto* e = as<vexo_core::TypeError>(failure);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(std::string(e->what()),
              std::string("convert() got multiple values for argument '") + key + "'");
  }
  EXPECT_EQ(engine.calls.size(), 5u);

  // One debug line, with the log-safe label only.
  capture.handler().clear();
  // The signed query is dropped from the log label, so only the scheme and host remain.
  run(engine.convert("https://host.example/a.mp3?sig=SECRET"));
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Starting audio-to-text conversion. source_type=str, "
                                     "source=https://host.example"});
}

// The metadata keeps the segments unchanged, while `result` holds their joined text.
TEST_F(AudioToTextTest, TextResultThroughEveryEntry) {
  const schema::TextResult direct = run(engine.convert_to_text_result("a.mp3"));
  EXPECT_EQ(direct.result, "hello world");
  EXPECT_EQ(direct.tag, "transcript");
  EXPECT_EQ(direct.metadata_as<schema::AudioTranscriptMetadata>()->segments, engine.answer);

  // Holders of the converter root get the TextResult, with options passed on.
  BaseModalityConverter& root = engine;
  const schema::TextResult via_root = run(root.convert("a.mp3", {{"language", "id"}}));
  EXPECT_EQ(via_root.result, "hello world");
  EXPECT_EQ(engine.calls.back().options, (vexo::Kwargs{{"language", "id"}}));

  // With no segments, the result text is "" and the metadata's segment list is empty; no error is
  // raised.
  engine.answer.clear();
  const schema::TextResult empty = run(engine.convert_to_text_result("a.mp3"));
  EXPECT_EQ(empty.result, "");
  EXPECT_TRUE(empty.metadata_as<schema::AudioTranscriptMetadata>()->segments.empty());
}

// Only "audio_source" is forwarded from the component inputs, so "language" never reaches
// `_convert`. Each segment comes back as a record handle.
TEST_F(AudioToTextTest, PipelineComponentEntryAndItsEvents) {
  std::vector<std::string> events;
  engine.set_event_sink([&](std::string_view e) { events.emplace_back(e); });
  vexo_core::Component& component = engine;
  const vexo::Value out = run(component.run({{"audio_source", "a.mp3"}, {"language", "id"}}));
  ASSERT_TRUE(out.is_list());
  ASSERT_EQ(out.as_list().size(), 2u);
  EXPECT_EQ(*vexo::records::record_cast<AudioTranscript>(out.as_list()[1]), engine.answer[1]);
  EXPECT_TRUE(engine.calls.back().options.empty());  // only the source is forwarded
  EXPECT_EQ(events, (std::vector<std::string>{
                        "[Start 'RecordingEngine'] Converting audio to text from: 'a.mp3'",
                        "[Finished 'RecordingEngine'] Converted audio to text: 2 audio transcript(s)"}));

  // An input named only "source" does not count as audio_source. A missing key is a configuration
  // error with source_kind "unknown", whereas an empty string is refused as invalid input.
  for (const vexo::Kwargs& inputs : {vexo::Kwargs{}, vexo::Kwargs{{"source", "a.mp3"}}}) {
    auto failure = thrown([&] { run(component.run(inputs)); });
    const auto* e = as<exceptions::MediaOperationConfigError>(failure);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()),
              "Audio transcription requires audio_source. Pass the audio as the audio_source "
              "argument. Provide the audio as bytes or as a non-empty string source.");
    EXPECT_EQ(e->debug_info.get("source_kind", {}), vexo::Value("unknown"));
  }
  EXPECT_TRUE(as<exceptions::MediaInputInvalidError>(
      thrown([&] { run(component.run({{"audio_source", ""}})); })));

  events.clear();
  // Each run adds a start and a finish event, so events[2] is the start event for the
  // 5000-character text, which must be cut below 200 characters. Bytes are shown as "<bytes>", and
  // user credentials and signature queries never appear.
  const std::string long_base64(5000, 'Q');
  thrown([&] { run(component.run({{"audio_source", vexo::Bytes("x")}})); });
  thrown([&] { run(component.run({{"audio_source", long_base64}})); });
  thrown([&] { run(component.run({{"audio_source", "https://u:pw@host/a.mp3?X-Amz-Signature=abc"}})); });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "[Start 'RecordingEngine'] Converting audio to text from: <bytes>");
  EXPECT_LT(events[2].size(), 200u);
  for (const auto& e : events) {
    EXPECT_EQ(e.find(std::string(200, 'Q')), std::string::npos);
    EXPECT_EQ(e.find("pw@"), std::string::npos);
    EXPECT_EQ(e.find("X-Amz-Signature=abc"), std::string::npos);
  }
}

// Names in `_describe_result` follow the list's first item that is not an AudioTranscript: a
// TextResult ahead of a Map gives "list containing TextResult". A Map reads "dict" and null reads
// "NoneType". An empty list passes the check.
TEST(AudioToTextBaseTest, UnimplementedHookAndResultCheck) {
  Unimplemented converter;
  auto failure = thrown([&] { run(converter.convert("a.mp3")); });
  const auto* e = as<vexo_core::NotImplementedError>(failure);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(),
               "Subclasses must implement `_convert` to define the audio to text conversion "
               "process.");

  schema::TextResult text_result;
  const vexo::Value segment = vexo::records::to_value(AudioTranscript{.text = "a"});
  struct Row {
    vexo::Value result;
    const char* received;
  } rows[] = {
      {vexo::records::to_value(text_result), "TextResult"},
      {vexo::List{segment, vexo::records::to_value(text_result), vexo::Map{}},
       "list containing TextResult"},
      {vexo::List{segment, vexo::Map{}}, "list containing dict"},
      {vexo::Value(), "NoneType"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(_describe_result(r.result), r.received);
    auto f = thrown([&] { detail::check_transcript_result(r.result); });
    const auto* bad = as<exceptions::MediaResultOperationError>(f);
    ASSERT_TRUE(bad) << r.received;
    EXPECT_EQ(std::string(bad->what()),
              std::string("The audio transcription result is missing or has an unexpected format. "
                          "Expected a list of AudioTranscript segments, but got ") +
                  r.received + ". Check the converter's _convert output, then try again.");
    EXPECT_EQ(bad->debug_info.get("stage", {}), vexo::Value("result"));
  }
  EXPECT_NO_THROW(detail::check_transcript_result(vexo::List{}));
  EXPECT_NO_THROW(detail::check_transcript_result(vexo::List{segment}));
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
