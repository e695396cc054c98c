// The language-model video captioner without a model: construction, prompt
// variables, answer checks and the attempt loop against a scripted request
// processor.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/records/validation_error.h"
#include "support/regex/regex.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::run;
using testing::ScriptedProcessor;
using testing::tiny_mp4;
using vexo_core::VideoSegment;

// The fixed opening of every invalid-answer message; the cases below compare e.what() against this
// prefix, then the specific fault, then one of the two next steps.
constexpr std::string_view kPrefix = "The video caption result is missing or has an unexpected format. ";
// The next step added to shape and time faults, where an answer arrived but cannot be used as it
// stands.
constexpr std::string_view kCheck = "Check the model response format or choose another model.";
// The next step added when the answer holds no caption text or there is no output at all.
constexpr std::string_view kRetry = "Retry or choose another model.";

// Wraps a scripted request processor that plays `steps` back as its answers and records each
// request in `calls`. The default prompts are used unless a test needs particular templates or
// key_defaults. It is shared so that a test can inspect `calls` after the captioner has used it.
std::shared_ptr<ScriptedProcessor> scripted(std::vector<ScriptedProcessor::Step> steps,
                                            vexo_inference::PromptBuilderOptions prompts =
                                                ScriptedProcessor::default_prompts()) {
  return std::make_shared<ScriptedProcessor>(std::move(steps), std::move(prompts));
}

// A small MP4 attachment; its filename becomes the "filename" prompt variable, so a test that
// clears it reaches the random-name fallback.
vexo_inference::AttachmentPtr video(std::string filename = "talk.mp4") {
  return vexo_inference::Attachment::from_bytes(tiny_mp4(), std::move(filename));
}

// Zero and a negative count are both refused at construction, with stage "configure". The default
// gives 2 and an explicit 1 is kept, so 1 is the smallest accepted value.
TEST(LMBasedVideoCaptionerTest, ConstructionChecksMaxRetriesAndWarnsAboutUnknownKeywords) {
  for (std::int64_t bad : {0, -3}) {
    try {
      LMBasedVideoToCaption captioner(scripted({}), std::nullopt, bad);
      ADD_FAILURE() << bad;
    } catch (const mm::ComponentConfigError& e) {
      EXPECT_STREQ(e.what(), "LM-based video captioner needs a valid max_retries. Set max_retries to at least 1.");
      EXPECT_EQ(e.debug_info.at("stage"), "configure");
    }
  }
  EXPECT_EQ(LMBasedVideoToCaption(scripted({})).max_retries, 2);
  EXPECT_EQ(LMBasedVideoToCaption(scripted({}), std::nullopt, 1).max_retries, 1);

  // Captures the class's logger so that the single warning about unknown keywords can be compared
  // word for word.
  auto logger = vexo_core::LoggerManager().get_logger("LMBasedVideoToCaption");
  vexo_testing::ScopedLogCapture capture(logger);
  const auto processor = scripted({});
  // In the keyword form, "b" and "a" are unknown and are named in the order given, not sorted, in
  // one warning. "denormalize_time" is a known extra keyword, so it is not in that warning and
  // sets the flag.
  auto built = LMBasedVideoToCaption::from_kwargs(
      {{"lm_request_processor", vexo_inference::LMRequestProcessor::to_value(processor)},
       {"max_retries", 3},
       {"b", 1},
       {"denormalize_time", false},
       {"a", 2}});
  // The processor handle, turned into a value and bound back, is the same pointer.
  EXPECT_EQ(built->lm_request_processor, processor);
  EXPECT_EQ(built->max_retries, 3);
  EXPECT_FALSE(built->denormalize_time());
  EXPECT_EQ(capture.handler().messages(),
            (std::vector<std::string>{"Ignoring unknown keyword arguments: b, a."}));
  // init_spec accepts any keyword, so unknown ones reach the warning instead of failing the
  // binding, but it names only three parameters.
  EXPECT_TRUE(LMBasedVideoToCaption::init_spec().accepts_any_keyword());
  EXPECT_EQ(LMBasedVideoToCaption::init_spec().named_parameters(),
            (std::vector<std::string>{"lm_request_processor", "transform", "max_retries"}));
  // Without lm_request_processor the keyword binding itself fails with TypeError; no
  // ComponentConfigError is reached.
  EXPECT_THROW(LMBasedVideoToCaption::from_kwargs({{"max_retries", 2}}), vexo_core::TypeError);
}

