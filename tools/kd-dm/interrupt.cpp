// SPDX-License-Identifier: Apache-2.0
#include "interrupt.h"

#include <csignal>

#include <atomic>

namespace kd_dm_tool {
namespace {

using tolmera::kd::dm_client::CancelFlag;

CancelFlag& Flag() {
  static CancelFlag flag;
  return flag;
}

std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// SA_RESETHAND has put the default action back, so a second signal ends the program.
void OnInterrupt(int signal) {
  caught_signal.store(signal, std::memory_order_relaxed);
  Flag().Cancel();
}

}  // namespace

void CatchInterrupts() {
  Flag();  // constructed now, not first in the handler
  struct sigaction action = {};
  action.sa_handler = &OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const CancelFlag& InterruptFlag() {
  return Flag();
}

void ThrowIfInterrupted() {
  if (Flag().cancelled())
    throw Interrupted();
}

int InterruptedExitStatus() {
  const int signal = caught_signal.load(std::memory_order_relaxed);
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace kd_dm_tool
