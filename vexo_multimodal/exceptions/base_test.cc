/*
 * Tests the root error class through ProbeError, a concrete class whose ErrorClassInfo each case
 * picks. With it, one set of fixtures covers templates with defaults, required placeholders, a
 * fixed text, an empty template and a repeated name. The table tests check the rendered messages
 * and the exceptions that rendering throws. The remaining tests check _from_message, the format
 * and uniqueness of reference identifiers, and the safe dictionary and verbose text built from the
 * stored diagnostics.
 */
#include "vexo_multimodal/exceptions/base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::exceptions {
namespace {

// A concrete class whose declarations each case chooses.
class ProbeError : public MediaOperationError {
 public:
  static constexpr ErrorClassInfo kClassInfo{"ProbeError", "VEXO-MM-PROBE", "Probe."};
  // Takes the class info as an argument so each case can choose it; kClassInfo serves only the
  // macro's _from_message.
  ProbeError(const ErrorClassInfo& info, const MessageValues& values,
             const std::optional<vexo::Map>& debug_info = std::nullopt)
      : MediaOperationError(info, values, debug_info) {}
  VEXO_MM_CONCRETE_ERROR(ProbeError, MediaOperationError)
};

// Every placeholder of kOptional has a default here, so an empty value list still renders a full
// sentence.
constexpr MessageDefault kDefaults[] = {
    {"task", "media"}, {"reason", "the cause is unknown"}, {"next_step", "Try again."}};
constexpr ErrorClassInfo kOptional{"ProbeError", "VEXO-MM-PROBE",
                                   "The {task} operation failed: {reason}. {next_step}", kDefaults};
constexpr ErrorClassInfo kRequired{"ProbeError", "VEXO-MM-PROBE",
                                   "The {task} operation failed: {reason}."};
// The empty code exercises the "VEXO-UNKNOWN" substitution in to_safe_dict.
constexpr ErrorClassInfo kFixed{"ProbeError", "", "Fixed text."};
// The empty template selects the fixed "Error details are unavailable." sentence.
constexpr ErrorClassInfo kEmpty{"ProbeError", "VEXO-MM-PROBE", ""};
constexpr ErrorClassInfo kInvalidInput{"ProbeError", "VEXO-MM-PROBE",
                                       "No media could be loaded from the supplied input. "
                                       "{valid_input}"};
// "{n}" appears twice, and both occurrences take the same value.
constexpr ErrorClassInfo kRepeated{"ProbeError", "VEXO-MM-PROBE", "{n} of {n}: {what}"};

TEST(MultimodalErrorTest, RendersTemplates) {
  struct Case {
    const char* name;
    const ErrorClassInfo& info;
    MessageValues values;
    std::string message;
  };
  // "   " and a null both keep their defaults. " disk full " yields a double space after the
  // colon. The last case renders the integer 3 as "3", leaves the braced value literal and ignores
  // the unused name.
  const Case cases[] = {
      {"defaults", kOptional, {}, "The media operation failed: the cause is unknown. Try again."},
      {"blank keeps default",
       kOptional,
       {{"reason", "   "}, {"task", vexo::Value()}},
       "The media operation failed: the cause is unknown. Try again."},
      {"untrimmed", kOptional, {{"reason", " disk full "}},
       "The media operation failed:  disk full . Try again."},
      {"empty template", kEmpty, {}, "Error details are unavailable."},
      {"sentence", kInvalidInput, {{"valid_input", "Provide media bytes."}},
       "No media could be loaded from the supplied input. Provide media bytes."},
      {"repeated, non-text, braces kept",
       kRepeated,
       {{"n", 3}, {"what", "{x}"}, {"unused", "ok"}},
       "3 of 3: {x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProbeError(c.info, c.values).message(), c.message);
  }
}

TEST(MultimodalErrorTest, RefusesBlankRequiredValuesAndMissingPlaceholders) {
  struct Case {
    const char* name;
    const ErrorClassInfo& info;
    MessageValues values;
    bool key_error;
    std::string text;
  };
  // The given order decides which blank is named, so reason wins over task. kFixed has no
  // placeholders, yet a blank "extra" still throws because blanks are checked before the template.
  // Only a missing placeholder raises KeyError, with the quoted name.
  const Case cases[] = {
      {"absent", kRequired, {{"task", vexo::Value()}, {"reason", "r"}}, false,
       "task must have a non-empty value."},
      {"first blank in given order", kRequired, {{"reason", ""}, {"task", " "}}, false,
       "reason must have a non-empty value."},
      {"unused name still checked", kFixed, {{"extra", "\t"}}, false,
       "extra must have a non-empty value."},
      {"placeholder without value", kRequired, {{"task", "t"}}, true, "'reason'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Construction must throw; reaching the next line fails the case.
      ProbeError error(c.info, c.values);
      ADD_FAILURE() << "constructed: " << error.message();
    } catch (const vexo_core::KeyError& e) {
      EXPECT_TRUE(c.key_error);
      EXPECT_EQ(e.message(), c.text);
    } catch (const vexo_core::ValueError& e) {
      EXPECT_FALSE(c.key_error);
      EXPECT_EQ(e.message(), c.text);
      // Rendering throws a plain core ValueError, not one of the library's classes that also
      // derive from BaseError.
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr);
    }
  }
}

// The length of 16 is the four-character "ref_" prefix plus 12 lower-case hexadecimal digits.
bool is_reference_id(const std::string& id) {
  return id.size() == 16 && id.rfind("ref_", 0) == 0 &&
         id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

TEST(MultimodalErrorTest, FromMessageKeepsTheTextAndStillSanitises) {
  // _from_message skips template rendering but not the diagnostics: class_name is added, "stage"
  // is kept and "prompt" is dropped.
  const auto error = MediaOperationTimeoutError::_from_message(
      "Captioning timed out after 30 s.", vexo::Map{{"stage", "provider_call"}, {"prompt", "p"}});
  EXPECT_EQ(error.message(), "Captioning timed out after 30 s.");
  EXPECT_EQ(error.type_name(), "MediaOperationTimeoutError");
  EXPECT_EQ(error.code(), "VEXO-MM-OPERATION-TIMEOUT");
  EXPECT_TRUE(is_reference_id(error.reference_id()));
  EXPECT_EQ(error.debug_info.at("class_name"), vexo::Value("MediaOperationTimeoutError"));
  EXPECT_EQ(error.debug_info.at("stage"), vexo::Value("provider_call"));
  EXPECT_FALSE(error.debug_info.contains("prompt"));
  // An empty message is accepted as it is, since no blank check runs on this path.
  EXPECT_EQ(MediaOperationTimeoutError::_from_message("").message(), "");
}

TEST(MultimodalErrorTest, ReferenceIdsDiffer) {
  // Each instance draws its own identifier; with 48 random bits, a clash between the two is
  // unlikely.
  const ProbeError a(kFixed, {}), b(kFixed, {});
  EXPECT_TRUE(is_reference_id(a.reference_id()));
  EXPECT_NE(a.reference_id(), b.reference_id());
}

std::vector<std::string> keys(const vexo::Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(MultimodalErrorTest, SafeDictHasFixedKeysAndNeverATraceback) {
  // The traceback stays in the stored debug_info. api_key is written straight into the stored map
  // after construction, to show that to_safe_dict filters at call time.
  ProbeError error(kFixed, {}, vexo::Map{{"traceback", "ValueError: x"}, {"stage", "decode"}});
  ASSERT_TRUE(error.debug_info.contains("traceback"));
  error.debug_info.set("api_key", "secret");

  const vexo::Map plain = error.to_safe_dict();
  // Without the option, only the three fixed keys appear, in this order.
  EXPECT_EQ(keys(plain), (std::vector<std::string>{"code", "message", "reference_id"}));
  // kFixed declares no code, so the fallback code is reported.
  EXPECT_EQ(plain.at("code"), vexo::Value("VEXO-UNKNOWN"));
  EXPECT_EQ(plain.at("reference_id"), vexo::Value(error.reference_id()));

  const vexo::Map full = error.to_safe_dict({.include_debug_info = true});
  EXPECT_EQ(keys(full), (std::vector<std::string>{"code", "message", "reference_id", "debug_info"}));
  const vexo::Map& info = full.at("debug_info").as_map();
  EXPECT_FALSE(info.contains("traceback"));
  EXPECT_FALSE(info.contains("api_key"));
  EXPECT_EQ(info.at("stage"), vexo::Value("decode"));
  // The filtering works on a copy, so the stored entry remains.
  EXPECT_TRUE(error.debug_info.contains("api_key"));  // the stored map is left alone
}

TEST(MultimodalErrorTest, VerboseListsTheSafeDiagnostics) {
  // The embedded newline is kept verbatim both in the message and in original_message.
  const ProbeError error(kInvalidInput, {{"valid_input", "Line one.\nLine two."}},
                         vexo::Map{{"stage", "decode"}, {"status_code", 404}});
  // The expected text pins the order of the safe diagnostics and the "unknown" given to keys the
  // caller left out. The caller's stage and status_code appear among them, with the integer shown
  // as 404.
  EXPECT_EQ(error.verbose(),
            "ProbeError [VEXO-MM-PROBE] (" + error.reference_id() +
                "): No media could be loaded from the supplied input. Line one.\nLine two.\n"
                "Debug Info:\n"
                "  class_name: ProbeError\n"
                "  error_type: ProbeError\n"
                "  original_message: No media could be loaded from the supplied input. Line "
                "one.\nLine two.\n"
                "  operation: unknown\n"
                "  stage: decode\n"
                "  modality: unknown\n"
                "  source_kind: unknown\n"
                "  status_code: 404");
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