// A missing request processor is the constructor's configuration error, never
// a dereference: a null processor however it is given, and at a captioning
// call a processor or prompt builder replaced by null since construction
// (before any request).
TEST(LMBasedVideoCaptionerTest, ANullRequestProcessorOrPromptBuilderIsAConfigurationError) {
  // One message serves every null-processor path, at construction and at a call alike.
  const std::string pass = "LM-based video captioner needs a valid lm_request_processor. "
                           "Pass an LMRequestProcessor.";
  // The builder is nulled after the processor is made, so construction succeeds and the fault
  // appears only at convert.
  const auto no_builder = scripted({ScriptedProcessor::answer(R"({"video_summary": "x"})")});
  no_builder->prompt_builder = nullptr;
  LMBasedVideoToCaption without_builder(no_builder);
  LMBasedVideoToCaption without_processor(scripted({}));
  // The field is public and reread by every call, so a null put there after construction can only
  // be caught at call time.
  without_processor.lm_request_processor = nullptr;
  // Each case holds a label, the action, the exact message and the debug_info stage. The stage
  // tells construction checks ("configure") from call-time checks ("validate").
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
    const char* stage;
  } cases[] = {
      {"a null processor", [] { LMBasedVideoToCaption captioner(nullptr); }, pass, "configure"},
      {"the keyword form with None",
       [] { LMBasedVideoToCaption::from_kwargs({{"lm_request_processor", nullptr}}); }, pass,
       "configure"},
      {"the mixin's keyword form", [] { LMBasedVideoToCaption(nullptr, vexo::Kwargs{}); }, pass,
       "configure"},
      {"a processor replaced by null",
       [&] { run(without_processor.convert(vexo::Value(tiny_mp4()))); }, pass, "validate"},
      {"a prompt builder replaced by null",
       [&] { run(without_builder.convert(vexo::Value(tiny_mp4()))); },
       "LM-based video captioner needs a valid lm_request_processor. Give the request processor "
       "a prompt builder.",
       "validate"},
  };
  // Each case must raise ComponentConfigError; an exception of any other type leaves the loop and
  // fails the test.
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const mm::ComponentConfigError& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
      EXPECT_EQ(e.debug_info.at("stage"), c.stage) << c.what;
    }
  }
  // Shows that the prompt-builder check runs before any request reaches the processor.
  EXPECT_TRUE(no_builder->calls.empty()) << "no request was sent";
  try {
    // Both arguments are invalid here, and the message names max_retries, so that check runs
    // before the null-processor check.
    LMBasedVideoToCaption captioner(nullptr, std::nullopt, 0);
    ADD_FAILURE();
  } catch (const mm::ComponentConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("valid max_retries"), std::string::npos)
        << "max_retries is checked first";
  }
}

// The system template names language, and the user template names filename and number_of_captions.
// Every other caption field is left out of the parameters.
TEST(LMBasedVideoCaptionerTest, PromptVariablesAreTheFileNameAndTheCaptionFieldsTheTemplatesName) {
  LMBasedVideoToCaption captioner(scripted({}, {.system_template = "In {language}.",
                                                .user_template = "{filename}: {number_of_captions}"}));
  // Only language is given, yet number_of_captions comes out as 5: the caption schema supplies it
  // when it is not set.
  const schema::Caption caption = schema::Caption::model_validate(vexo::Map{{"language", "English"}});
  EXPECT_EQ(captioner._build_prompt_params(*video(), caption),
            (vexo::Map{{"filename", "talk.mp4"}, {"number_of_captions", 5}, {"language", "English"}}));

  // With an empty filename, each build makes a fresh "<uuid4>.mp4" name, so two builds for the
  // same attachment differ.
  auto unnamed = video();
  unnamed->filename.clear();
  const std::string first = captioner._build_prompt_params(*unnamed, caption).at("filename").as_string();
  const std::string second = captioner._build_prompt_params(*unnamed, caption).at("filename").as_string();
  // The pattern requires the version nibble 4 and a variant of 8, 9, a or b, which is the layout
  // of a random version-4 UUID.
  EXPECT_TRUE(vexo::Regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mp4").full_match(first))
      << first;
  EXPECT_NE(first, second);

  // A template that uses only {filename} keeps just that key, though the caption has other fields
  // set.
  LMBasedVideoToCaption only_name(scripted({}, {.user_template = "{filename}"}));
  EXPECT_EQ(only_name._build_prompt_params(*video(), caption), (vexo::Map{{"filename", "talk.mp4"}}));

  // Nobody supplies alpha or zeta. tone is covered by key_defaults, and language and filename by
  // the parameters. So only alpha and zeta are reported, in sorted order rather than template
  // order.
  LMBasedVideoToCaption unsupplied(
      scripted({}, {.system_template = "{zeta} {language} {alpha}",
                    .user_template = "{filename} {tone}",
                    .key_defaults = {{"tone", "calm"}}}));
  // The check is called directly here; a convert call raises the same error before any request.
  try {
    unsupplied._check_prompt_variables(unsupplied._build_prompt_params(*video(), caption));
    FAIL();
  } catch (const mm::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Video captioning requires a prompt template that uses only supported variables. "
                 "The prompt template uses variables the captioner does not supply: alpha, zeta. "
                 "Remove them from the template or set them in the prompt builder's key_defaults.");
  }
}

