// The one size cap of media downloads: every download of a caller's media
// (an HTTP(S) URL, an S3 object, a Google Drive file, a video-platform
// download, a model attachment fetched from a URL) stops once the reply grows
// past this many bytes. Readers pass it on as the transfer's own limit
// (vexo::http::Request::max_body_size), which counts bytes as they arrive and
// refuses a declared length above the cap before the body is read, so an
// oversized reply never sits in memory whole and nothing of it is kept.
//
//   vexo::http::Request get{.url = url,
//                           .max_body_size = vexo::media_download::max_download_bytes()};
//
//   // A process that only handles small media lowers it once at start-up:
//   vexo::media_download::set_max_download_bytes(64 * 1024 * 1024);
//
// The setting is process-wide and may be changed from any thread; a download
// reads it once, when it starts.
//
// Every read of a local path a caller names goes through here too, so that
// the same rules hold for all of them:
//
//   std::string bytes;
//   vexo::media_download::LocalFileStatus read = vexo::media_download::read_local_file(path, bytes);
//   if (!read.ok()) ...  // read.error is an errno, read.stage tells where it ended
//
// Guarded against: a path holding a NUL is refused instead of being cut short
// there (which would open another file); opening never waits (a FIFO without
// a writer, a terminal); content past the cap (a large file, a file that
// grows, a pipe, an endless device) is refused before more than the cap is
// held, so a file's size never decides how much memory is taken.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::media_download {

// 1 GiB.
inline constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD_BYTES = 1024ull * 1024 * 1024;

// The largest media download accepted, in bytes (at least 1).
std::size_t max_download_bytes() noexcept;

// Sets the cap (0 is taken as 1: a download always has a bound) and returns
// the previous one, so a scope can put it back.
std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept;

// Reads what is left of the open file `fd` (a regular file, a pipe, a device)
// into `out`, never holding more than `limit` bytes. `size_hint`, a regular
// file's size (0 when unknown), sizes the buffer at once, so a file is read
// in one go without copies; what comes past it (a file that grew, a pipe) is
// read in blocks. Content past the limit (a size hint above it, a file that
// grows past it, an endless device) ends the read with EFBIG before more than
// the limit is taken. Returns 0, or the errno that ended the read (ENOMEM when
// the buffer cannot be had); after a failure `out` holds nothing.
int read_within_cap(int fd, std::uint64_t size_hint, std::string& out,
                    std::uint64_t limit = max_download_bytes()) noexcept;

// How opening or reading a local path ended: `error` is 0 or the errno that
// ended it, `stage` where (`path`: the path holds a NUL and was never opened).
struct LocalFileStatus {
  enum class Stage { path, open, read };
  int error = 0;
  Stage stage = Stage::read;
  bool ok() const noexcept { return error == 0; }
};

// A local path opened by open_local_file; closes its descriptor when destroyed.
class LocalFile {
 public:
  LocalFile() = default;
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  int fd() const noexcept { return fd_; }
  // What fstat said of it.
  const struct stat& status() const noexcept { return status_; }
  // A regular file's size; 0 for anything else (a pipe or a device has none).
  std::uint64_t size_hint() const noexcept;

 private:
  friend LocalFileStatus open_local_file(std::string_view path, LocalFile& file) noexcept;
  int fd_ = -1;
  struct stat status_ {};
};

// Opens a caller's local path for reading:
// - a path holding a NUL is refused with EINVAL (stage path);
// - opening never waits and never takes a controlling terminal (O_NONBLOCK,
//   O_NOCTTY): a FIFO without a writer opens at once and then reads as empty;
// - a FIFO is then made blocking, so a writer is read to its end; anything
//   else stays non-blocking, so a device with nothing to give (a terminal)
//   ends its read at once with EAGAIN;
// - a directory is refused with EISDIR (stage open).
// Any other failure is the errno of open or fstat (stage open).
LocalFileStatus open_local_file(std::string_view path, LocalFile& file) noexcept;

// The whole content of a caller's local path: open_local_file, then
// read_within_cap with `limit` (EFBIG past it, ENOMEM when the buffer cannot
// be had; stage read). After a failure `out` holds nothing.
LocalFileStatus read_local_file(std::string_view path, std::string& out,
                                std::uint64_t limit = max_download_bytes()) noexcept;

}  // namespace vexo::media_download
