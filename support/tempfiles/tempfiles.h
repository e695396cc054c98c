// Private temporary directories: one per call, mode 0700, with files created
// exclusively (O_EXCL|O_NOFOLLOW, mode 0600) and everything removed when the
// directory object goes, on every path out, cancellation included.
//
//   auto dir = vexo::tempfiles::TempDir::create("vexo-audio-");
//   auto input = dir.write_file("input.mp3", bytes);      // <dir>/input.mp3, 0600
//   run_tool(input, dir.path() / "output.flac");
//   // ~TempDir removes the directory and all it holds
//
// Pitfalls guarded against: a name from outside is never a path (no '/', no
// "." or ".."), an existing file or a planted symbolic link is never opened,
// removal never follows a symbolic link out of the directory. The caller's
// file extension is taken only through `is_safe_extension`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexo::tempfiles {

class TempDir {
 public:
  // A new private directory below `temp_root()`, named `prefix` and random
  // characters. Throws vexo::OSError when it cannot be made.
  static TempDir create(std::string_view prefix = "vexo-");

  TempDir() = default;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

  // Creates the file `name` in the directory (O_CREAT|O_EXCL|O_NOFOLLOW,
  // 0600) and returns its open descriptor, owned by the caller. Throws
  // vexo::ValueError for a name that is not a plain file name and
  // vexo::OSError when the file cannot be created.
  int create_file(std::string_view name) const;
  // Creates the file `name` holding `data`; returns its path.
  std::filesystem::path write_file(std::string_view name, std::string_view data) const;
  // `path() / name` after checking that `name` is a plain file name.
  std::filesystem::path file_path(std::string_view name) const;

  // Removes the directory now (later calls and the destructor do nothing).
  void remove() noexcept;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Whether `extension` (without the dot) is 1 to 10 ASCII letters or digits.
bool is_safe_extension(std::string_view extension);

// Whether `name` may name a file inside a TempDir: not empty, not "." or
// "..", no '/' and no NUL, at most 255 bytes.
bool is_plain_file_name(std::string_view name);

// Where directories are made: the testing override, else $TMPDIR when it is
// an absolute path, else /tmp.
std::filesystem::path temp_root();

// Makes `root` the temp root while alive (tests check that nothing is left).
class ScopedTempRootForTesting {
 public:
  explicit ScopedTempRootForTesting(std::filesystem::path root);
  ~ScopedTempRootForTesting();
  ScopedTempRootForTesting(const ScopedTempRootForTesting&) = delete;
  ScopedTempRootForTesting& operator=(const ScopedTempRootForTesting&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace vexo::tempfiles
