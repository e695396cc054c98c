// Log capture for tests: a handler that keeps every record it receives, and
// a scope that attaches one to a logger.
//
//   auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.builder");
//   vexo_testing::ScopedLogCapture capture(logger);   // level DEBUG while alive
//   run_code_that_logs();
//   EXPECT_THAT(capture.handler().messages(), Contains("loaded"));
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger.h"

namespace vexo_testing {

// Keeps the records it receives and the lines its format() renders.
class CaptureHandler : public vexo_core::Handler {
 public:
  explicit CaptureHandler(int level = vexo_core::NOTSET) : Handler(level) {}
  void emit(const vexo_core::LogRecord& record) override;

  std::vector<vexo_core::LogRecord> records() const;
  // format() of each record: "LEVEL:name:message" plus exception text.
  std::vector<std::string> lines() const;
  // getMessage() of each record.
  std::vector<std::string> messages() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<vexo_core::LogRecord> records_;
  std::vector<std::string> lines_;
};

// Attaches a CaptureHandler to `logger`, sets the logger's level and stops
// propagation to the ancestors (so captured records do not reach stderr);
// the destructor restores all three.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(std::shared_ptr<vexo_core::Logger> logger,
                            int level = vexo_core::DEBUG);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  CaptureHandler& handler() { return *handler_; }
  const std::shared_ptr<CaptureHandler>& handler_ptr() const { return handler_; }

 private:
  std::shared_ptr<vexo_core::Logger> logger_;
  std::shared_ptr<CaptureHandler> handler_;
  int saved_level_;
  bool saved_propagate_;
};

}  // namespace vexo_testing
