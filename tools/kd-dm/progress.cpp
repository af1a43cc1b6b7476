#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kd_dm_tool {
namespace {

constexpr std::size_t kBarWidth = 30;

}  // namespace

Progress::Progress(std::size_t total)
    : total_(total), shown_(total >= 2), terminal_(isatty(STDERR_FILENO) == 1) {
  if (shown_ && terminal_)
    Step("");
}

Progress::~Progress() {
  if (shown_ && terminal_)
    std::fputc('\n', stderr);
}

void Progress::Step(const std::string& label) {
  if (!label.empty())
    ++done_;
  if (!shown_)
    return;
  if (terminal_) {
    const std::size_t filled = kBarWidth * done_ / total_;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    std::fprintf(stderr, "\rkd-dm: [%s] %zu/%zu volumes", bar.c_str(), done_, total_);
  } else {
    std::fprintf(stderr, "kd-dm: fetched %zu/%zu %s\n", done_, total_, label.c_str());
  }
  std::fflush(stderr);
}

}  // namespace kd_dm_tool
