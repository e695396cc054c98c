// Language tags and ISO 639 codes: the primary language of a BCP 47 tag in its
// shortest ISO 639 form, and a language's code from its English name.
//
//   vexo::langtag::primary_language("en-GB");     // "en"
//   vexo::langtag::primary_language("IND-id");    // "id" (three letters with a twin)
//   vexo::langtag::primary_language("iw");        // "he" (deprecated code)
//   vexo::langtag::find_language("English");      // "en"
//
// The ISO 639 tables are generated at build time from iso-codes. Tags are
// checked against the BCP 47 syntax (RFC 5646), case-insensitively; a tag
// that does not follow it raises LanguageTagError, an unknown language name
// LanguageNotFound. Nothing here does I/O or keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/errors/errors.h"

namespace vexo::langtag {

// The text is not a well-formed BCP 47 language tag.
class LanguageTagError : public vexo::ValueError {
 public:
  using vexo::ValueError::ValueError;
  std::string type_name() const override { return "LanguageTagError"; }
};

// No language has the given name.
class LanguageNotFound : public vexo::LookupError {
 public:
  using vexo::LookupError::LookupError;
  std::string type_name() const override { return "LanguageNotFound"; }
};

// The primary language subtag of `tag`, lower case and in its shortest form:
// the ISO 639-1 code where the language has one ("eng" gives "en"), the
// replacement of a deprecated code ("in", "iw", "ji", "jw", "mo"), the
// preferred language of a grandfathered tag ("i-klingon" gives "tlh").
// No value for a tag without a language: private use only ("x-foo"), "und",
// or a grandfathered tag without a replacement ("i-default").
std::optional<std::string> primary_language(std::string_view tag);

// The shortest ISO 639 code of a language subtag or code of two or three
// letters ("deu" gives "de", "yue" stays "yue"); other text is returned
// lower-cased but otherwise unchanged.
std::string shortest_code(std::string_view code);

// The code of the language whose English name is `name`, case-insensitive and
// ignoring surrounding spaces ("English", "english" give "en"); the two-letter
// code where one exists, else the three-letter one. LanguageNotFound otherwise.
std::string find_language(std::string_view name);

}  // namespace vexo::langtag
