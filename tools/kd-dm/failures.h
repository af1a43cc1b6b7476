// SPDX-License-Identifier: Apache-2.0
// How a kd-dm command ends, and the exit status of each way:
//   0 success; 1 failure (the DM, the network or the disk could not give what was asked);
//   2 usage (a command line, or an argument such as a directory, that kd-dm cannot use);
//   3 partial (some volumes failed, the others were printed or written);
//   130 interrupted by Ctrl-C (128 + the signal's number; 143 for SIGTERM).
// Commands return kSucceeded or kPartial and raise the others: UsageError, Failure, and
// DmError (the client library's, whose text is written for users) or Interrupted.
#ifndef KD_DM_TOOLS_FAILURES_H_
#define KD_DM_TOOLS_FAILURES_H_

#include <stdexcept>

namespace kd_dm_tool {

enum ExitStatus : int {
  kSucceeded = 0,
  kFailed = 1,
  kUsage = 2,
  kPartial = 3,
};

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
