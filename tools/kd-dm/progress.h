// Progress of a fetch of several volumes on standard error: a bar redrawn in place on a
// terminal, one plain line per volume otherwise (logs, pipes).
#ifndef KD_DM_TOOLS_PROGRESS_H_
#define KD_DM_TOOLS_PROGRESS_H_

#include <cstddef>
#include <string>

namespace kd_dm_tool {

class Progress {
 public:
  // Shows nothing for fewer than two volumes.
  explicit Progress(std::size_t total);
  // Ends the bar's line if one is drawn.
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more volume is done; `label` names it.
  void Step(const std::string& label);

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  bool shown_;
  bool terminal_;
};

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_PROGRESS_H_
