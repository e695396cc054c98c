// Attachment::from_url: downloads of media for language models.
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <variant>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/http/http.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "support/tempfiles/tempfiles.h"
#include "support/video_download/video_download.h"

namespace vexo_inference {
namespace {

std::uint64_t size_cap(const AttachmentUrlOptions& options) {
  return options.max_bytes.value_or(vexo::media_download::max_download_bytes());
}

// The last path segment of the URL, when it looks like a file name.
std::string file_name_of(const std::string& url) {
  const std::string path = vexo::pytext::urlsplit(url).path;
  const auto slash = path.rfind('/');
  std::string name = vexo::pytext::unquote(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return {};
  return name;
}

// Text of the info record's member, or empty.
std::string text_member(const vexo::Map& record, std::string_view key) {
  const vexo::Value* v = record.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

asio::awaitable<std::shared_ptr<Attachment>> download_video_audio(std::string url,
                                                                  AttachmentUrlOptions options) {
  const vexo::tempfiles::TempDir dir = vexo::tempfiles::TempDir::create("vexo-media-");
  vexo::video_download::AudioDownload request{.url = url};
  request.max_bytes = size_cap(options);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, options.timeout);

  std::exception_ptr failure;
  vexo::Value info;
  bool timed_out = false;
  try {
    // Whichever ends first cancels the other: a time-out kills the downloader.
    auto download = asio::co_spawn(executor, vexo::video_download::download_audio(std::move(request), dir),
                                   asio::experimental::deferred);
    auto deadline = timer.async_wait(asio::experimental::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(download), std::move(deadline));
    auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, download_error, downloaded, timer_error] = co_await std::move(waiting);
    (void)timer_error;
    if (order[0] == 0) {
      if (download_error) std::rethrow_exception(download_error);
      info = std::move(downloaded);
    } else {
      timed_out = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  if (timed_out) throw vexo::http::HttpTimeoutError("The video download timed out.");
  if (failure) vexo::raise_from(vexo::http::HttpRequestError("The video download failed."), failure);

  const vexo::Map& record = info.as_map();
  const std::string id = text_member(record, "id");
  std::string ext;
  if (const vexo::Value* downloads = record.find("requested_downloads");
      downloads && downloads->is_list() && !downloads->as_list().empty() &&
      downloads->as_list().front().is_map())
    ext = text_member(downloads->as_list().front().as_map(), "ext");
  if (ext.empty()) ext = text_member(record, "ext");
  if (ext.empty()) ext = "mp3";
  std::filesystem::path file;
  try {
    file = dir.file_path(id + "." + ext);  // refuses names that leave the directory
  } catch (const vexo::ValueError&) {
    throw vexo::http::HttpRequestError("The video download named no usable file.");
  }
  if (id.empty()) throw vexo::http::HttpRequestError("The video download named no usable file.");
  // The downloader checks its cap before it extracts the audio, which can
  // make the file larger: the cap is held here again.
  const std::uint64_t cap = size_cap(options);
  vexo::Bytes content;
  const int error = vexo::media_download::read_local_file(file.string(), content.data, cap).error;
  if (error == EFBIG)
    throw vexo::http::HttpRequestError("The video download passed the size cap of " + std::to_string(cap) +
                                       " bytes.");
  if (error != 0) throw vexo::http::HttpRequestError("The video download left no file.");
  auto attachment = Attachment::from_bytes(std::move(content), file.filename().string());  // id + "." + ext
  attachment->url = std::move(url);
  co_return attachment;
}

asio::awaitable<std::shared_ptr<Attachment>> download_file(std::string url, AttachmentUrlOptions options) {
  vexo::http::Request request{.url = url};
  request.timeout = options.timeout;
  request.follow_redirects = true;
  request.max_redirects = 5;
  request.max_body_size = static_cast<std::size_t>(size_cap(options));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  vexo::http::ClientOptions client_options;
  client_options.cookies = false;
  vexo::http::Client client(executor, client_options);
  const vexo::http::Response response = co_await client.fetch(std::move(request));
  if (response.status != 200) throw vexo::http::HttpStatusError(response.status);
  auto attachment = Attachment::from_bytes(vexo::Bytes(response.body), file_name_of(url));
  attachment->url = std::move(url);
  co_return attachment;
}

}  // namespace

bool Attachment::is_video_platform_url(const std::string& url) {
  vexo::pytext::SplitUrl parts;
  try {
    parts = vexo::pytext::urlsplit(url);
  } catch (const std::invalid_argument&) {
    return false;
  }
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  if (parts.netloc.find('@') != std::string::npos || parts.port()) return false;
  const std::string hostname = parts.hostname();
  std::string_view host = hostname;
  if (host.starts_with("www.")) host.remove_prefix(4);
  else if (host.starts_with("m.")) host.remove_prefix(2);
  return host == "youtube.com" || host == "youtu.be";
}

asio::awaitable<std::shared_ptr<Attachment>> Attachment::from_url_async(std::string url,
                                                                        AttachmentUrlOptions options) {
  std::string scheme;
  try {
    scheme = vexo::pytext::urlsplit(url).scheme;
  } catch (const std::invalid_argument&) {
  }
  if (scheme != "http" && scheme != "https")
    throw vexo_core::ValueError("Attachment.from_url takes an http or https URL.");
  if (is_video_platform_url(url)) co_return co_await download_video_audio(std::move(url), options);
  co_return co_await download_file(std::move(url), options);
}

std::shared_ptr<Attachment> Attachment::from_url(const std::string& url, AttachmentUrlOptions options) {
  return vexo_core::run_blocking(from_url_async(url, options));
}

}  // namespace vexo_inference
