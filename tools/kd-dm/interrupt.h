// SPDX-License-Identifier: Apache-2.0
// Ctrl-C and SIGTERM. The first of them sets a CancelFlag that the Session's calls and kd-dm's
// own loops watch, so that a command stops within a fraction of a second and can remove its
// unfinished files; a second one ends the program at once.
#ifndef KD_DM_TOOLS_INTERRUPT_H_
#define KD_DM_TOOLS_INTERRUPT_H_

#include <kd_dm_client/session.h>

#include <stdexcept>

namespace kd_dm_tool {

// Raised by ThrowIfInterrupted(); main turns it into the exit status below.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Installs the handlers of SIGINT and SIGTERM. Call once, before any other thread starts.
void CatchInterrupts();

// The flag the handlers set, for SessionOptions::cancel.
const tolmera::kd::dm_client::CancelFlag& InterruptFlag();

void ThrowIfInterrupted();

// 128 + the number of the signal that interrupted the program: 130 for SIGINT.
int InterruptedExitStatus();

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_INTERRUPT_H_