// One answer and what the checks make of it: the next step of the error, or
// the summary of the metadata.
struct AnswerCase {
  std::string label;
  vexo::Value answer;
  std::string error;  // the next step; empty when the answer is valid
  // The expected video_summary of an accepted answer; it is not read for error cases.
  std::string summary{};
  // Passed as the denormalize_time keyword: whether times are read as M.SS (minutes.seconds)
  // before they are checked.
  bool denormalize = true;
  // The video duration for the end-time bound; no value means no bound.
  std::optional<double> duration = std::nullopt;
};

// One segment with the caption list {"c"} unless told otherwise. Start and end are Values so that
// cases can pass nulls, strings or negatives.
vexo::Map segment(vexo::Value start, vexo::Value end, vexo::List captions = {"c"}) {
  return {{"start_time", std::move(start)},
          {"end_time", std::move(end)},
          {"segment_caption", std::move(captions)}};
}
// An answer object in which both keys are always present, even when their values are null or
// empty.
vexo::Value answer(vexo::Value summary, vexo::List segments) {
  return vexo::Map{{"video_summary", std::move(summary)}, {"segments", std::move(segments)}};
}
// Adds the shape-and-time next step to a fault description.
std::string check(std::string lead) { return lead + std::string(kCheck); }

// The shape cases cover non-object text, a summary that is not text, segments that are not a list
// of objects, and no caption text. A field fault names the segment by its zero-based index, so the
// second segment is "Segment 1".
TEST(LMBasedVideoCaptionerTest, AnswerShapesAndSegmentTimes) {
  // With M.SS on, 0.59 is 59 s and 1.0 is 60 s, so that segment passes. 1.6 has a seconds part of
  // 60 and is refused. 1.595 reads as 1 min 59.5 s, 119.5 s. Against a 60 s video with 1 s of
  // tolerance, 1.01 (61 s) passes and 1.02 (62 s) fails. Negatives are refused before the M.SS
  // test. In plain seconds, 61.0 is exactly 60 + 1 and passes, while 61.5 fails. Time faults are
  // found before a missing summary.
  const std::vector<AnswerCase> cases = {
      // shapes
      {"array", vexo::Value("[1, 2]"), check("The model response is not a JSON object. ")},
      {"text that reads as text", vexo::Value("I cannot watch videos."),
       check("The model response is not a JSON object. ")},
      {"summary not text", answer(5, {}), check("The model response has a video_summary that is not text. ")},
      {"segments not objects", vexo::Map{{"segments", vexo::List{1}}},
       check("The model response has segments that are not a list of objects. ")},
      {"segments not a list", vexo::Map{{"segments", "none"}},
       check("The model response has segments that are not a list of objects. ")},
      {"both null", answer(nullptr, {}), "The model response contains no caption text. " + std::string(kRetry)},
      {"empty object", vexo::Map{}, "The model response contains no caption text. " + std::string(kRetry)},
      {"empty summary, empty segments", answer("", {}),
       "The model response contains no caption text. " + std::string(kRetry)},
      {"bad segment field", answer("s", {segment(0.1, 0.2), vexo::Map{{"end_time", "late"}}}),
       check("Segment 1 has a missing or invalid end_time. ")},
      {"bad transcript", answer("s", {vexo::Map{{"transcripts", vexo::List{vexo::Map{{"text", "x"}}}}}}),
       check("Segment 0 has a missing or invalid transcripts. ")},
      // summaries
      {"summary rebuilt", answer("", {segment(0.01, 0.02, {"a", "b"}), segment(0.03, 0.04, {"c"})}), "", "a b c"},
      {"caption-less segment leaves a gap", answer(nullptr, {segment(0.01, 0.02, {"a"}), segment(0.03, 0.04, {}), segment(0.05, 0.06, {"c"})}),
       "", "a  c"},
      {"blank summary kept", answer("  ", {segment(0.01, 0.02)}), "", "  "},
      {"JSON text repaired", vexo::Value("```json\n{'video_summary': 'a cat',}\n```"), "", "a cat"},
      // times, M.SS on
      {"59 s to 60 s", answer("s", {segment(0.59, 1.0)}), "", "s"},
      {"reversed", answer("s", {segment(1.0, 0.59)}),
       check("Segment 0 has invalid times (start_time=1.0, end_time=0.59). ")},
      {"seconds part 60", answer("s", {segment(1.6, 2.0)}),
       check("Segment 0 has a time that is not in MM.SS format (start_time=1.6, end_time=2.0). ")},
      {"negative before M.SS", answer("s", {segment(-0.1, 1.75)}),
       check("Segment 0 has a negative time (start_time=-0.1, end_time=1.75). ")},
      {"1.595 is 119.5 s", answer("s", {segment(1.595, 2.0)}), "", "s"},
      {"equal times", answer("s", {segment(1.3, 1.3)}),
       check("Segment 0 has invalid times (start_time=1.3, end_time=1.3). ")},
      {"end 61 s passes", answer("s", {segment(0.5, 1.01)}), "", "s", true, 60.0},
      {"end 62 s fails", answer("s", {segment(0.5, 1.02)}),
       check("Segment 0 ends at 62.000s, after the video ends at 60.000s. "), "", true, 60.0},
      {"no times skipped", answer("s", {segment(nullptr, nullptr)}), "", "s", true, 1.0},
      {"first fault of the first segment", answer("s", {segment(-1, -2), segment(3, 1)}),
       check("Segment 0 has a negative time (start_time=-1.0, end_time=-2.0). ")},
      {"bad segment before missing summary", answer(nullptr, {segment(2, 1)}),
       check("Segment 0 has invalid times (start_time=2.0, end_time=1.0). "), "", false},
      // times, plain seconds
      {"1.6 is seconds", answer("s", {segment(1.6, 2.0)}), "", "s", false},
      {"equal plain times", answer("s", {segment(1.3, 1.3)}),
       check("Segment 0 has invalid times (start_time=1.3, end_time=1.3). "), "", false},
      {"end 61.0 passes", answer("s", {segment(1, 61.0)}), "", "s", false, 60.0},
      {"end 61.5 fails", answer("s", {segment(1, 61.5)}),
       check("Segment 0 ends at 61.500s, after the video ends at 60.000s. "), "", false, 60.0},
      {"no duration, no bound", answer("s", {segment(1, 5000)}), "", "s", false},
  };
  // An empty or null summary is rebuilt from the segments' captions joined by single spaces: "a b"
  // and "c" give "a b c". A segment with no captions adds an empty piece, so the result has two
  // spaces, as in "a  c". A blank "  " is text and is kept.
  for (const AnswerCase& c : cases) {
    // A fresh captioner per case so that denormalize_time can differ between cases; the scripted
    // processor is never called, since only the checks run.
    LMBasedVideoToCaption captioner(scripted({}), std::nullopt, 2, {{"denormalize_time", c.denormalize}});
    try {
      // Runs the shape check, then the segment-time check and the summary, with the case's
      // duration as the bound.
      VideoCaptionMetadataPtr m =
          captioner._to_video_caption_metadata(captioner._validate_response(c.answer), c.duration);
      EXPECT_TRUE(c.error.empty()) << c.label << ": accepted";
      EXPECT_EQ(m->video_summary, c.summary) << c.label;
    } catch (const mm::MediaResultOperationError& e) {
      EXPECT_EQ(e.what(), std::string(kPrefix) + c.error) << c.label;
      EXPECT_EQ(e.debug_info.at("stage"), "result") << c.label;
      // Every invalid-answer error carries this code and the "result" stage, whatever the fault.
      EXPECT_EQ(e.code(), "VEXO-MM-OPERATION-INVALID-RESULT");
    }
  }

  LMBasedVideoToCaption captioner(scripted({}));
  try {
    // An LMOutput with neither text nor structured output is a fault of its own, with the retry
    // next step.
    captioner._validate_response(vexo_inference::LMOutput{});
    FAIL();
  } catch (const mm::MediaResultOperationError& e) {
    EXPECT_EQ(e.what(), std::string(kPrefix) + "The model returned no output. " + std::string(kRetry));
  }
  // When the invoker made a structured output, the text is ignored entirely.
  const vexo_inference::LMOutput structured{.text = "ignored", .structured_output = vexo::Map{{"video_summary", "s"}}};
  EXPECT_EQ(captioner._validate_response(structured), (vexo::Map{{"video_summary", "s"}}));
  const auto times = captioner._to_video_caption_metadata(
      captioner._validate_response(answer("s", {segment(0.59, 1.0)})), std::nullopt);
  // 0.59 is read as 59 s only for the checks; the stored start time stays 0.59.
  EXPECT_EQ(*times->segments[0].start_time, 0.59) << "the metadata keeps the model's times";
}

