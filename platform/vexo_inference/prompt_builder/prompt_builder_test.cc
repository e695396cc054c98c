/*
 * Tests PromptBuilder's rendering, its message layout, its missing-key error, and its rejection of
 * malformed templates and bad keywords. Rendering cases run through the system template alone, so
 * each yields exactly one system message whose text is compared.
 */
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"

namespace vexo_inference {
namespace {

TEST(PromptBuilderTest, RendersVariablesDefaultsAndLiteralBraces) {
  struct Case {
    std::string label, tmpl;
    vexo::Map defaults, variables;
    std::string expected;
  };
  // Each case supplies a label, a template, defaults, variables and the expected text. The order
  // of the variables and defaults inside each case follows the Case fields, not the order of the
  // columns shown.
  const std::vector<Case> cases = {
      {"text and integer", "Create {n} captions in {language}.", {}, {{"n", 3}, {"language", "English"}},
       "Create 3 captions in English."},
      {"doubled braces", "{{\n    \"captions\": [\n    ]\n}}", {}, {}, "{\n    \"captions\": [\n    ]\n}"},
      {"default fills a gap", "in {language}", {{"language", "Indonesian"}}, {}, "in Indonesian"},
      {"given value beats default", "in {language}", {{"language", "Indonesian"}},
       {{"language", "English"}}, "in English"},
      {"mapping renders as str()", "Metadata: {m}", {}, {{"m", vexo::Map{{"latitude", 1.5}}}},
       "Metadata: {'latitude': 1.5}"},
      {"unused variables are ignored", "Title: {t}", {}, {{"t", "x"}, {"other", 1}}, "Title: x"},
      {"no placeholders", "You are a helpful assistant", {}, {{"x", 1}}, "You are a helpful assistant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The empty user template and the absence of extra contents mean format returns only the
    // system message.
    PromptBuilder pb({.system_template = c.tmpl, .user_template = "", .key_defaults = c.defaults});
    const auto messages = pb.format(c.variables);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].role, MessageRole::SYSTEM);
    EXPECT_EQ(messages[0].text(), c.expected);
  }
}

TEST(PromptBuilderTest, KeySetAndMessageLayout) {
  PromptBuilder pb({.system_template = "In {language}, {{literal}}.",
                    .user_template = "File {filename}; {language}"});
  EXPECT_EQ(pb.prompt_key_set(), (std::set<std::string>{"filename", "language"}));
  // The attachments are default-constructed and compared by pointer. This checks that format keeps
  // the same shared objects and their order after the rendered user text.
  auto image = std::make_shared<Attachment>();
  auto context = std::make_shared<Attachment>();
  const auto messages =
      pb.format({{"language", "English"}, {"filename", "a.png"}}, {image, context, std::string("note")});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, MessageRole::SYSTEM);
  EXPECT_EQ(messages[0].text(), "In English, {literal}.");
  // The role is compared against the text "user" as well as against MessageRole::USER elsewhere.
  EXPECT_EQ(messages[1].role, "user");
  ASSERT_EQ(messages[1].contents.size(), 4u);
  EXPECT_EQ(std::get<std::string>(messages[1].contents[0]), "File a.png; English");
  EXPECT_EQ(std::get<AttachmentPtr>(messages[1].contents[1]), image);
  EXPECT_EQ(std::get<AttachmentPtr>(messages[1].contents[2]), context);
  EXPECT_EQ(std::get<std::string>(messages[1].contents[3]), "note");

  // Without a system template there is no system message.
  PromptBuilder user_only({.user_template = "hi"});
  const auto only = user_only.format({});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].role, MessageRole::USER);
}

TEST(PromptBuilderTest, MissingKeysAreNamedSorted) {
  // Only "c" has a default and "unrelated" is not a template key, so "a" and "b" must be the ones
  // reported.
  PromptBuilder pb({.system_template = "{b} {c}", .user_template = "{a}", .key_defaults = {{"c", 1}}});
  try {
    pb.format({{"unrelated", 1}});
    FAIL() << "no error";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Missing required keys: a, b"), std::string::npos) << e.what();
    // The cast requires the missing-key error to be a plain ValueError, not one derived from
    // vexo_core::BaseError.
    EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr) << "a plain value error";
  }
}

TEST(PromptBuilderTest, RejectsMalformedTemplatesAndKeywords) {
  // These cover an unmatched '{', a single '}', an empty field, a positional field and an unclosed
  // field.
  for (const char* bad : {"a { b", "a } b", "{}", "{0}", "{x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(PromptBuilder({.user_template = bad}), vexo_core::ValueError);
  }
  const vexo::Kwargs preset{{"system_template", "s"}, {"user_template", "u"}};
  try {
    // Giving the same keyword in both argument sets must throw TypeError naming it.
    PromptBuilder(preset, {{"system_template", "other"}});
    FAIL() << "no error";
  } catch (const vexo_core::TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("multiple values for keyword argument 'system_template'"),
              std::string::npos);
  }
  // The three checks are an unknown keyword, a template that is not text and key_defaults that is
  // not a mapping.
  EXPECT_THROW(PromptBuilder(vexo::Kwargs{{"system_prompt", "s"}}), vexo_core::TypeError);
  EXPECT_THROW(PromptBuilder(vexo::Kwargs{{"user_template", 3}}), vexo_core::TypeError);
  EXPECT_THROW(PromptBuilder(vexo::Kwargs{{"key_defaults", "x"}}), vexo_core::TypeError);

  // Keywords that appear in only one set merge, so the preset template is kept alongside the added
  // defaults.
  PromptBuilder merged(preset, {{"key_defaults", vexo::Map{{"k", 1}}}});
  EXPECT_EQ(merged.system_template(), "s");
  EXPECT_EQ(merged.key_defaults(), (vexo::Map{{"k", 1}}));
}

}  // namespace
}  // namespace vexo_inference
