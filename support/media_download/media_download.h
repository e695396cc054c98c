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
// reads it once, when it starts. Readers of local media files hold them to the
// same cap through read_within_cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo::media_download {

// 1 GiB.
inline constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD_BYTES = 1024ull * 1024 * 1024;

// The largest media download accepted, in bytes (at least 1).
std::size_t max_download_bytes() noexcept;

// Sets the cap (0 is taken as 1: a download always has a bound) and returns
// the previous one, so a scope can put it back.
std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept;

// Reads what is left of the open file `fd` (a regular file, a pipe, a device)
// into `out`, never holding more than max_download_bytes(). `size_hint`, a
// regular file's size (0 when unknown), sizes the buffer at once, so a file
// is read in one go without copies; what comes past it (a file that grew, a
// pipe) is read in blocks. Content past the cap (a size hint above it, a file
// that grows past it, an endless device) ends the read with EFBIG before more
// than the cap is taken, so a file's size never decides how much memory is
// used. Returns 0, or the errno that ended the read (ENOMEM when the buffer
// cannot be had); after a failure `out` holds nothing.
int read_within_cap(int fd, std::uint64_t size_hint, std::string& out) noexcept;

}  // namespace vexo::media_download
