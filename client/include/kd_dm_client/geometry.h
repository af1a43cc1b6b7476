// SPDX-License-Identifier: Apache-2.0
// Where each range bin of a sweep lies: relative to the radar and on the Earth, with the 4/3
// effective Earth radius model of beam propagation (Doviak and Zrnic, Doppler Radar and
// Weather Observations, 2nd ed., section 2.2); and which ray of a PPI sweep is its first row
// going clockwise from north.
#ifndef KD_DM_CLIENT_GEOMETRY_H_
#define KD_DM_CLIENT_GEOMETRY_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <cstddef>
#include <vector>

namespace tolmera::kd::dm_client {

// The Earth's mean radius and the refraction factor of the standard atmosphere.
inline constexpr double kEarthRadius = 6371000.0;  // metres
inline constexpr double kEffectiveRadiusFactor = 4.0 / 3.0;

struct GatePosition {
  double x;          // metres east of the radar, along the ground
  double y;          // metres north of the radar, along the ground
  double z;          // metres above the radar's height
  double latitude;   // degrees
  double longitude;  // degrees
  double height;     // metres above sea level: the site's altitude + z
};

// The centre of the bin at `range` metres along the beam at `azimuth` (clockwise from north)
// and `elevation` degrees. Latitude and longitude follow the great circle of the ground
// distance on a sphere of kEarthRadius from the site.
KD_DM_CLIENT_EXPORT GatePosition LocateGate(const Site& site, double azimuth, double elevation,
                                            double range);

// Every bin of a sweep, rays x bins row-major like the record's samples, at each ray's centre
// azimuth and elevation.
struct SweepGeometry {
  std::vector<double> x, y, z;
  std::vector<double> latitude, longitude, height;
};
KD_DM_CLIENT_EXPORT SweepGeometry Georeference(const SweepRecord& sweep);

// The rays of a PPI sweep (its ray_list()) as rows going clockwise from north: the order of
// readers that index azimuth by row, and one that lines sweeps up across volumes, whose rays
// start wherever the antenna was. Row 0 is the ray whose azimuth interval covers north: the
// first ray, in the order given, that crosses north (runs clockwise from its start past north
// to its stop), else the first that starts at north; an interval that stops at north does not
// cover it. When no ray covers north (a sector scan), row 0 is the ray that starts nearest
// east of north. The other rows follow by where their rays start, clockwise from row 0's
// start; rays that start at the same angle keep the order given, which otherwise plays no
// part. Only azimuths count, whatever the scan's mode.
struct RowsFromNorth {
  std::vector<std::size_t> rays;  // the index in the ray list of each row's ray
  double start;       // degrees clockwise from north to where row 0's interval starts, in
                      // (-360, 360): negative when it crosses north; 0 for no rays
  bool covers_north;  // whether row 0's interval covers north; false for no rays
};
KD_DM_CLIENT_EXPORT RowsFromNorth OrderFromNorth(const std::vector<Ray>& rays);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_GEOMETRY_H_
