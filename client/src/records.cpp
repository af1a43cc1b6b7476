// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/records.h>

namespace tolmera::kd::dm_client {

const char* SweepModeName(SweepMode mode) {
  switch (mode) {
    case SweepMode::kPpi:
      return "PPI";
    case SweepMode::kRhi:
      return "RHI";
    case SweepMode::kManual:
      return "MANUAL";
    case SweepMode::kPointing:
      return "POINTING";
    case SweepMode::kCoplane:
      return "COPLANE";
  }
  return "UNKNOWN";
}

}  // namespace tolmera::kd::dm_client
