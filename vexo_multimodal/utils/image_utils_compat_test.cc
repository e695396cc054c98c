/*
 * Checks each deprecated image_utils alias. Each must return what its media_utils replacement
 * gives, and over two calls it must emit exactly one deprecation notice. That notice must name the
 * old function, the version options and the replacement. The fixture resets the notices already
 * given before each test and collects every new one into a vector through a scoped handler.
 */
#include "vexo_multimodal/utils/image_utils_compat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/imports.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexo_multimodal::utils::image_utils {
namespace {

using utils::testing::mp4_bytes;
using utils::testing::png_bytes;
using utils::testing::run;

class ImageUtilsCompatTest : public ::testing::Test {
 protected:
  // Resets the notices already given, so an alias called by an earlier test still gives its notice
  // here.
  void SetUp() override { vexo_core::reset_deprecation_notices_for_testing(); }
  std::vector<vexo_core::DeprecationNotice> notices;
  // Records each notice into `notices` for the checks in the test body.
  vexo_core::ScopedDeprecationHandler handler{
      [this](const vexo_core::DeprecationNotice& n) { notices.push_back(n); }};
};

TEST_F(ImageUtilsCompatTest, EachOldNameNoticesOnceAndNamesItsReplacement) {
  const vexo::Bytes png = png_bytes();
  const std::string b64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
  struct Case {
    const char* name;
    const char* replacement;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"get_image_from_base64", "get_media_from_base64",
       [&] { EXPECT_EQ(get_image_from_base64(b64), png); }},
      {"get_image_binary", "get_media_binary",
       [&] {
         // A video passes too: the replacement's default admits images and videos.
         auto [bytes, filename] = run(get_image_binary(vexo::Value(mp4_bytes())));
         EXPECT_EQ(bytes, mp4_bytes());
         // Raw bytes carry no file name, so the second element is empty.
         EXPECT_FALSE(filename.has_value());
       }},
      {"_get_image_from_binary_or_base64", "_get_media_from_binary_or_base64",
       [&] {
         // Text that is not valid base64 gives no value rather than an error.
         EXPECT_FALSE(_get_image_from_binary_or_base64(vexo::Value("not base64!")).has_value());
         auto got = _get_image_from_binary_or_base64(vexo::Value(png));
         ASSERT_TRUE(got.has_value());
         EXPECT_EQ(got->first, png);
         EXPECT_FALSE(got->second.has_value());
       }},
      {"_get_image_from_external_source", "_get_media_from_external_source",
       [&] {
         // The second element is the file name the replacement gives.
         const auto path = std::filesystem::temp_directory_path() / "vexo_compat_pixel.png";
         // The PNG is written to a temporary file so that the source is a path; the file is
         // removed before the assertions, so a failing check leaves nothing behind.
         std::ofstream(path, std::ios::binary) << png.data;
         auto got = run(_get_image_from_external_source(vexo::Value(path.string())));
         std::filesystem::remove(path);
         ASSERT_TRUE(got.has_value());
         EXPECT_EQ(got->first, png);
         EXPECT_EQ(got->second, std::optional<std::string>("vexo_compat_pixel.png"));
       }},
      {"is_valid_binary_data", "is_valid_binary_data",
       [&] {
         EXPECT_TRUE(is_valid_binary_data(png));
         // An allow list holding only "video/" rejects the PNG.
         EXPECT_FALSE(is_valid_binary_data(png, std::vector<std::string>{"video/"}));
       }},
      {"get_unique_non_empty_strings", "get_unique_non_empty_strings",
       [&] {
         EXPECT_TRUE(get_unique_non_empty_strings({}).empty());
         // Entries are trimmed before duplicates are dropped, so " a " and "a" yield a single "a";
         // the empty string is left out.
         EXPECT_EQ(get_unique_non_empty_strings({" a ", "a", "", "b"}),
                   (std::vector<std::string>{"a", "b"}));
       }},
      {"combine_strings", "combine_strings",
       [&] {
         EXPECT_EQ(combine_strings({}), "");
         // Blank entries are dropped, and the rest are trimmed and joined with line feeds.
         EXPECT_EQ(combine_strings({" a ", "  ", "b"}), "a\nb");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    // Each alias is called twice; the second call must not add a notice.
    c.call();
    c.call();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].name, c.name);
    EXPECT_EQ(notices[0].options.deprecated_in, "0.3.36");
    EXPECT_EQ(notices[0].options.removed_in, "0.4.0");
    EXPECT_EQ(notices[0].options.details,
              std::string("Use ") + c.replacement + " from vexo_multimodal.utils.media_utils instead.");
  }
}

}  // namespace
}  // namespace vexo_multimodal::utils::image_utils
