/*
 * Drives configure_gst_plugin_path against folders made in temporary directories, with
 * GST_PLUGIN_PATH and CONDA_PREFIX set per case through ScopedEnv. The fixture captures the module
 * logger's messages. One table-driven test checks search order, the single log line and that a
 * second call does nothing. The other two tests check that a present empty value is kept and that
 * relative prefixes are ignored.
 */
#include "vexo_multimodal/utils/gst_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returning nullopt for an unset variable keeps it apart from an empty value, which the
// empty-value test needs.
std::optional<std::string> plugin_path() {
  const char* v = std::getenv("GST_PLUGIN_PATH");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class GstPluginPathTest : public ::testing::Test {
 protected:
  void mkdirs(const std::string& rel) { fs::create_directories(fs::path(dir_.path()) / rel); }
  std::string at(const std::string& rel) const { return dir_.path() + "/" + rel; }

  vexo::testing::TempDir dir_;
  // One capture spans the whole test, so table rows clear it before each call.
  vexo_testing::ScopedLogCapture capture_{gst_utils_logger()};
};

// One row of the table: all paths are relative to a fresh temporary folder, made absolute before
// use.
struct Layout {
  const char* label;
  std::vector<const char*> dirs;      // made under the temporary folder
  std::vector<const char*> files;     // regular files made there
  const char* conda;                  // relative to the folder; null: unset
  const char* install;                // relative to the folder
  const char* expected;               // relative; null: stays unset
};

TEST_F(GstPluginPathTest, TakesTheFirstExistingCandidatePrefixBeforeFolder) {
  const Layout layouts[] = {
      {"lib before lib64", {"c/lib/gstreamer-1.0", "c/lib64/gstreamer-1.0"}, {}, "c", "i",
       "c/lib/gstreamer-1.0"},
      {"prefix order before folder order", {"c/lib64/gstreamer-1.0", "i/lib/gstreamer-1.0"}, {},
       "c", "i", "c/lib64/gstreamer-1.0"},
      {"conda unset: install prefix only", {"c/lib/gstreamer-1.0", "i/lib64/gstreamer-1.0"}, {},
       nullptr, "i", "i/lib64/gstreamer-1.0"},
      {"a regular file counts", {"c/lib"}, {"c/lib/gstreamer-1.0"}, "c", "i",
       "c/lib/gstreamer-1.0"},
      {"trailing slash joins once", {"c/lib/gstreamer-1.0"}, {}, "c/", "i", "c/lib/gstreamer-1.0"},
      {"nothing exists", {}, {}, "c", "i", nullptr},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.label);
    // A new folder per row keeps an earlier row's folders from matching a later row's candidates.
    vexo::testing::TempDir dir;
    for (const char* d : l.dirs) fs::create_directories(fs::path(dir.path()) / d);
    for (const char* f : l.files) dir.write(f, "x");
    // For the "trailing slash" row this gives "<dir>/c/", which the join must turn into
    // "<dir>/c/lib/gstreamer-1.0".
    const std::string conda = l.conda ? dir.path() + "/" + l.conda : "";
    vexo::testing::ScopedEnv env(
        {{"GST_PLUGIN_PATH", nullptr}, {"CONDA_PREFIX", l.conda ? conda.c_str() : nullptr}});
    capture_.handler().clear();
    // In the "prefix order" row, c/lib64 and i/lib both exist; c/lib64 wins because both folders
    // under CONDA_PREFIX are tried before any under the installation prefix.
    configure_gst_plugin_path(dir.path() + "/" + l.install);
    if (l.expected) {
      std::string want = dir.path() + "/" + l.expected;
      EXPECT_EQ(plugin_path(), want);
      EXPECT_THAT(capture_.handler().messages(),
                  ElementsAre("Auto-configured GST_PLUGIN_PATH to: " + want));
      // A second call returns at once.
      configure_gst_plugin_path(dir.path() + "/" + l.install);
      // The variable is now set, so the call returns before logging and the count stays at one.
      EXPECT_EQ(capture_.handler().messages().size(), 1u);
    } else {
      EXPECT_EQ(plugin_path(), std::nullopt);
      EXPECT_THAT(capture_.handler().messages(), IsEmpty());
    }
  }
}

TEST_F(GstPluginPathTest, APresentValueEvenEmptyIsLeftAlone) {
  mkdirs("c/lib/gstreamer-1.0");
  const std::string conda = at("c");
  vexo::testing::ScopedEnv env({{"GST_PLUGIN_PATH", ""}, {"CONDA_PREFIX", conda.c_str()}});
  configure_gst_plugin_path(at("c"));
  EXPECT_EQ(plugin_path(), "");
  EXPECT_THAT(capture_.handler().messages(), IsEmpty());
}

TEST_F(GstPluginPathTest, EmptyOrRelativePrefixesAreNeverSearched) {
  // Relative candidates would resolve against the working directory.
  const fs::path cwd = fs::current_path();
  // The working directory is moved into the temporary folder so that a relative candidate would
  // actually resolve to an existing folder.
  fs::current_path(dir_.path());
  mkdirs("lib/gstreamer-1.0");
  mkdirs("rel/lib/gstreamer-1.0");
  for (const char* conda : {"", "rel"}) {
    vexo::testing::ScopedEnv env({{"GST_PLUGIN_PATH", nullptr}, {"CONDA_PREFIX", conda}});
    // The installation prefix is relative too, so neither prefix may be searched.
    configure_gst_plugin_path("rel");
    EXPECT_EQ(plugin_path(), std::nullopt) << "CONDA_PREFIX='" << conda << "'";
  }
  fs::current_path(cwd);
  // Nothing was cleared, so this covers both loop passes.
  EXPECT_THAT(capture_.handler().messages(), IsEmpty());
}

}  // namespace
}  // namespace vexo_multimodal::utils