TEST(LMBasedVideoCaptionerTest, InvalidAnswersAreAskedForAgainAndTheLastErrorRaised) {
  const std::string valid = R"({"video_summary": "a cat", "segments": []})";
  // The first answer "[]" fails as not an object and the second is valid, so the call succeeds on
  // attempt 2 of 2.
  auto processor = scripted({ScriptedProcessor::answer("[]"), ScriptedProcessor::answer(valid)});
  auto captioner = std::make_shared<LMBasedVideoToCaption>(processor);
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("LMBasedVideoToCaption"));
  // The multimodal_context list holds bytes and text; both follow the video among the extra
  // contents.
  const schema::TextResult r = run(captioner->convert(
      vexo::Value(tiny_mp4()), {{"multimodal_context", vexo::List{vexo::Bytes(tiny_mp4()), "context text"}},
                                {"event_emitter", "emitter"}}));
  EXPECT_EQ(r.result, "a cat");
  ASSERT_EQ(processor->calls.size(), 2u);
  const auto& sent = processor->calls[0].extra_contents;
  // The video and the two context items, with the video at index 0 and the text last.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::get<vexo_inference::AttachmentPtr>(sent[0])->data, tiny_mp4()) << "the video first";
  EXPECT_EQ(std::get<std::string>(sent[2]), "context text");
  EXPECT_EQ(processor->calls[0].event_emitter, "emitter");
  // The second attempt resends the same prompt variables; nothing is rebuilt between attempts.
  EXPECT_EQ(processor->calls[1].prompt_variables, processor->calls[0].prompt_variables);
  // Records are sorted by level: warnings get one line per failed attempt, and everything else
  // goes to debug.
  std::vector<std::string> warnings;
  std::vector<std::string> debug;
  for (const auto& record : capture.handler().records()) {
    (record.level == vexo_core::WARNING ? warnings : debug).push_back(record.getMessage());
  }
  // The counter reads attempt/max_retries, so the first of two attempts shows "1/2".
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Retry 1/2 failed: " + std::string(kPrefix) +
                          "The model response is not a JSON object. " + std::string(kCheck)}));
  // The starting line reports max_retries and the video's mime type.
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "Starting caption generation. max_retries=2, mime_type='video/mp4'"),
            debug.end());

  capture.handler().clear();
  // "{}" contains no caption text, so both attempts fail with the same message and the last error
  // is raised.
  auto never = scripted({ScriptedProcessor::answer("{}")});
  LMBasedVideoToCaption failing(never);
  try {
    run(failing.convert(vexo::Value(tiny_mp4())));
    FAIL();
  } catch (const mm::MediaResultOperationError& e) {
    EXPECT_EQ(e.what(), std::string(kPrefix) + "The model response contains no caption text. " +
                            std::string(kRetry));
  }
  // Exactly max_retries requests are made, no more.
  EXPECT_EQ(never->calls.size(), 2u);
  std::vector<std::string> lines;
  // Debug lines are dropped so that only the two warnings and the final error line are compared,
  // in order.
  for (const auto& line : capture.handler().lines()) {
    if (line.rfind("DEBUG", 0) != 0) lines.push_back(line);
  }
  const std::string failed = std::string(kPrefix) + "The model response contains no caption text. " +
                             std::string(kRetry);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARNING:LMBasedVideoToCaption:Retry 1/2 failed: " + failed,
                       "WARNING:LMBasedVideoToCaption:Retry 2/2 failed: " + failed,
                       "ERROR:LMBasedVideoToCaption:All 2 attempts returned an invalid result for "
                       "caption generation"}));
}

