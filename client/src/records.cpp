// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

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

const char* FieldName(Field field) {
  switch (field) {
    case Field::kV:
      return "V";
    case Field::kDsme:
      return "DSME";
    case Field::kSnr:
      return "SNR";
  }
  return "UNKNOWN";
}

FieldScaling ScalingOf(Field field) {
  // The inverses of the DM's encodings: V = (s - 32768) / 100, DSME = 360 (s - 1) / 65534 and
  // SNR = ((32 + (s - 32768) / 100) / 2 - 32) - 8 = (s - 32768) / 200 - 24.
  switch (field) {
    case Field::kV:
      return {0.01, -327.68, "m/s", 0};
    case Field::kDsme:
      return {360.0 / 65534, -360.0 / 65534, "degrees", std::nullopt};
    case Field::kSnr:
      return {0.005, -187.84, "dB", std::nullopt};
  }
  return {1, 0, "", std::nullopt};
}

}  // namespace tolmera::kd::dm_client
