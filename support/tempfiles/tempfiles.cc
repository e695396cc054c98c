/*
 * Makes private temporary directories and exclusive files inside them, and removes each directory
 * when its TempDir goes away. A process-wide root override, read and set under one mutex, lets
 * tests redirect temp_root. TempDir owns its path alone: moves leave the source empty, and remove
 * clears the path so a second call and the destructor do nothing. File names pass
 * is_plain_file_name before any path is built from them.
 */
#include "support/tempfiles/tempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "support/errors/errors.h"

namespace vexo::tempfiles {
namespace {

// Function-local statics avoid any order-of-initialisation problem between translation units.
std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}
std::filesystem::path& root_override() {
  static std::filesystem::path p;
  return p;
}

[[noreturn]] void throw_os_error(const std::string& what, int error) {
  throw vexo::OSError(what + ": " + std::strerror(error));
}

}  // namespace

bool is_safe_extension(std::string_view extension) {
  // For example "mp3" passes, while "tar.gz" fails on the dot and an 11-character text fails on
  // length.
  if (extension.empty() || extension.size() > 10) return false;
  for (char c : extension)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path temp_root() {
  {
    std::lock_guard lock(root_mutex());
    if (!root_override().empty()) return root_override();
  }
  // A relative TMPDIR is ignored, so the root never depends on the current directory.
  if (const char* dir = std::getenv("TMPDIR"); dir && dir[0] == '/') return dir;
  return "/tmp";
}

ScopedTempRootForTesting::ScopedTempRootForTesting(std::filesystem::path root) {
  std::lock_guard lock(root_mutex());
  previous_ = std::exchange(root_override(), std::move(root));
}

ScopedTempRootForTesting::~ScopedTempRootForTesting() {
  std::lock_guard lock(root_mutex());
  root_override() = std::move(previous_);
}

TempDir TempDir::create(std::string_view prefix) {
  if (!prefix.empty() && !is_plain_file_name(prefix))
    throw vexo::ValueError("temporary directory prefix is not a plain name");
  // For example prefix "vexo-" gives "/tmp/vexo-XXXXXX", whose six X's mkdtemp replaces.
  std::string pattern = (temp_root() / std::string(prefix)).string() + "XXXXXX";
  // mkdtemp rewrites the template in place, so it needs a writable NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp makes the directory with mode 0700 and a name nobody else holds.
  if (!::mkdtemp(buffer.data())) throw_os_error("cannot create a temporary directory", errno);
  return TempDir(std::filesystem::path(buffer.data()));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // Removes this object's own directory before taking over the other's path.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  // remove_all removes symbolic links themselves, never what they point to.
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::filesystem::path TempDir::file_path(std::string_view name) const {
  if (!is_plain_file_name(name))
    throw vexo::ValueError("temporary file name is not a plain file name");
  return path_ / std::string(name);
}

int TempDir::create_file(std::string_view name) const {
  const std::filesystem::path p = file_path(name);
  // Fails if the name already exists or is a symbolic link, so an earlier file is never reused.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_os_error("cannot create a temporary file", errno);
  return fd;
}

std::filesystem::path TempDir::write_file(std::string_view name, std::string_view data) const {
  const int fd = create_file(name);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write interrupted before it wrote anything is retried; a short write advances `done` and
    // loops.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      throw_os_error("cannot write a temporary file", error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw_os_error("cannot write a temporary file", errno);
  return file_path(name);
}

}  // namespace vexo::tempfiles
