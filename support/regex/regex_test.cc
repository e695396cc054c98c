#include "support/regex/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace vexo {
namespace {

struct SearchCase {
  const char* pattern;
  std::string subject;
  std::optional<std::string> found;  // group 0, or no match
};

TEST(RegexTest, SearchFollowsPythonUnicodeRules) {
  const SearchCase cases[] = {
      {R"(\w+)", "héllo wörld", "héllo"},
      {R"(\w+)", "日本語 text", "日本語"},
      {R"(\s\S+)", "a\u3000b", "\u3000b"},        // ideographic space is white space
      {R"(\s\S+)", "a\u00a0b", "\u00a0b"},        // so is NO-BREAK SPACE
      {R"(a\sb)", "a\x1c" "b", "a\x1c" "b"},         // Python's white space, not PCRE2's:
      {R"(a\sb)", "a\u180eb", std::nullopt},     // U+001C..U+001F are space, U+180E is not
      {R"(a[^\s,]+)", "a\u180eb\x1f", "a\u180eb"},
      {R"(\Q\s\E|[\]\s]+)", "x]\u3000]", "]\u3000]"},
      {R"(x\by)", "x y", std::nullopt},
      {R"(\bé)", "café é", "é"},                  // "é" inside "café" has no boundary
      {R"((?i)bearer)", "BEARER", "BEARER"},
      {R"((?i)k)", "\u212a", "\u212a"},           // KELVIN SIGN folds to k
      {R"(a.b)", "a\rb", "a\rb"},                 // a carriage return is ordinary
      {R"(a.b)", "a\nb", std::nullopt},
      {R"(c$)", "abc\n", "c"},                    // $ before a final newline
      {R"(b$)", "b\nc", std::nullopt},
      {R"((?m)b$)", "b\r\nc", std::nullopt},     // only LF ends a line
      {R"((?m)b$)", "a\nb\nc", "b"},
      {R"(b)", "a\xff" "b", "b"},                 // invalid UTF-8 does not stop a search
  };
  for (const auto& c : cases) {
    const Regex re(c.pattern);
    const auto m = re.search(c.subject);
    ASSERT_EQ(m.has_value(), c.found.has_value()) << c.pattern << " on " << c.subject;
    if (m) {
      EXPECT_EQ(m->group(0), *c.found) << c.pattern;
    }
  }
}

TEST(RegexTest, GroupsAndOffsets) {
  const Regex re(R"((a)|(b)(c)?)");
  const auto m = re.search("xxb", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 4u);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->end(), 3u);
  EXPECT_FALSE(m->has_group(1));
  EXPECT_EQ(m->group(1), "");
  EXPECT_EQ(m->start(1), std::string_view::npos);
  EXPECT_TRUE(m->has_group(2));
  EXPECT_EQ(m->group(2), "b");
  EXPECT_FALSE(m->has_group(3));
  EXPECT_FALSE(m->has_group(9));
  EXPECT_THROW(m->group(9), std::out_of_range);
  EXPECT_FALSE(re.search("xxb", 3));
  EXPECT_FALSE(re.search("xxb", 4));
}

TEST(RegexTest, ReplaceAllTreatsEmptyMatchesAsPython) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* expected;  // re.sub(pattern, "-", subject)
  };
  const Case cases[] = {
      {"x*", "abxd", "-a-b--d-"},
      {"", "héllo", "-h-é-l-l-o-"},
      {"a|", "baac", "-b---c-"},
      {R"(\b)", "ab cd", "-ab- -cd-"},
      {"(?m)^", "a\nb\n", "-a\n-b\n-"},
      {"(?m)$", "a\nb\n", "a-\nb-\n-"},
      {"$", "a\n", "a-\n-"},
      {"a*?", "aa", "-----"},
      {"(?<=a)", "aa", "a-a-"},
      {"z", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).replace_all(c.subject, "-"), c.expected) << c.pattern;
  }
}

// In place, with the output handed to the callback; a text without a match
// is left alone. Tried only at given offsets, the same text results when
// every match starts at one of them; other offsets, and offsets inside an
// earlier match, are passed over.
TEST(RegexTest, SubstituteInPlaceAndAtKnownStarts) {
  const Regex re(R"((?i)key=(\w+))");
  const auto append = [](const Match& m, std::string& out) { out.append("<").append(m.group(1)).append(">"); };
  std::string text = "a key=1, KEY=22 and key= ";
  EXPECT_TRUE(re.substitute(text, append));
  EXPECT_EQ(text, "a <1>, <22> and key= ");
  std::string clean = "no match here";
  EXPECT_FALSE(re.substitute(clean, append));
  EXPECT_EQ(clean, "no match here");

  const std::string subject = "a key=1, KEY=22 and key= ";
  std::string at = subject;
  EXPECT_TRUE(re.substitute_at(at, {0, 2, 4, 9, 20}, append));  // 0, 4 and 20 start no match
  EXPECT_EQ(at, "a <1>, <22> and key= ");
  at = subject;
  EXPECT_TRUE(re.substitute_at(at, {9}, append));
  EXPECT_EQ(at, "a key=1, <22> and key= ");
  at = subject;
  EXPECT_FALSE(re.substitute_at(at, {1, 40}, append));
  EXPECT_EQ(at, subject);
  // Look-behind sees the text before the offset.
  const Regex after_space(R"((?<= )x)");
  std::string spaced = "x x";
  EXPECT_TRUE(after_space.substitute_at(spaced, {0, 2}, [](const Match&, std::string& out) { out += 'y'; }));
  EXPECT_EQ(spaced, "x y");
}

TEST(RegexTest, ReplaceAllWithCallbackSeesGroups) {
  const Regex re(R"((\w+)=(\w+))");
  EXPECT_EQ(re.replace_all("a=1, bb=22",
                           [](const Match& m) {
                             return std::string(m.group(2)) + ":" + std::string(m.group(1));
                           }),
            "1:a, 22:bb");
}

TEST(RegexTest, FullMatchIsWholeText) {
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));
  EXPECT_FALSE(Regex("ab").full_match("abc"));
  EXPECT_FALSE(Regex(R"(\d+)").full_match("123\n"));
  EXPECT_TRUE(Regex(R"(\d+)").full_match("123"));
  EXPECT_TRUE(Regex("").full_match(""));
}

TEST(RegexTest, BadPatternThrows) {
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
  EXPECT_THROW(Regex(R"(\1(a))" "["), std::invalid_argument);
}

// A subject of some megabytes exceeds PCRE2's default step limit; like
// Python, the match still completes.
TEST(RegexTest, LongSubjectsAreNeverRefused) {
  const Regex lazy(R"((['"])(.*?)\1)");
  EXPECT_FALSE(lazy.search("'" + std::string(11'000'000, 'a')));
}

TEST(RegexTest, MovedRegexKeepsWorking) {
  Regex a(R"(\d)");
  Regex b(std::move(a));
  EXPECT_EQ(b.replace_all("a1b2", "#"), "a#b#");
  EXPECT_EQ(b.pattern(), R"(\d)");
}

TEST(RegexTest, SharedByThreads) {
  static const Regex re(R"((?i)token=(\S+))");
  const std::string text = "x token=abc y TOKEN=def z";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (re.replace_all(text, "*") != "x * y * z") ++wrong[t];
        if (!re.full_match("token=q")) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace vexo
