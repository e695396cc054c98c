/*
 * Checks that join_with_or writes names as an English alternative, with a serial comma from three
 * names on and each name kept as given, and that format_size gives bytes below one megabyte and
 * megabytes rounded up to one decimal otherwise. Both checks are tables of input and expected
 * text.
 */
#include "vexo_multimodal/utils/text_utils.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vexo_multimodal::utils {
namespace {

TEST(JoinWithOr, WritesAnEnglishAlternative) {
  const struct {
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a or b"},
      {{"a", "b", "c"}, "a, b, or c"},
      {{"a", "b", "c", "d"}, "a, b, c, or d"},
      {{"b", " a", "b"}, "b,  a, or b"},  // unchanged: no trim, sort or dedup
  };
  for (const auto& c : cases) EXPECT_EQ(join_with_or(c.names), c.want);
  // A braced list of string literals takes the initializer_list overload, not the range template.
  EXPECT_EQ(join_with_or({"mp3", "wav"}), "mp3 or wav");
}

// An istream view is a single-pass input range, so join_with_or must read each word only once,
// while collecting.
TEST(JoinWithOr, ReadsASinglePassRangeOnce) {
  std::istringstream words("x y z");
  EXPECT_EQ(join_with_or(std::views::istream<std::string>(words)), "x, y, or z");
}

TEST(FormatSize, BytesBelowOneMegabyteElseMegabytesRoundedUp) {
  constexpr std::int64_t MB = 1048576;
  const struct {
    std::int64_t size;
    std::string want;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {-5, "-5 bytes"},
      {MB - 1, "1048575 bytes"},
      {MB, "1 MB"},
      {MB + 1, "1.1 MB"},
      {25 * MB, "25 MB"},
      {25 * MB + 1, "25.1 MB"},
      {27577548, "26.3 MB"},           // just below 26.3 MB
      {27577549, "26.4 MB"},           // just above 26.3 MB
      {100000 * MB + 1, "100000 MB"},  // 100000.1 exceeds six significant digits
      {1000000 * MB, "1e+06 MB"},
      {std::numeric_limits<std::int64_t>::max(), "8.79609e+12 MB"},
  };
  // Worked case: 27577549 is 26 MB plus 314573 bytes, and (3145730 + 1048575) / 1048576 = 4
  // tenths, so the output is 26.4.
  for (const auto& c : cases) EXPECT_EQ(format_size(c.size), c.want) << c.size;
}

}  // namespace
}  // namespace vexo_multimodal::utils
