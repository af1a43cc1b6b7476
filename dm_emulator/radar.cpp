// SPDX-License-Identifier: Apache-2.0
#include "radar.h"

#include "draws.h"

#include <cmath>
#include <functional>

namespace tolmera::kd::dm_emulator {
namespace {

// How far (dB) the current noise strays from the calibration's.
constexpr double kNoiseWanderDb = 0.3;
// Labels the draws of each channel's current noise.
constexpr std::uint64_t kNoiseLabel[] = {0x401CE4, 0x401CE5};

// Where a whole number of pulses fills the time, rounding must not lose the last.
constexpr double kWholePulseTolerance = 1e-9;

std::uint32_t Pulses(double time, double repetition_time) {
  return static_cast<std::uint32_t>(std::floor(time / repetition_time + kWholePulseTolerance));
}

}  // namespace

std::uint32_t PulsesPerRay(const Transmission& transmission, double dwell, std::size_t ray) {
  const auto [shorter, longer] = RepetitionTimes(transmission);
  switch (transmission.scheme) {
    case PulseScheme::kSinglePrt:
      return Pulses(dwell, shorter);
    case PulseScheme::kStaggeredPrt:
      return 2 * Pulses(dwell, shorter + longer);
    case PulseScheme::kDualPrf:
      if (transmission.alternate_by_ray)
        return Pulses(dwell, ray % 2 == 0 ? shorter : longer);
      return Pulses(dwell / 2, shorter) + Pulses(dwell / 2, longer);
  }
  return 0;
}

double CurrentNoise(const Radar& radar, Channel channel, const std::string& volume_uuid) {
  const auto index = static_cast<std::size_t>(channel);
  const Calibration& calibration = channel == Channel::kH ? radar.h : radar.v;
  const double unit = Unit(Mix(kNoiseLabel[index], std::hash<std::string>{}(volume_uuid)));
  return calibration.calibration_noise + kNoiseWanderDb * (2.0 * unit - 1.0);
}

}  // namespace tolmera::kd::dm_emulator
