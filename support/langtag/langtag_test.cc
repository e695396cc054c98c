/*
 * Table-driven checks of the langtag functions: well-formed tags exercising each grammar part with
 * their shortest codes, malformed tags that must raise LanguageTagError, English name lookup, and
 * shortening of three-letter codes.
 */
#include "support/langtag/langtag.h"

#include <gtest/gtest.h>

namespace vexo::langtag {
namespace {

TEST(PrimaryLanguage, GivesTheShortestIsoCodeOfWellFormedTags) {
  struct Case {
    const char* tag;
    std::optional<std::string> language;
  } cases[] = {
      {"id-ID", "id"},
      {"en-US", "en"},
      {"en-GB", "en"},
      {"id-id", "id"},
      {"EN-us", "en"},
      {"eng", "en"},             // three letters with a two-letter twin
      {"IND-ID", "id"},
      {"yue-HK", "yue"},         // no twin: stays three letters
      {"fil-PH", "fil"},
      {"in", "id"},              // deprecated codes
      {"iw-IL", "he"},
      {"ji", "yi"},
      {"zh-Hant-TW", "zh"},      // script and region
      {"es-419", "es"},          // numeric region
      {"sl-rozaj-biske", "sl"},  // variants
      {"de-CH-1901", "de"},
      {"zh-yue-HK", "zh"},       // extended language subtag
      {"en-US-u-ca-gregory-x-foo", "en"},
      {"i-klingon", "tlh"},      // grandfathered
      {"zh-min-nan", "nan"},
      {"i-default", std::nullopt},
      {"x-whatever", std::nullopt},
      {"und", std::nullopt},
  };
  // Each failure is streamed with its tag, so the failing row is named.
  for (const auto& c : cases) EXPECT_EQ(primary_language(c.tag), c.language) << c.tag;
}

TEST(PrimaryLanguage, RejectsMalformedTags) {
  // Each entry breaks one rule: too short, a leading digit, a wrong separator, an empty subtag, a
  // singleton or x with nothing after it, too many extended subtags, a subtag over 8 characters, a
  // space, or a non-ASCII letter.
  for (const char* tag : {"", "e", "1en", "en_US", "en--US", "en-", "-en", "en-US-", "123",
                          "en-a", "en-x", "en-abc-def-ghi-jkl", "en-US-toolongsubtag", "en US", "é"}) {
    EXPECT_THROW(primary_language(tag), LanguageTagError) << tag;
  }
  // Even when caught as the base ValueError, the error reports its own name through the virtual
  // type_name.
  try {
    primary_language("not a tag");
    ADD_FAILURE();
  } catch (const vexo::ValueError& e) {
    EXPECT_EQ(e.type_name(), "LanguageTagError");
  }
}

TEST(FindLanguage, LooksUpEnglishNamesCaseInsensitively) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"English", "en"},     {"english", "en"},    {" ENGLISH ", "en"}, {"Indonesian", "id"},
      {"Chinese", "zh"},     {"Japanese", "ja"},   {"Spanish", "es"},   {"Castilian", "es"},
      {"Malay", "ms"},       {"Swahili", "sw"},    {"Greek", "el"},     {"Cantonese", "yue"},
      {"Filipino", "fil"},   {"Mandarin Chinese", "cmn"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_language(c.name), c.code) << c.name;
}

TEST(FindLanguage, UnknownNamesAreTheirOwnLookupFailure) {
  // An empty name and a name with extra words are not found either.
  for (const char* name : {"Klingonese", "", "English US"}) {
    EXPECT_THROW(find_language(name), LanguageNotFound) << name;
  }
  // LanguageNotFound can be caught as the more general LookupError.
  EXPECT_THROW(find_language("Elvish"), vexo::LookupError);
}

TEST(ShortestCode, MapsThreeLetterCodesWithATwin) {
  EXPECT_EQ(shortest_code("deu"), "de");
  EXPECT_EQ(shortest_code("DEU"), "de");
  // "yue" has no two-letter code and stays as it is, and a two-letter code passes through.
  EXPECT_EQ(shortest_code("yue"), "yue");
  EXPECT_EQ(shortest_code("de"), "de");
}

}  // namespace
}  // namespace vexo::langtag
