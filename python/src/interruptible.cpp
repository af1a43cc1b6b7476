// SPDX-License-Identifier: Apache-2.0
#include "interruptible.h"

namespace kd_dm_python {

SessionHandle::Lease AcquireInterruptibly(SessionHandle& handle) {
  std::optional<SessionHandle::Lease> lease;
  WaitInterruptibly([&] { return (lease = handle.TryAcquire(kSlice)).has_value(); }, [] {});
  return std::move(*lease);
}

}  // namespace kd_dm_python
