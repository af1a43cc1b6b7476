// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include "table.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kd_dm_tool {
namespace {

constexpr std::size_t kBarWidth = 24;
// A terminal bar is redrawn at most this often, and always for the last volume.
constexpr std::chrono::milliseconds kRedraw{100};

std::string Megabytes(double bytes) {
  return Number(bytes / 1e6, 1) + " MB";
}

std::string Duration(double seconds) {
  if (seconds < 10)
    return Number(std::max(seconds, 0.1), 1) + " s";
  const auto whole = static_cast<long long>(std::round(seconds));
  if (whole < 60)
    return std::to_string(whole) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

Progress::Progress(const char* verb, std::size_t total, bool counts_bytes)
    : verb_(verb),
      total_(total),
      counts_bytes_(counts_bytes),
      shown_(total >= 2),
      terminal_(isatty(STDERR_FILENO) == 1) {
  if (shown_ && terminal_)
    Draw();
}

Progress::~Progress() {
  if (shown_ && terminal_)
    std::fputc('\n', stderr);
}

void Progress::Step(const std::string& label, bool failed, std::uint64_t bytes) {
  ++done_;
  failed_ += failed ? 1 : 0;
  bytes_ += bytes;
  if (!shown_)
    return;
  if (terminal_) {
    if (done_ == total_ || Clock::now() - drawn_ >= kRedraw)
      Draw();
    return;
  }
  std::fprintf(stderr, "kd-dm: %s %zu/%zu %s%s; %s\n", verb_, done_, total_, label.c_str(),
               failed ? " FAILED" : "", Figures().c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  if (shown_ && terminal_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
}

std::string Progress::Figures() const {
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  std::string figures;
  if (counts_bytes_) {
    figures = Megabytes(static_cast<double>(bytes_));
    if (seconds > 0)
      figures += ", " + Megabytes(static_cast<double>(bytes_) / seconds) + "/s";
    figures += ", ";
  }
  // An estimate from fewer volumes, or from less than a second, would be noise.
  constexpr std::size_t kFewestForEstimate = 2;
  constexpr double kShortestForEstimate = 1.0;
  if (done_ < kFewestForEstimate || done_ == total_ || seconds < kShortestForEstimate)
    return figures + Duration(seconds) + " so far";
  const double left = seconds / static_cast<double>(done_) * static_cast<double>(total_ - done_);
  return figures + "about " + Duration(left) + " left";
}

void Progress::Draw() {
  drawn_ = Clock::now();
  const std::size_t filled = kBarWidth * done_ / total_;
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
  const std::string failures = failed_ > 0 ? ", " + std::to_string(failed_) + " failed" : "";
  // \x1b[K clears what a longer line drawn before left behind.
  std::fprintf(stderr, "\rkd-dm: [%s] %zu/%zu volumes%s; %s\x1b[K", bar.c_str(), done_, total_,
               failures.c_str(), Figures().c_str());
  std::fflush(stderr);
}

}  // namespace kd_dm_tool