// The kind of failure decides both the raised type and whether another attempt is made.
TEST(LMBasedVideoCaptionerTest, RequestFailuresEndTheCallOrAreRetriedAsTheirTranslationSays) {
  // Made once so that the test can check that the raised object is this very one, not a copy.
  const auto own = std::make_exception_ptr(vexo_inference::ProviderAuthError("GoogleLMInvoker", "denied"));
  struct Case {
    std::string label;
    ScriptedProcessor::Step step;
    std::string type;
    std::size_t calls;
  };
  // Only the schema rejection becomes an invalid-answer error and is retried, giving two calls
  // with max_retries 2. The library error passes unchanged, and the time-out and the other failure
  // are translated. Each of those three ends the call after one request.
  const std::vector<Case> cases = {
      {"library error", ScriptedProcessor::rethrow(own), "ProviderAuthError", 1},
      {"host time-out", ScriptedProcessor::fail(vexo_core::TimeoutError("slow")), "MediaOperationTimeoutError", 1},
      {"schema rejection", ScriptedProcessor::fail(vexo::records::ValidationError("Answer", {{.type = "missing", .loc = {"x"}, .msg = "Field required"}})),
       "MediaResultOperationError", 2},
      {"anything else", ScriptedProcessor::fail(vexo_core::KeyError("k")), "MediaOperationFailedError", 1},
  };
  for (const Case& c : cases) {
    auto processor = scripted({c.step});
    LMBasedVideoToCaption captioner(processor);
    try {
      run(captioner.convert(vexo::Value(tiny_mp4())));
      ADD_FAILURE() << c.label;
    } catch (const std::exception& e) {
      EXPECT_EQ(vexo_core::exception_type_name(e), c.type) << c.label;
      // Only the library error is required to be the same object, with the provider-call context
      // added to its debug_info.
      if (c.label == "library error") {
        EXPECT_EQ(&e, vexo_core::std_exception(own)) << "the very object";
        const auto& info = dynamic_cast<const vexo_core::BaseError&>(e).debug_info;
        EXPECT_EQ(info.at("stage"), "provider_call");
        EXPECT_EQ(info.at("component"), "video caption generation");
      }
    }
    EXPECT_EQ(processor->calls.size(), c.calls) << c.label;
  }

  // A prompt variable of a fixed keyword's name collides inside the request.
  auto processor = scripted({ScriptedProcessor::answer("{}")},
                            {.user_template = "{filename}{extra_contents}",
                             .key_defaults = {{"extra_contents", ""}}});
  // The template names extra_contents and key_defaults covers it, so the variable check does not
  // stop the call.
  LMBasedVideoToCaption captioner(processor);
  try {
    // The request is sent with a prompt variable named extra_contents; the TypeError from the
    // clash is translated into MediaOperationFailedError.
    run(captioner._process_request({{"extra_contents", "x"}}, {}, nullptr));
    FAIL();
  } catch (const mm::MediaOperationFailedError& e) {
    EXPECT_STREQ(e.what(),
                 "The video caption operation failed: the language model request raised TypeError. "
                 "Check the request processor and model configuration, then try again.");
  }
  // The clash is raised before the scripted processor records any call.
  EXPECT_TRUE(processor->calls.empty()) << "the model is never reached";
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
