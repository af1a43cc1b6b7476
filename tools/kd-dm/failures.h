// The two ways a kd-dm command fails: a command line it cannot use (exit status 2), and a DM
// that cannot give what was asked for (exit status 1). Both carry one line for the user.
#ifndef KD_DM_TOOLS_FAILURES_H_
#define KD_DM_TOOLS_FAILURES_H_

#include <stdexcept>

namespace kd_dm_tool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_FAILURES_H_
