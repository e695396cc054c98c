/*
 * Collects log records for tests and swaps a capture handler onto a logger for the life of a
 * scope. emit() formats each record before taking the lock, then appends the record and its line
 * together, so records_ and lines_ always keep the same length and order. ScopedLogCapture saves
 * the logger's level and propagate flag before attaching its handler, and its destructor detaches
 * the handler and then restores both.
 */
#include "testing/log_capture.h"

namespace vexo_testing {

void CaptureHandler::emit(const vexo_core::LogRecord& record) {
  std::string line = format(record);
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  lines_.push_back(std::move(line));
}

std::vector<vexo_core::LogRecord> CaptureHandler::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureHandler::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Works on the copy that records() returns, so the lock is taken once and the messages are built
// outside it.
std::vector<std::string> CaptureHandler::messages() const {
  std::vector<std::string> out;
  for (const auto& record : records()) out.push_back(record.getMessage());
  return out;
}

void CaptureHandler::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  lines_.clear();
}

ScopedLogCapture::ScopedLogCapture(std::shared_ptr<vexo_core::Logger> logger, int level)
    : logger_(std::move(logger)),
      handler_(std::make_shared<CaptureHandler>()),
      saved_level_(logger_->level()),
      saved_propagate_(logger_->propagate) {
  logger_->setLevel(level);
  logger_->propagate = false;
  logger_->addHandler(handler_);
}

ScopedLogCapture::~ScopedLogCapture() {
  logger_->removeHandler(handler_);
  logger_->propagate = saved_propagate_;
  logger_->setLevel(saved_level_);
}

}  // namespace vexo_testing
