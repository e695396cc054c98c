// Video-platform downloads through the yt-dlp program, run as a child
// process (support/process) inside a caller's private temporary directory
// (support/tempfiles).
//
//   auto dir = vexo::tempfiles::TempDir::create("vexo-video-");
//   vexo::video_download::AudioDownload request{.url = url, .proxy = proxy};
//   vexo::Value info = co_await vexo::video_download::download_audio(request, dir);
//   // the audio is <dir>/<info["id"]>.<ext>
//
// Guarded against: the program runs with `--ignore-config` (no user or
// system configuration changes what it does), the caller's URL follows `--`
// (it can never be read as an option), file URLs stay disabled, only http
// and https URLs are passed, the proxy reaches the child only through its
// environment (never its argument list), the working directory and the
// output lie in the private directory, the result information is read from
// standard output up to a cap, and standard error is never logged or shown.
// Cancelling the awaiting operation kills the program and its children.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/media_download/media_download.h"
#include "support/tempfiles/tempfiles.h"
#include "support/value/value.h"

namespace vexo::video_download {

// The downloader executable: a setting, "yt-dlp" (looked up on PATH) by default.
std::string downloader_executable();
void set_downloader_executable(std::string path);

// Whether the configured executable runs (`--version` exits with 0). A
// success is remembered per executable path.
bool downloader_runs();

// The default of the media download size cap (see support/media_download).
inline constexpr std::uint64_t DEFAULT_MAX_DOWNLOAD_BYTES = media_download::DEFAULT_MAX_DOWNLOAD_BYTES;

struct AudioDownload {
  // An http or https URL of a video page.
  std::string url;
  // A proxy URL for every request of the downloader; empty: none.
  std::string proxy{};
  // Format choice, with fall-backs.
  std::string format = "mp3/bestaudio/best";
  // The audio codec the audio track is extracted into.
  std::string audio_codec = "mp3";
  // Extractor arguments ("youtube:player_client=android_vr").
  std::string extractor_args = "youtube:player_client=android_vr";
  // The largest file the downloader keeps: the media download size cap as it
  // stands when the request is made.
  std::uint64_t max_bytes = media_download::max_download_bytes();
  // Cap of the result information read from standard output.
  std::size_t info_limit = 16 * 1024 * 1024;
};

// The argument list the downloader runs with (program name first).
std::vector<std::string> downloader_argv(const AudioDownload& request,
                                         const tempfiles::TempDir& dir);

// Runs the downloader and returns its information record of the video (a
// mapping). Throws vexo::ValueError for a URL that is not http(s),
// vexo::RuntimeError when the program fails or its output is not one
// JSON record within the cap, and what support/process throws when it cannot
// start.
asio::awaitable<vexo::Value> download_audio(AudioDownload request, const tempfiles::TempDir& dir);

}  // namespace vexo::video_download
