// SPDX-License-Identifier: Apache-2.0
// What the DM lists, as the Session API returns it: plain values, copied freely.
#ifndef KD_DM_CLIENT_RECORDS_H_
#define KD_DM_CLIENT_RECORDS_H_

#include <kd_dm_client/dm_time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolmera::kd::dm_client {

// A radar site (the DM calls it a source).
struct Site {
  std::string id;
  std::string name;
  std::string model;
  std::string type;
  double longitude = 0;  // degrees east
  double latitude = 0;   // degrees north
  double altitude = 0;   // metres above sea level
};

// How the antenna moves during a sweep.
enum class SweepMode { kPpi, kRhi, kManual, kPointing, kCoplane };

// "PPI", "RHI", "MANUAL", "POINTING" or "COPLANE".
KD_DM_CLIENT_EXPORT const char* SweepModeName(SweepMode mode);

// A scan programme of a site (the DM calls it a volume configuration) and the geometry of its
// one sweep.
struct Scan {
  std::string id;
  std::string name;
  std::string site_id;
  SweepMode mode = SweepMode::kPpi;
  double fixed_angle = 0;            // degrees: the elevation of a PPI, the azimuth of an RHI
  std::uint64_t rays = 0;            // per sweep
  std::uint64_t bins = 0;            // range bins per ray
  double range_start = 0;            // metres, the range of the first bin
  double range_step = 0;             // metres between bins
  std::vector<std::string> moments;  // as the DM lists them
};

// One acquired volume.
struct Volume {
  std::string id;
  TimePoint started;             // acquisition start, with its fraction of a second
  TimePoint finished;            // acquisition end
  std::string sweep_id;          // the sweep whose moments a fetch reads
  std::string configuration_id;  // the scan programme the DM names for it
};

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_RECORDS_H_
