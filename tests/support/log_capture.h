// SPDX-License-Identifier: Apache-2.0
// Captures what is logged through spdlog's default logger while it lives, restoring the
// previous logger and level afterwards.
#ifndef KD_DM_TESTS_SUPPORT_LOG_CAPTURE_H_
#define KD_DM_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace kd_test {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
      : previous_(spdlog::default_logger()),
        previous_level_(spdlog::get_level()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    spdlog::set_default_logger(logger);
    spdlog::set_level(level);
  }
  ~LogCapture() {
    spdlog::set_default_logger(previous_);
    spdlog::set_level(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every captured line as "level|message", e.g. "error|Uncompression error!".
  std::vector<std::string> lines() const {
    std::vector<std::string> lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  spdlog::level::level_enum previous_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_LOG_CAPTURE_H_
