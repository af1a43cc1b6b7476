// SPDX-License-Identifier: Apache-2.0
// Progress of a command over several volumes, on standard error: a bar redrawn in place on a
// terminal, one plain line per volume otherwise (logs, pipes). Both say how many volumes are
// done, how many failed, the bytes received and their rate when they are counted, and the time
// left at the rate so far once that rate means something (two volumes and a second).
#ifndef KD_DM_TOOLS_PROGRESS_H_
#define KD_DM_TOOLS_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kd_dm_tool {

class Progress {
 public:
  // `verb` says what happens to each volume ("fetched"). Shows nothing for fewer than two.
  Progress(const char* verb, std::size_t total, bool counts_bytes);
  // Ends the bar's line if one is drawn.
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more volume is done (or failed); `label` names it, `bytes` were received for it.
  void Step(const std::string& label, bool failed, std::uint64_t bytes = 0);
  // Takes the bar off the terminal's line, so that a line printed next starts on its own; the
  // next Step draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  std::string Figures() const;
  void Draw();

  const char* verb_;
  std::size_t total_;
  bool counts_bytes_;
  bool shown_;
  bool terminal_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point drawn_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_PROGRESS_H_
