/*
 * Checks that a TempDir is created under the redirected temp root as a private directory (mode
 * 0700) and that its files are private (mode 0600). It also checks that the directory and
 * everything inside it are removed on normal scope exit, on exception and after a move, and that
 * symlinks planted inside it are neither written through nor followed on removal. The fixture
 * gives each test a fresh root named by process id and test name and deletes it afterwards.
 * ScopedTempRootForTesting points TempDir::create at that root, which lets root_is_empty detect
 * leftovers.
 */
#include "support/tempfiles/tempfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/errors/errors.h"

namespace vexo::tempfiles {
namespace {

namespace fs = std::filesystem;

class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root joins the pid and the test name, for example
    // tempfiles-test-1234-NamesAndExtensions, so parallel test processes and separate tests never
    // share a root.
    root_ = fs::temp_directory_path() /
            ("tempfiles-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  // Cleans up even when an assertion stopped a test before its TempDir removed itself.
  void TearDown() override { fs::remove_all(root_); }
  bool root_is_empty() const { return fs::is_empty(root_); }
  fs::path root_;
};

TEST_F(TempFilesTest, PrivateDirectoryAndFilesGoneOnEveryExit) {
  // While the seam lives, created directories land directly in root_, as the parent_path check
  // below relies on.
  ScopedTempRootForTesting seam(root_);
  fs::path dir_path, file;
  {
    TempDir dir = TempDir::create("audio-");
    dir_path = dir.path();
    EXPECT_EQ(dir_path.parent_path(), root_);
    // rfind with position 0 only matches at the start, so this checks that the name begins with
    // the prefix.
    EXPECT_EQ(dir_path.filename().string().rfind("audio-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(dir_path.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    file = dir.write_file("input.mp3", "abc");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(file), 3u);
    // A nested subtree not made through write_file shows that removal is recursive.
    fs::create_directories(dir.path() / "sub" / "deeper");
    std::ofstream(dir.path() / "sub" / "deeper" / "x") << "y";
    // An existing file is never reopened.
    EXPECT_THROW(dir.write_file("input.mp3", "again"), vexo::OSError);
  }
  EXPECT_FALSE(fs::exists(dir_path));
  EXPECT_TRUE(root_is_empty());

  // Leaving by an exception removes it as well.
  try {
    TempDir dir = TempDir::create();
    dir.write_file("a", "b");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(root_is_empty());

  // A moved directory is removed once, by its last holder.
  TempDir outer;
  {
    TempDir inner = TempDir::create();
    // After the move the inner object must not remove the directory when its block ends.
    outer = std::move(inner);
  }
  EXPECT_TRUE(fs::exists(outer.path()));
  // An explicit remove, checked before outer is destroyed at the end of the test.
  outer.remove();
  EXPECT_TRUE(root_is_empty());
}

TEST_F(TempFilesTest, PlantedLinksAreNeitherOpenedNorFollowedOnRemoval) {
  ScopedTempRootForTesting seam(root_);
  // A sibling of root_, so TearDown never deletes it; the test removes it itself at the end.
  const fs::path outside = root_.parent_path() / (root_.filename().string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "precious";
  {
    TempDir dir = TempDir::create();
    fs::create_symlink(outside / "keep", dir.path() / "out.flac");
    fs::create_directory_symlink(outside, dir.path() / "linkdir");
    // Writing to a name that is a symlink throws OSError rather than opening the link's target.
    EXPECT_THROW(dir.write_file("out.flac", "overwrite"), vexo::OSError);
  }
  std::ifstream in(outside / "keep");
  std::string text;
  in >> text;
  // The target still reads "precious", so neither the write nor the removal of linkdir reached
  // outside.
  EXPECT_EQ(text, "precious");
  EXPECT_TRUE(root_is_empty());
  fs::remove_all(outside);
}

TEST(TempFileNamesTest, NamesAndExtensions) {
  for (const char* bad : {"", ".", "..", "a/b", "/etc/passwd", "../x"})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  // The explicit length keeps the embedded NUL, giving a three-character name.
  EXPECT_FALSE(is_plain_file_name(std::string("a\0b", 3)));
  EXPECT_FALSE(is_plain_file_name(std::string(256, 'a')));
  EXPECT_TRUE(is_plain_file_name("video.id-123.mp3"));

  struct Case {
    const char* ext;
    bool safe;
  } cases[] = {{"mp3", true}, {"M4A", true}, {"0123456789", true}, {"", false},
               {"01234567890", false}, {"tar.gz", false}, {"mp3 ", false}, {"é", false},
               {"../a", false}};
  // Up to ten alphanumeric characters in either case pass; 11 characters, a dot, a trailing space,
  // non-ASCII or a path fail.
  for (const auto& c : cases) EXPECT_EQ(is_safe_extension(c.ext), c.safe) << c.ext;

  TempDir none;
  // A prefix holding a separator is rejected as ValueError, not as an OSError.
  EXPECT_THROW(TempDir::create("a/b"), vexo::ValueError);
}

}  // namespace
}  // namespace vexo::tempfiles
