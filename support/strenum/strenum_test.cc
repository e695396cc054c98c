#include "support/strenum/strenum.h"

#include <gtest/gtest.h>

#include <array>
#include <span>

namespace {

// Values with quotes, and a class in an unnamed namespace: the diagnostic form
// keeps only the class's own name and quotes values as Python does.
class Quoting final : public vexo::StrEnum<Quoting> {
 public:
  static const Quoting PLAIN, APOSTROPHE, BOTH;
  static std::span<const Quoting> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr Quoting Quoting::PLAIN{"PLAIN", "a\\b"};
inline constexpr Quoting Quoting::APOSTROPHE{"APOSTROPHE", "it's"};
inline constexpr Quoting Quoting::BOTH{"BOTH", "it's \"x\""};
inline std::span<const Quoting> Quoting::members() {
  static constexpr std::array all{PLAIN, APOSTROPHE, BOTH};
  return all;
}

TEST(StrEnumRepr, QuotesValuesAndNamesTheUnqualifiedClass) {
  static_assert(Quoting::PLAIN.class_name() == "Quoting");
  EXPECT_EQ(Quoting::PLAIN.repr(), "<Quoting.PLAIN: 'a\\\\b'>");
  EXPECT_EQ(Quoting::APOSTROPHE.repr(), "<Quoting.APOSTROPHE: \"it's\">");
  EXPECT_EQ(Quoting::BOTH.repr(), "<Quoting.BOTH: 'it\\'s \"x\"'>");
}

}  // namespace
