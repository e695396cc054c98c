// Helpers of the GStreamer processor tests: fixture videos as attachments, a
// private temporary root that shows what a call left behind, and the skip of
// a test whose GStreamer elements this machine lacks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/media_fixtures.h"

namespace vexo_multimodal::media_toolkit::gst_testing {

namespace fs = std::filesystem;

template <class T>
T run(asio::awaitable<T> op) {
  return vexo_core::run_blocking(std::move(op));
}

// The fixture file of `spec` as a video attachment.
inline std::shared_ptr<vexo_inference::Attachment> video_attachment(const fs::path& file,
                                                                    std::string filename = "clip.mp4",
                                                                    std::string mime = "video/mp4") {
  auto a = std::make_shared<vexo_inference::Attachment>();
  a->data = vexo::Bytes(vexo_testing::read_file(file));
  a->filename = std::move(filename);
  a->mime_type = std::move(mime);
  a->extension = fs::path(file).extension().string();
  return a;
}

// Runs `op` on a private io_context, cancels it (terminal) after `delay` and
// returns how it ended (null when it finished first).
template <class T>
std::exception_ptr cancelled_after(asio::awaitable<T> op, std::chrono::milliseconds delay) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  std::atomic<bool> done{false};
  asio::co_spawn(io, std::move(op), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, T) {
                   outcome = e;
                   done = true;
                 }));
  asio::steady_timer timer(io);
  timer.expires_after(delay);
  timer.async_wait([&](std::error_code) {
    if (!done) cancel.emit(asio::cancellation_type::terminal);
  });
  io.run();
  if (!done) ADD_FAILURE() << "the operation never completed";
  return outcome;
}

// The error of class E that `f` throws (a test failure when it throws none).
template <class E, class F>
E caught(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no " << typeid(E).name();
  throw std::logic_error("expected error not raised");
}

// The temporary root of the processors while alive; `left()` lists what is
// still in it.
class ScratchTempRoot {
 public:
  ScratchTempRoot()
      : root_(fs::temp_directory_path() / ("vexo-gst-proc-test-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter()++))) {
    fs::create_directories(root_);
    scope_.emplace(root_);
  }
  ~ScratchTempRoot() {
    scope_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(e.path().string());
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path root_;
  std::optional<vexo::tempfiles::ScopedTempRootForTesting> scope_;
};

}  // namespace vexo_multimodal::media_toolkit::gst_testing

#define VEXO_SKIP_IF_GST_LACKS(...)                                               \
  do {                                                                            \
    auto vexo_missing = vexo_testing::missing_elements(__VA_ARGS__);              \
    if (!vexo_missing.empty()) GTEST_SKIP() << "GStreamer lacks " << vexo_missing.front(); \
  } while (0)
