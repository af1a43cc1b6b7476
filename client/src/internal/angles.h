// SPDX-License-Identifier: Apache-2.0
// Angles in degrees as the DM gives them: they may lie past a full turn or below zero.
#ifndef KD_DM_CLIENT_INTERNAL_ANGLES_H_
#define KD_DM_CLIENT_INTERNAL_ANGLES_H_

#include <cmath>

namespace tolmera::kd::dm_client::internal {

inline constexpr double kFullCircle = 360.0;

// The same direction as `degrees`, clockwise from north in [0, 360).
inline double Clockwise(double degrees) {
  const double wrapped = std::fmod(degrees, kFullCircle);
  return wrapped < 0 ? wrapped + kFullCircle : wrapped;
}

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_ANGLES_H_
