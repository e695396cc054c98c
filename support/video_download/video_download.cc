/*
 * Runs an external downloader as a child process to fetch a video's audio into a caller's
 * directory and returns the JSON record it prints. The executable path and the set of executables
 * seen to run are process-wide settings behind one mutex. downloader_runs probes with --version
 * and remembers only successes. download_audio checks the URL scheme, builds the arguments with
 * downloader_argv, adds any proxy to a copy of the current environment, awaits the child, and
 * parses the last non-empty line of its standard output.
 */
#include "support/video_download/video_download.h"

#include <mutex>
#include <set>

#include "support/errors/errors.h"
#include "support/process/process.h"
#include "support/value/value_json.h"

namespace vexo::video_download {
namespace {

// Process-wide state; every read and write of executable and known_to_run takes mutex.
struct Settings {
  std::mutex mutex;
  std::string executable = "yt-dlp";
  std::set<std::string> known_to_run;
};

// A function-local static, so the settings are built on first use with thread-safe initialisation.
Settings& settings() {
  static Settings s;
  return s;
}

bool is_http_url(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

std::string downloader_executable() {
  std::lock_guard lock(settings().mutex);
  return settings().executable;
}

void set_downloader_executable(std::string path) {
  std::lock_guard lock(settings().mutex);
  settings().executable = std::move(path);
}

bool downloader_runs() {
  // The path is copied out under the lock, and the lock is dropped before the probe so a slow
  // --version run holds no lock.
  const std::string exe = downloader_executable();
  {
    std::lock_guard lock(settings().mutex);
    if (settings().known_to_run.count(exe)) return true;
  }
  // A program that cannot start counts as not running; failures are not remembered, so a later
  // call probes again.
  try {
    process::Options o{.argv = {exe, "--version"}, .stdout_limit = 4096, .stderr_limit = 0};
    if (!process::run(o).success()) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Another thread may have added the same path meanwhile; set insertion makes the duplicate
  // harmless.
  std::lock_guard lock(settings().mutex);
  settings().known_to_run.insert(exe);
  return true;
}

// Files land in dir named <id>.<ext>, "--" keeps the URL from being read as an option, and --print
// after_move emits the record as JSON once the file has its final name.
std::vector<std::string> downloader_argv(const AudioDownload& r, const tempfiles::TempDir& dir) {
  return {downloader_executable(),
          "--ignore-config",
          "--no-cache-dir",
          "--no-playlist",
          "--format", r.format,
          "--output", (dir.path() / "%(id)s.%(ext)s").string(),
          "--extract-audio",
          "--audio-format", r.audio_codec,
          "--extractor-args", r.extractor_args,
          "--max-filesize", std::to_string(r.max_bytes),
          "--quiet",
          "--no-warnings",
          "--no-progress",
          "--no-simulate",
          "--print", "after_move:%()j",
          "--",
          r.url};
}

asio::awaitable<vexo::Value> download_audio(AudioDownload request, const tempfiles::TempDir& dir) {
  if (!is_http_url(request.url))
    throw vexo::ValueError("a video URL must use http or https");
  process::Options o{.argv = downloader_argv(request, dir),
                     .environment = process::current_environment(),
                     .working_directory = dir.path(),
                     .stdout_limit = request.info_limit,
                     .stderr_limit = 0};
  // The proxy goes only into the child's environment, under both lower- and upper-case variable
  // names.
  if (!request.proxy.empty())
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      process::set_variable(*o.environment, name, request.proxy);
  const process::Result r = co_await process::run_async(std::move(o));
  // A signal termination is reported without an exit code; otherwise the status number is
  // included.
  if (!r.success())
    throw vexo::RuntimeError(r.term_signal ? "the video downloader was killed by a signal"
                                                : "the video downloader failed with exit status " +
                                                      std::to_string(r.exit_code));
  // Truncated output could cut the last line short, so it is refused before parsing.
  if (r.stdout_truncated)
    throw vexo::RuntimeError("the video downloader's information is larger than its cap");
  // The last non-empty line is the record of the final file.
  std::string_view out = r.stdout_text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
  const auto nl = out.rfind('\n');
  if (nl != std::string_view::npos) out.remove_prefix(nl + 1);
  vexo::Value info;
  try {
    info = vexo::parse_json(out);
  } catch (const std::invalid_argument&) {
    throw vexo::RuntimeError("the video downloader's information is not JSON");
  }
  // A scalar or array on the last line is refused; callers read fields such as "id" from a
  // mapping.
  if (!info.is_map()) throw vexo::RuntimeError("the video downloader's information is not a record");
  co_return info;
}

}  // namespace vexo::video_download
