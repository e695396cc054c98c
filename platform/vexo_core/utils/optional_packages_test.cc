/*
 * Tests that compiled-in facilities count as available, and that the scoped test switch turns
 * packages off and back on. They also check the exact ImportError text, with and without a build
 * hint, and the registration of custom probes. Under the audio build, the downloader probe is
 * checked by pointing the downloader at a missing path and then at a small shell script. Only
 * ImportError messages are captured, so any other exception still fails the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "support/video_download/video_download.h"

namespace vexo_core {
namespace {

std::string import_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const ImportError& e) {
    return e.what();
  }
  return "<none>";
}

TEST(OptionalPackagesTest, CompiledFacilitiesAreAvailableAndTheSeamTurnsThemOff) {
  EXPECT_NO_THROW(check_optional_packages({"langtag", "google", "snowflake", "openai"}));
#if VEXO_WITH_AUDIO
  EXPECT_NO_THROW(check_optional_packages("sndfile", {.extras = "audio"}));
#endif
  {
    // sndfile is turned off even in builds without audio. There it is already unavailable, so the
    // expected message below holds in both configurations.
    ScopedUnavailablePackagesForTesting off({"sndfile", "openai"});
    EXPECT_FALSE(is_optional_package_available("sndfile"));
    EXPECT_EQ(import_error([] {
                check_optional_packages({"sndfile", "langtag", "openai"}, {.extras = "audio"});
              }),
              "Missing optional package(s): sndfile, openai. Build with -DVEXO_WITH_AUDIO=ON and "
              "install the Debian packages libsndfile1-dev libsoxr-dev yt-dlp to use this feature.");
  }
  // The scope has ended, so openai is available again.
  EXPECT_TRUE(is_optional_package_available("openai"));
  EXPECT_EQ(import_error([] { check_optional_packages("no-such-package"); }),
            "Missing optional package(s): no-such-package.");
  // An extra name with no known row adds no hint, so the message is the same as with no extra at
  // all.
  EXPECT_EQ(import_error([] { check_optional_packages("no-such-package", {.extras = "unheard-of"}); }),
            "Missing optional package(s): no-such-package.")
      << "an extra without a row has no hint to give";
  // A plain ImportError, outside the library's error family.
  try {
    check_optional_packages("no-such-package");
  } catch (const std::exception& e) {
    // ImportError is expected not to derive from BaseError.
    EXPECT_EQ(dynamic_cast<const BaseError*>(&e), nullptr);
  }
  // A registered probe that returns false makes the package unavailable even though its name is
  // known.
  register_optional_package("scratch-probe", [] { return false; });
  EXPECT_FALSE(is_optional_package_available("scratch-probe"));
  // Registering the same name again throws, whatever probe is given.
  EXPECT_THROW(register_optional_package("scratch-probe"), std::logic_error);
}

TEST(OptionalPackagesTest, TheRouterPackageFollowsTheBuildOption) {
  // The availability of vexo_pipeline follows the compile-time router switch.
  EXPECT_EQ(is_optional_package_available("vexo_pipeline"), VEXO_WITH_ROUTER != 0);
  ScopedUnavailablePackagesForTesting off({"vexo_pipeline"});
  EXPECT_EQ(import_error([] { check_optional_packages("vexo_pipeline", {.extras = "router"}); }),
            "Missing optional package(s): vexo_pipeline. Build with -DVEXO_WITH_ROUTER=ON to use "
            "this feature.");
}

#if VEXO_WITH_AUDIO
TEST(OptionalPackagesTest, TheDownloaderCountsWhenItsConfiguredExecutableRuns) {
  namespace fs = std::filesystem;
  // The process id in the file name keeps parallel test runs from sharing a script.
  const fs::path script =
      fs::temp_directory_path() / ("fake-downloader-" + std::to_string(::getpid()));
  // The script succeeds only when called with --version, which is enough for the probe to count
  // the downloader as running.
  std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = --version ] && echo 2023.03.04\n";
  // The owner needs execute permission, or running the script fails and the positive check below
  // would be false.
  fs::permissions(script, fs::perms::owner_all);
  // The configured path is saved here and restored at the end, so later tests see the original
  // downloader.
  const std::string before = vexo::video_download::downloader_executable();
  // A path that does not exist makes the probe fail.
  vexo::video_download::set_downloader_executable((script.string() + "-missing"));
  EXPECT_FALSE(is_optional_package_available("yt-dlp"));
  vexo::video_download::set_downloader_executable(script.string());
  EXPECT_TRUE(is_optional_package_available("yt-dlp"));
  vexo::video_download::set_downloader_executable(before);
  fs::remove(script);
}
#endif

}  // namespace
}  // namespace vexo_core
