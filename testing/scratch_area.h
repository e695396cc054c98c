// A scratch folder per test, <system temp>/<prefix>-<pid>-<test name>, whose
// "temp" subfolder is the library's temp root while it lives (so a test can
// check that nothing was left behind); removed with everything in it.
//
//   vexo::testing::ScratchArea area("audio-utils");
//   write(area.path() / "talk.wav");
//   EXPECT_TRUE(area.temp_area_empty());
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/tempfiles/tempfiles.h"

namespace vexo::testing {

class ScratchArea {
 public:
  explicit ScratchArea(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_ / "temp");
    temp_root_.emplace(path_ / "temp");
  }
  ~ScratchArea() {
    temp_root_.reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchArea(const ScratchArea&) = delete;
  ScratchArea& operator=(const ScratchArea&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool temp_area_empty() const { return std::filesystem::is_empty(path_ / "temp"); }

 private:
  std::filesystem::path path_;
  std::optional<vexo::tempfiles::ScopedTempRootForTesting> temp_root_;
};

}  // namespace vexo::testing
