// SPDX-License-Identifier: Apache-2.0
// What the radar transmitted and how its receivers were calibrated for a sweep, as the DM's V
// moment reply says (docs/radar-parameters.md). Units are SI: Hz, s, m/s, m; calibration
// figures in dB and dBm as the DM sends them. Every member is optional: what the DM does not
// send stays absent, never a default.
//
//   const RadarParameters& sweep = record.parameters();
//   if (sweep.nyquist_velocity) use(*sweep.nyquist_velocity);
//   const RadarParameters merged = WithSiteInformation(sweep, *file.Find(record.site()));
#ifndef KD_DM_CLIENT_RADAR_PARAMETERS_H_
#define KD_DM_CLIENT_RADAR_PARAMETERS_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolmera::kd::dm_client {

struct SiteInformation;

// How the pulses are spaced: by one or more repetition frequencies, by one or more repetition
// times, or by two repetition times in turn, pulse by pulse.
enum class PulseSequenceType { kPrf, kPrt, kStaggered };

enum class Polarisation { kHorizontal, kVertical, kSimultaneous, kAlternating, kUnknown };

// "PRF", "PRT" or "STAGGERED": the DM's names.
KD_DM_CLIENT_EXPORT const char* PulseSequenceTypeName(PulseSequenceType type);
// "HORIZONTAL", "VERTICAL", "SIMULTANEOUS", "ALTERNATING" or "UNKNOWN": the DM's names.
KD_DM_CLIENT_EXPORT const char* PolarisationName(Polarisation polarisation);

// One receive channel's calibration; every member dB or dBm, as the DM sends it.
struct ChannelCalibration {
  std::optional<double> radar_constant;           // dB
  std::optional<double> calibration_noise;        // dBm, measured at calibration
  std::optional<double> current_noise;            // dBm, measured during the sweep
  std::optional<double> calibration_burst_power;  // dBm, transmitted peak power at calibration
};

struct RadarParameters {
  std::optional<double> nyquist_velocity;    // m/s; for two PRTs the extended one
  bool nyquist_velocity_derived = false;     // true when computed from PRF/PRT and frequency
  std::optional<double> unambiguous_range;   // m
  std::optional<std::uint32_t> pulse_count;  // pulses per ray
  std::optional<PulseSequenceType> pulse_sequence;
  std::vector<double> prf;            // Hz, as sent (only PRTs sent: 1 / PRT), highest first
  std::vector<double> prt;            // s, as sent (only PRFs sent: 1 / PRF), shortest first
  std::optional<double> prt_ratio;    // two PRTs: the shorter / the longer (e.g. 6/7)
  std::optional<double> pulse_width;  // s
  std::optional<double> frequency;    // Hz
  std::optional<double> wavelength;   // m, the speed of light / frequency
  std::optional<Polarisation> transmit_polarisation;
  std::optional<Polarisation> receive_polarisation;
  ChannelCalibration h;  // the horizontal channel
  ChannelCalibration v;  // the vertical channel
};

KD_DM_CLIENT_EXPORT bool operator==(const ChannelCalibration& a, const ChannelCalibration& b);
inline bool operator!=(const ChannelCalibration& a, const ChannelCalibration& b) {
  return !(a == b);
}
KD_DM_CLIENT_EXPORT bool operator==(const RadarParameters& a, const RadarParameters& b);
inline bool operator!=(const RadarParameters& a, const RadarParameters& b) {
  return !(a == b);
}

// The DM's parameters with the site information file's filling their gaps: the file's
// frequency (and the wavelength from it) where the DM sent none, its radar constants where the
// DM's calibration of that channel has none. Where the Nyquist velocity is still absent and
// the frequency now comes from the file, it is derived as the DM's would have been. Nothing
// the DM sent changes.
KD_DM_CLIENT_EXPORT RadarParameters WithSiteInformation(const RadarParameters& parameters,
                                                        const SiteInformation& information);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_RADAR_PARAMETERS_H_
