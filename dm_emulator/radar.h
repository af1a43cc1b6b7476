// SPDX-License-Identifier: Apache-2.0
// The world's radars as the DM describes them in every moment reply (a RayConfig on the
// sweep's configuration, and on rays where a programme says so): the transmitter's frequency,
// its pulse repetition, pulse width and pulses per ray, and each receive channel's
// calibration. Units: Hz, s, m/s, m, degrees, dB, powers and noise in dBm.
#ifndef KD_DM_EMULATOR_RADAR_H_
#define KD_DM_EMULATOR_RADAR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolmera::kd::dm_emulator {

inline constexpr double kSpeedOfLight = 299792458.0;  // m/s

// One receive channel's calibration.
struct Calibration {
  double radar_constant;     // dB
  double calibration_noise;  // dBm, the noise power measured at calibration
  double burst_power;        // dBm, the transmitted peak power measured at calibration
};

// How a radar's pulse definitions stand for its channels.
enum class PolarisationMode {
  // Transmits and receives H and V at once: one pulse definition, SIMULTANEOUS, with the
  // calibrations of H and of V in that order.
  kSimultaneous,
  // Transmits H and receives both: a definition receiving HORIZONTAL with H's calibration,
  // then one receiving VERTICAL with V's.
  kHorizontalTransmit,
};

// What a site's radar is, whatever it scans.
struct Radar {
  double frequency;  // Hz
  PolarisationMode mode;
  Calibration h, v;
};

enum class Channel { kH, kV };

// How a scan programme spaces its pulses.
enum class PulseScheme {
  kSinglePrt,  // one pulse repetition time, sent as type PRT
  // Two PRFs, sent as type PRF: each ray transmits a batch at each (or, with
  // Transmission::alternate_by_ray, rays alternate between them and say which).
  kDualPrf,
  kStaggeredPrt,  // two PRTs in turn, pulse by pulse, sent as type STAGGERED
};

// What a radar transmits in one scan programme.
struct Transmission {
  PulseScheme scheme;
  // kDualPrf: the two PRFs (Hz), higher first. kSinglePrt: the PRT (s), then 0.
  // kStaggeredPrt: the two PRTs (s), shorter first.
  std::array<double, 2> repetition;
  const char* stagger;  // kStaggeredPrt: the PRTs' ratio as the DM names it, e.g. "6/7"
  double pulse_width;   // s
  // Whether the DM states the Nyquist velocity; if not, a reader derives it from the
  // frequency and the pulse repetition.
  bool nyquist_sent;
  // kDualPrf: rays alternate between the two PRFs, the first ray at the higher, each ray with
  // a configuration of its own that says its PRF, unambiguous range and pulses.
  bool alternate_by_ray;
  // Every ray carries the sweep's configuration again, unchanged.
  bool rays_repeat_sweep;
};

constexpr double Wavelength(const Radar& radar) {
  return kSpeedOfLight / radar.frequency;
}

// The pulse repetition times (s) in use, shorter first; the second 0 for a single one.
constexpr std::array<double, 2> RepetitionTimes(const Transmission& transmission) {
  if (transmission.scheme == PulseScheme::kDualPrf)
    return {1.0 / transmission.repetition[0], 1.0 / transmission.repetition[1]};
  return transmission.repetition;
}

// The Nyquist velocity (m/s): lambda / (4 T) for one PRT, and the extended lambda /
// (4 |T1 - T2|) for two, which the DM has unfolded the velocities to.
constexpr double NyquistVelocity(const Radar& radar, const Transmission& transmission) {
  const auto [shorter, longer] = RepetitionTimes(transmission);
  return Wavelength(radar) / (4.0 * (longer == 0 ? shorter : longer - shorter));
}

// The range (m) from which echoes of one pulse return after the next has gone out.
constexpr double UnambiguousRange(double repetition_time) {
  return kSpeedOfLight * repetition_time / 2.0;
}

// The pulses ray `ray` of a sweep transmits in `dwell` seconds: pairs of the two PRTs in turn
// (staggered), a batch at each PRF in half the time each (dual-PRF), the pulses of its own PRF
// (dual-PRF alternating by ray), or those of the one PRT.
std::uint32_t PulsesPerRay(const Transmission& transmission, double dwell, std::size_t ray);

// The noise (dBm) a channel measured while it acquired the volume `volume_uuid`: near the
// calibration's, the same for the same volume.
double CurrentNoise(const Radar& radar, Channel channel, const std::string& volume_uuid);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_RADAR_H_
