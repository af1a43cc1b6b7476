// SPDX-License-Identifier: Apache-2.0
// The synthetic atmosphere around each site, and what its radar sees of it: a uniform wind and
// five echoes drifting with it, the first holding a rotating cell that passes near the radar
// about midday; signal-to-noise ratio, radial velocity and wind direction at every bin.
#ifndef KD_DM_EMULATOR_WEATHER_H_
#define KD_DM_EMULATOR_WEATHER_H_

#include "world.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolmera::kd::dm_emulator {

// Weather around one site at one time, in km east and north of the radar.
struct Weather {
  struct Echo {
    double x, y, radius, peak_dbz;
  };
  double wind_east, wind_north;  // m/s, where the air moves to
  std::array<Echo, 5> echoes;
  // A rotating cell (counter-clockwise) inside the first echo.
  double vortex_radius, vortex_speed;
};

Weather WeatherAt(std::uint64_t seed, std::size_t site, std::int64_t time);

// Which way the angle of the DSME moment points, clockwise from north: where the wind blows
// towards, or where it comes from (the wind direction of weather reports). The DM does not say
// what its DSME means; this is what the emulator's does.
enum class WindDirection { kTowards, kFrom };
inline constexpr WindDirection kDsmeDirection = WindDirection::kTowards;

// No radial velocity (m/s) the weather produces is faster, whatever the seed: the strongest
// wind, the cell's spin and the noise all along one beam. The radars' Nyquist velocities lie
// above it, so that no velocity the emulator serves is folded.
inline constexpr double kFastestRadialVelocity = 41.5;

// The samples of a sweep of `scan` whose rays are `rays`; `noise_key` makes the volume's noise.
SweepSamples ObserveSweep(const Weather& weather, const Scan& scan, std::vector<Ray> rays,
                          std::uint64_t noise_key);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_WEATHER_H_
