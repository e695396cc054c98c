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
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo::media_download {

// 1 GiB.
inline constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD_BYTES = 1024ull * 1024 * 1024;

// The largest media download accepted, in bytes (at least 1).
std::size_t max_download_bytes() noexcept;

// Sets the cap (0 is taken as 1: a download always has a bound) and returns
// the previous one, so a scope can put it back.
std::size_t set_max_download_bytes(std::uint64_t bytes) noexcept;

}  // namespace vexo::media_download
