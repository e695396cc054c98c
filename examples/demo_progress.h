// Progress of the demo programs on stderr: a step's start, a line every few
// seconds while it runs (so a long video visibly moves), and its time.
//
//   const double seconds = demo::timed_step("audio", [&] { extract(); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace demo {

// Prints "[demo] <step> ... <n> s" every `interval` until destroyed.
class ProgressTicker {
 public:
  explicit ProgressTicker(std::string step, std::chrono::seconds interval = std::chrono::seconds(5))
      : step_(std::move(step)), thread_([this, interval] { tick(interval); }) {}
  ~ProgressTicker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  void tick(std::chrono::seconds interval) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return done_; })) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - start);
      std::fprintf(stderr, "[demo] %s ... %lld s\n", step_.c_str(),
                   static_cast<long long>(elapsed.count()));
    }
  }

  std::string step_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// Runs `work`, reporting its progress on stderr; returns the seconds it took.
template <class Work>
double timed_step(const std::string& step, Work&& work) {
  std::fprintf(stderr, "[demo] %s ...\n", step.c_str());
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressTicker ticker(step);
    work();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "[demo] %s done in %.2f s\n", step.c_str(), seconds);
  return seconds;
}

}  // namespace demo
