/*
 * Tests the prompt handling of PromptableASRBasedAudioToTranscript through a minimal subclass. The
 * tests cover rendering a string prompt or a PromptBuilder into a system and user pair, and
 * caching the pair that set_prompt_context resolves. They also check that missing variables and
 * invalid templates produce fixed messages and exception types, and that a string prompt raises a
 * deprecation notice. Each test builds its own engine, so a cached pair never carries over from
 * one test to the next.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/utils/imports.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo_inference::PromptBuilder;

// Gives the base a concrete subclass whose class name, ASRBasedQwenAudioToText, opens every
// expected message below.
class QwenLike : public PromptableASRBasedAudioToTranscript {
 public:
  QwenLike() : PromptableASRBasedAudioToTranscript("ASRBasedQwenAudioToText") {}
};

std::string message_of(const std::function<void()>& f, std::string* type = nullptr) {
  try {
    f();
  } catch (const vexo_core::Exception& e) {
    if (type) *type = e.type_name();
    return e.what();
  }
  return "<none>";
}

// Wraps a system template, a user template and optional per-key defaults in a shared const
// PromptBuilder, the form that set_prompt takes.
std::shared_ptr<const PromptBuilder> builder(std::string system, std::string user, vexo::Map defaults = {}) {
  return std::make_shared<const PromptBuilder>(vexo_inference::PromptBuilderOptions{
      .system_template = std::move(system), .user_template = std::move(user), .key_defaults = std::move(defaults)});
}

TEST(PromptableAsrTest, TextPromptsRenderCacheAndReportMissingVariables) {
  QwenLike engine;
  using P = PromptableASRBasedAudioToTranscript::PromptComponents;
  // No prompt: anything goes and renders empty.
  engine.set_prompt_context(vexo::Map{{"unrelated", 1}});
  // With no prompt set, even an unrelated context is accepted and the pair renders as two empty
  // strings.
  EXPECT_EQ(engine._prompt_components_for_request(), P("", ""));
  // Clearing twice shows that clearing a context that is already empty does not throw.
  engine.clear_prompt_context();
  engine.clear_prompt_context();
  // A prompt made only of whitespace counts as no prompt.
  engine.prompt = std::string(" \n ");
  EXPECT_EQ(engine._prompt_components_for_request(), P("", ""));

  engine.prompt = std::string("Transcribe {topic}.");
  // The same missing variable gives MediaOperationConfigError when found at request time, but
  // ComponentConfigError when found by set_prompt_context.
  std::string type;
  EXPECT_EQ(message_of([&] { engine._prompt_components_for_request(); }, &type),
            "ASRBasedQwenAudioToText requires a value for the prompt variable topic. Set it with "
            "set_prompt_context.");
  EXPECT_EQ(type, "MediaOperationConfigError");
  EXPECT_EQ(message_of([&] { engine.set_prompt_context(); }, &type),
            "ASRBasedQwenAudioToText needs a valid prompt_context. Include a value for the prompt "
            "variable topic.");
  EXPECT_EQ(type, "ComponentConfigError");

  // Extra keys are ignored, and a string prompt renders into the user part with an empty system
  // part.
  engine.set_prompt_context(vexo::Map{{"topic", "cars"}, {"extra", "x"}});
  EXPECT_EQ(engine._prompt_components_for_request(), P("", "Transcribe cars."));
  // A new prompt leaves the cached pair alone; a failing context keeps it too.
  engine.prompt = std::string("Other {thing}");
  EXPECT_EQ(engine._prompt_components_for_request(), P("", "Transcribe cars."));
  // Against "Other {thing}" an empty map fails, because thing has no value.
  EXPECT_NE(message_of([&] { engine.set_prompt_context(vexo::Map{}); }), "<none>");
  EXPECT_EQ(engine._prompt_components_for_request(), P("", "Transcribe cars."));
  // A list in place of a map is refused with its own message.
  EXPECT_EQ(message_of([&] { engine.set_prompt_context(vexo::List{"topic"}); }),
            "ASRBasedQwenAudioToText needs a valid prompt_context. Pass a dict that maps prompt "
            "variable names to values.");
  engine.clear_prompt_context();
  // Clearing drops the cached pair, so resolved_prompt_components becomes empty.
  EXPECT_FALSE(engine.resolved_prompt_components());

  // Repeated names are listed once and sorted, so Language comes before topic even though topic
  // appears first; the wording switches to plural for two names.
  engine.prompt = std::string("{topic} in {Language}, {topic} again");
  EXPECT_EQ(message_of([&] { engine.set_prompt_context(); }),
            "ASRBasedQwenAudioToText needs a valid prompt_context. Include values for the prompt "
            "variables Language, topic.");
  EXPECT_EQ(message_of([&] { engine._prompt_components_for_request(); }),
            "ASRBasedQwenAudioToText requires values for the prompt variables Language, topic. Set "
            "them with set_prompt_context.");
  engine.prompt = std::string("{user[name]} and {user[1]}");
  // Indexed fields count under their base name, so {user[name]} and {user[1]} need only user.
  EXPECT_EQ(engine._missing_prompt_variables({}), std::vector<std::string>{"user"});
  engine.prompt = std::string("Use {{braces}}");
  // Doubled braces render as single literal braces and need no context.
  EXPECT_EQ(engine._prompt_components_for_request(), P("", "Use {braces}"));
}

TEST(PromptableAsrTest, InvalidTemplatesAreOneError) {
  QwenLike engine;
  // The cases are an empty field, a positional field, a padded name, an unmatched opening or
  // closing brace, fields that start with attribute or index access, and an unterminated
  // conversion. Each one must give the same message from both entry points, even when a context is
  // supplied.
  for (const char* bad : {"{}", "{0}", "{ topic }", "Say {", "Say }", "{.a}", "{[0]}", "{a!x"}) {
    engine.prompt = std::string(bad);
    const std::string expected =
        "ASRBasedQwenAudioToText needs a valid prompt. Write literal braces in the prompt as {{ "
        "and }}, or pass a PromptBuilder.";
    EXPECT_EQ(message_of([&] { engine.set_prompt_context(vexo::Map{{"topic", 1}}); }), expected) << bad;
    EXPECT_EQ(message_of([&] { engine._prompt_components_for_request(); }), expected) << bad;
  }
}

TEST(PromptableAsrTest, BuilderPrompts) {
  QwenLike engine;
  // The builder's default for a satisfies that variable, so only b is missing.
  engine.set_prompt(builder("{a} sys", "user {b}", {{"a", "A"}}));
  EXPECT_EQ(engine._missing_prompt_variables({}), std::vector<std::string>{"b"});
  engine.set_prompt(builder("{a} sys", "user {b}"));
  // Without defaults, variables from both the system and the user template are missing.
  EXPECT_EQ(engine._missing_prompt_variables({}), (std::vector<std::string>{"a", "b"}));
  engine.set_prompt_context(vexo::Map{{"a", "A"}, {"b", "B"}});
  EXPECT_EQ(engine._prompt_components_for_request(),
            PromptableASRBasedAudioToTranscript::PromptComponents("A sys", "user B"));

  // Empty templates give no messages.
  QwenLike plain;
  // Empty templates render as two empty strings.
  plain.set_prompt(builder("", ""));
  EXPECT_EQ(plain._prompt_components_for_request(),
            PromptableASRBasedAudioToTranscript::PromptComponents("", ""));
}

TEST(PromptableAsrTest, StringPromptDeprecationNotice) {
  std::vector<std::string> notices;
  vexo_core::ScopedDeprecationHandler handler(
      [&](const vexo_core::DeprecationNotice& n) { notices.push_back(n.message); });
  // Resets the recorded notices before the call, so exactly one notice from this call is expected
  // in the handler's list.
  vexo_core::reset_deprecation_notices_for_testing();
  _warn_deprecated_string_prompt();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Passing prompt as str is deprecated. Use PromptBuilder instead."),
            std::string::npos);
  EXPECT_NE(notices[0].find("0.3.36"), std::string::npos);
  EXPECT_NE(notices[0].find("0.4.0"), std::string::npos);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
