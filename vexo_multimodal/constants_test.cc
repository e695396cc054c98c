// This test links vexo_mm_constants alone (and fmt, to check formatting): the
// vocabulary and the package headers must build without any other part of the
// library.
#include "vexo_multimodal/constants.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexo_multimodal/utils/utils.h"
#include "vexo_multimodal/vexo_multimodal.h"

namespace vexo_multimodal::constants {
namespace {

// Checks one enumeration: each member's value and name must appear only once, and from_value of
// each value must give back that same member. Failure messages carry enum_name so a repeat is
// traced to its enumeration.
template <class E>
void expect_well_formed(std::string_view enum_name) {
  // Ordered sets of views into the members' text; insert returns false in .second when the text is
  // already present, which is how a repeat is detected.
  std::set<std::string_view> values, names;
  for (const E& m : E::members()) {
    EXPECT_TRUE(values.insert(m.value()).second) << enum_name << " repeats " << m.value();
    EXPECT_TRUE(names.insert(m.name()).second) << enum_name << " repeats " << m.name();
    // Round trip from value text back to the member, compared with the member's own ==, so the
    // value alone must identify the member.
    EXPECT_EQ(E::from_value(m.value()), m) << enum_name << "." << m.name();
  }
}

// Runs the check on the ten enumerations listed here; an enumeration not named in this list is not
// covered by the check.
TEST(StrEnums, ValuesAreUniqueWithinEachEnumeration) {
  expect_well_formed<ModelProvider>("ModelProvider");
  expect_well_formed<Modality>("Modality");
  expect_well_formed<ModalityConverterApproach>("ModalityConverterApproach");
  expect_well_formed<ModalityConverterTask>("ModalityConverterTask");
  expect_well_formed<CaptionOutputFormattingStrategy>("CaptionOutputFormattingStrategy");
  expect_well_formed<ModalityConverterBuildStrategy>("ModalityConverterBuildStrategy");
  expect_well_formed<ModalityTransformerType>("ModalityTransformerType");
  expect_well_formed<MediaBackend>("MediaBackend");
  expect_well_formed<ModalityTransformerRouterPreset>("ModalityTransformerRouterPreset");
  expect_well_formed<ConverterResultTag>("ConverterResultTag");
}

// Comparison with text is exact and case-sensitive. CAPTION's value is "captions", so the singular
// form, a longer word and the upper-case member name all compare unequal.
TEST(StrEnums, MembersCompareAsTheirValueText) {
  struct Case {
    vexo::StrEnumMember member;
    std::string_view text;
    bool equal;
  };
  // The rows mix enumerations through the type-erased vexo::StrEnumMember, so the rows rely on it
  // keeping the value text of each enumeration.
  const Case cases[] = {
      {ConverterResultTag::CAPTION, "captions", true},
      {ConverterResultTag::CAPTION, "caption", false},
      {ConverterResultTag::CAPTION, "captioning", false},
      {ConverterResultTag::CAPTION, "CAPTION", false},
      {ModelProvider::OPENAI_CHAT_COMPLETIONS, "openai-chat-completions", true},
      {ModelProvider::OPENAI_CHAT_COMPLETIONS, "openai_chat_completions", false},
      {ModelProvider::GOOGLE_CLOUD, "google_cloud", true},
      {ModalityConverterApproach::TRANSCRIPT_FETCH, "transcript_fetch", true},
      {ModalityTransformerRouterPreset::DOMAIN_SPECIFIC, "domain_specific", true},
      {ConverterResultTag::STRUCTURED_CAPTION, "structured_caption", true},
  };
  // Each row is compared once with a string_view and once with a std::string, so both kinds of
  // text operand are exercised.
  for (const auto& c : cases) {
    EXPECT_EQ(c.member == c.text, c.equal) << c.member.name() << " vs " << c.text;
    EXPECT_EQ(c.member == std::string(c.text), c.equal) << c.member.name() << " vs " << c.text;
  }
}

// Equality goes by value text alone, across enumerations. Members that share the value "prosa",
// "mermaid" or "text" compare equal, while CAPTION (value "captions") and CAPTIONING are expected
// to differ.
TEST(StrEnums, MembersOfDifferentEnumerationsWithOneValueAreEqual) {
  EXPECT_EQ(ModelProvider::PROSA, ModalityConverterApproach::PROSA);
  EXPECT_EQ(ConverterResultTag::MERMAID, ModalityConverterTask::MERMAID);
  EXPECT_EQ(Modality::TEXT, CaptionOutputFormattingStrategy::TEXT);
  EXPECT_FALSE(ConverterResultTag::CAPTION == ModalityConverterTask::CAPTIONING);
}

// Streaming, fmt formatting and str() all produce the value text, never the member name; the fmt
// line compiles only if these member types can be formatted by fmt.
TEST(StrEnums, RenderAsTheirValue) {
  std::ostringstream os;
  os << ModelProvider::OPENAI_CHAT_COMPLETIONS;
  EXPECT_EQ(os.str(), "openai-chat-completions");
  EXPECT_EQ(fmt::format("tag={}", ConverterResultTag::CAPTION), "tag=captions");
  EXPECT_EQ(ModelProvider::GOOGLE_CLOUD.str(), "google_cloud");
}

TEST(StrEnums, HashAsTheirValueText) {
  // A set of members finds the plain text, and a text-keyed map finds the
  // members of every enumeration that share the key.
  const std::unordered_set<std::string_view> tags{ConverterResultTag::CAPTION,
                                                  ConverterResultTag::STRUCTURED_CAPTION};
  // The set is keyed by string_view built from the members, so plain text finds them; "caption"
  // lacks the trailing "s" and is absent.
  EXPECT_TRUE(tags.contains("captions"));
  EXPECT_FALSE(tags.contains("caption"));

  // StrEnumHash together with std::equal_to<> makes the map transparent, so find takes a member
  // directly. Both members with value "prosa" find the single entry, and QWEN finds nothing.
  const std::unordered_map<std::string, int, vexo::StrEnumHash, std::equal_to<>> by_text{
      {"prosa", 1}};
  EXPECT_NE(by_text.find(ModelProvider::PROSA), by_text.end());
  EXPECT_NE(by_text.find(ModalityConverterApproach::PROSA), by_text.end());
  EXPECT_EQ(by_text.find(ModelProvider::QWEN), by_text.end());

  // std::hash of a member equals std::hash of its value text, which keeps members and plain text
  // consistent inside hashed containers.
  const std::unordered_set<ModelProvider> providers{ModelProvider::PROSA};
  EXPECT_EQ(std::hash<ModelProvider>{}(ModelProvider::PROSA),
            std::hash<std::string_view>{}("prosa"));
  EXPECT_TRUE(providers.contains(ModelProvider::PROSA));
}

TEST(StrEnums, IterateInDeclarationOrder) {
  // Generic lambda that copies the values of any members() range in the order the range yields
  // them.
  auto values = [](auto members) {
    std::vector<std::string_view> out;
    for (const auto& m : members) out.push_back(m.value());
    return out;
  };
  EXPECT_EQ(values(MediaBackend::members()), std::vector<std::string_view>{"gstreamer"});
  const auto approaches = values(ModalityConverterApproach::members());
  // ASSERT stops the test if the count is not 10, so the three-element prefix taken below never
  // reads past the end.
  ASSERT_EQ(approaches.size(), 10u);
  EXPECT_EQ(std::vector(approaches.begin(), approaches.begin() + 3),
            (std::vector<std::string_view>{"lm_based", "asr", "transcript_fetch"}));
  // Full order of ModelProvider's eight values; inserting, removing or reordering a member
  // anywhere in the enumeration fails this check.
  EXPECT_EQ(values(ModelProvider::members()),
            (std::vector<std::string_view>{"google", "openai", "openai-chat-completions", "prosa",
                                           "google_cloud", "qwen", "youtube", "snowflake"}));
  // Unknown text gives a from_value result that tests false; "ocr" is not a value of
  // ModalityConverterTask.
  EXPECT_FALSE(ModalityConverterTask::from_value("ocr"));
}

// repr has the form "<Enum.NAME: 'value'>"; strenum_list_repr joins reprs with ", " inside
// brackets and gives "[]" for an empty range.
TEST(StrEnums, DiagnosticFormNamesTheEnumerationMemberAndValue) {
  struct Case {
    std::string repr;
    std::string_view expected;
  };
  const Case cases[] = {
      {Modality::IMAGE.repr(), "<Modality.IMAGE: 'image'>"},
      {ModelProvider::OPENAI_CHAT_COMPLETIONS.repr(),
       "<ModelProvider.OPENAI_CHAT_COMPLETIONS: 'openai-chat-completions'>"},
      {ConverterResultTag::CAPTION.repr(), "<ConverterResultTag.CAPTION: 'captions'>"},
      // A copy kept as the type-erased member still knows its enumeration.
      {vexo::StrEnumMember(ModalityConverterTask::MERMAID).repr(),
       "<ModalityConverterTask.MERMAID: 'mermaid'>"},
      {vexo::strenum_list_repr(ModalityTransformerRouterPreset::members()),
       "[<ModalityTransformerRouterPreset.MULTIMODAL: 'multimodal'>, "
       "<ModalityTransformerRouterPreset.DOMAIN_SPECIFIC: 'domain_specific'>]"},
      {vexo::strenum_list_repr({Modality::TEXT}), "[<Modality.TEXT: 'text'>]"},
      {vexo::strenum_list_repr(std::vector<Modality>{}), "[]"},
  };
  // Each case builds its std::string when the array is initialised; the loop only compares it with
  // the expected text.
  for (const auto& c : cases) EXPECT_EQ(c.repr, c.expected);
}

TEST(ConstantHolders, HoldTheirFixedValues) {
  // Compile-time check that the constant is a const int, so changing its type breaks the build
  // instead of only this test.
  static_assert(std::is_same_v<decltype(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS), const int>);
  EXPECT_EQ(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS, 5);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Deprecated members read like any other.
  EXPECT_EQ(ImageToTextConstants::NOT_GIVEN, CaptionConstants::NOT_GIVEN);
  EXPECT_EQ(CaptionConstants::ATTACHMENTS_CONTEXT, "attachments_context");
  EXPECT_EQ(CaptionConstants::IMAGE_ONE_LINER, "image_one_liner");
#pragma GCC diagnostic pop
  // Past the pop the deprecation warning is active again, so only the lines between push and pop
  // may name deprecated members.
  EXPECT_EQ(CaptionConstants::NOT_GIVEN, "not_given");
  EXPECT_EQ(CaptionConstants::CAPTION_DEFAULT_JSON_KEY, "captions");
  EXPECT_EQ(ExifConstants::GPS_LATITUDE_REF, "GPS GPSLatitudeRef");
  // Indexed reads pin the order of ALLOWED_MIME_TYPES as well as its first two entries.
  EXPECT_EQ(DocumentConstants::ALLOWED_MIME_TYPES[0], "image/");
  EXPECT_EQ(DocumentConstants::ALLOWED_MIME_TYPES[1], "application/pdf");
  EXPECT_EQ(DEFAULT_ROUTER_EMBEDDING_MODEL, "twelvelabs/marengo3.0");
}

// Table-driven: each row gives a format, the format it is an alias of (nullopt when it is not an
// alias), and its MIME type.
TEST(ConstantHolders, AudioFormatMappings) {
  using A = AudioFormatConstants;
  struct Case {
    std::string_view format;
    std::optional<std::string_view> alias_of;
    std::string_view mime;
  };
  const Case cases[] = {
      {"mp3", std::nullopt, "audio/mpeg"},  {"mpeg", "mp3", "audio/mpeg"},
      {"mpga", std::nullopt, "audio/mpeg"}, {"m4a", std::nullopt, "audio/mp4"},
      {"wav", std::nullopt, "audio/wav"},   {"wave", std::nullopt, "audio/wav"},
      {"flac", std::nullopt, "audio/flac"}, {"ogg", std::nullopt, "audio/ogg"},
      {"oga", "ogg", "audio/ogg"},          {"webm", std::nullopt, "audio/webm"},
  };
  // The table and the rows must have the same size, because row i is checked against entry i for
  // order below.
  ASSERT_EQ(A::FORMAT_TO_MIME_TYPE.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Pins declaration order: the table's i-th key must be the i-th row's format.
    EXPECT_EQ(A::FORMAT_TO_MIME_TYPE[i].first, c.format) << "order at " << i;
    // lookup on a pair table gives the mapped text, or nullopt when the key is absent, as the
    // "aac" check below shows.
    EXPECT_EQ(lookup(A::FORMAT_TO_MIME_TYPE, c.format), c.mime) << c.format;
    // Only "mpeg" and "oga" have an alias, of "mp3" and "ogg"; every other row expects nullopt
    // from FORMAT_ALIASES.
    EXPECT_EQ(lookup(A::FORMAT_ALIASES, c.format), c.alias_of) << c.format;
  }
  // Order of the alias table: "mpeg" first, then "oga".
  EXPECT_EQ(A::FORMAT_ALIASES[0].first, "mpeg");
  EXPECT_EQ(A::FORMAT_ALIASES[1].first, "oga");
  EXPECT_EQ(lookup(A::FORMAT_TO_MIME_TYPE, "aac"), std::nullopt);
}

// Package export lists compared as whole vectors, so their order counts as well as their contents.
TEST(PackageSurface, ExportListsHoldTheirNamesInOrder) {
  const std::vector<std::string_view> top(vexo_multimodal::EXPORTS.begin(),
                                          vexo_multimodal::EXPORTS.end());
  EXPECT_EQ(top, (std::vector<std::string_view>{"builder", "constants", "media_toolkit",
                                                 "modality_converter", "modality_transformer",
                                                 "schema", "utils"}));
  // The utils list has seventeen names; any addition, removal or reordering fails the comparison.
  const std::vector<std::string_view> utils(vexo_multimodal::utils::EXPORTS.begin(),
                                            vexo_multimodal::utils::EXPORTS.end());
  EXPECT_EQ(utils,
            (std::vector<std::string_view>{
                "api_utils", "audio_to_text_utils", "converter_result_utils", "error_utils",
                "gdrive_utils", "image_metadata_utils", "image_utils", "media_utils",
                "media_profiler", "preset_utils", "redaction", "safe_logger", "s3_utils",
                "source_utils", "text_utils", "time_utils", "video_utils"}));
}

}  // namespace
}  // namespace vexo_multimodal::constants
