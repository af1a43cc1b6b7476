// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/geometry.h>

#include "internal/angles.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolmera::kd::dm_client {
namespace {

using internal::Clockwise;
using internal::kFullCircle;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadian = kPi / 180.0;
constexpr double kEffectiveRadius = kEffectiveRadiusFactor * kEarthRadius;

// Where the beam is at `range` metres: height above the antenna and distance along the ground.
struct BeamPoint {
  double height;
  double ground_distance;
};

BeamPoint AlongBeam(double sin_elevation, double cos_elevation, double range) {
  const double height = std::sqrt(range * range + kEffectiveRadius * kEffectiveRadius +
                                  2.0 * range * kEffectiveRadius * sin_elevation) -
                        kEffectiveRadius;
  const double ground_distance =
      kEffectiveRadius * std::asin(range * cos_elevation / (kEffectiveRadius + height));
  return {height, ground_distance};
}

// The point `distance` metres from the site along the great circle at `azimuth` (radians).
void Destination(const Site& site, double sin_azimuth, double cos_azimuth, double distance,
                 double& latitude, double& longitude) {
  const double angle = distance / kEarthRadius;
  const double lat1 = site.latitude * kRadian;
  const double sin_lat2 =
      std::sin(lat1) * std::cos(angle) + std::cos(lat1) * std::sin(angle) * cos_azimuth;
  const double lat2 = std::asin(sin_lat2);
  const double lon_shift = std::atan2(sin_azimuth * std::sin(angle) * std::cos(lat1),
                                      std::cos(angle) - std::sin(lat1) * sin_lat2);
  latitude = lat2 / kRadian;
  longitude = std::remainder(site.longitude + lon_shift / kRadian, 360.0);
}

GatePosition Locate(const Site& site, double sin_azimuth, double cos_azimuth, double sin_elevation,
                    double cos_elevation, double range) {
  const BeamPoint beam = AlongBeam(sin_elevation, cos_elevation, range);
  GatePosition gate{};
  gate.x = beam.ground_distance * sin_azimuth;
  gate.y = beam.ground_distance * cos_azimuth;
  gate.z = beam.height;
  gate.height = site.altitude + beam.height;
  Destination(site, sin_azimuth, cos_azimuth, beam.ground_distance, gate.latitude, gate.longitude);
  return gate;
}

// Whether the interval runs clockwise from its start past north to its stop. One that stops at
// north ends short of it: the interval holds its start, not its stop.
bool CrossesNorth(const AngleInterval& azimuth) {
  const double start = Clockwise(azimuth.start);
  const double stop = Clockwise(azimuth.stop);
  return stop < start && stop > 0;
}

}  // namespace

GatePosition LocateGate(const Site& site, double azimuth, double elevation, double range) {
  return Locate(site, std::sin(azimuth * kRadian), std::cos(azimuth * kRadian),
                std::sin(elevation * kRadian), std::cos(elevation * kRadian), range);
}

SweepGeometry Georeference(const SweepRecord& sweep) {
  const std::size_t count = sweep.rays() * sweep.bins();
  SweepGeometry geometry;
  for (auto* values : {&geometry.x, &geometry.y, &geometry.z, &geometry.latitude,
                       &geometry.longitude, &geometry.height})
    values->resize(count);
  std::size_t i = 0;
  for (const Ray& ray : sweep.ray_list()) {
    const double azimuth = ray.azimuth.centre * kRadian;
    const double elevation = ray.elevation.centre * kRadian;
    const double sin_azimuth = std::sin(azimuth);
    const double cos_azimuth = std::cos(azimuth);
    const double sin_elevation = std::sin(elevation);
    const double cos_elevation = std::cos(elevation);
    for (const double range : sweep.ranges()) {
      const GatePosition gate =
          Locate(sweep.site(), sin_azimuth, cos_azimuth, sin_elevation, cos_elevation, range);
      geometry.x[i] = gate.x;
      geometry.y[i] = gate.y;
      geometry.z[i] = gate.z;
      geometry.latitude[i] = gate.latitude;
      geometry.longitude[i] = gate.longitude;
      geometry.height[i] = gate.height;
      ++i;
    }
  }
  return geometry;
}

RowsFromNorth OrderFromNorth(const std::vector<Ray>& rays) {
  RowsFromNorth order{std::vector<std::size_t>(rays.size()), 0.0, false};
  std::iota(order.rays.begin(), order.rays.end(), std::size_t{0});
  if (rays.empty())
    return order;
  const auto crossing = std::find_if(rays.begin(), rays.end(),
                                     [](const Ray& ray) { return CrossesNorth(ray.azimuth); });
  if (crossing != rays.end()) {
    order.start = Clockwise(crossing->azimuth.start) - kFullCircle;
    order.covers_north = true;
  } else {
    order.start = kFullCircle;
    for (const Ray& ray : rays)
      order.start = std::min(order.start, Clockwise(ray.azimuth.start));
    order.covers_north = order.start == 0;
  }
  std::vector<double> key(rays.size());
  for (std::size_t ray = 0; ray < rays.size(); ++ray)
    key[ray] = Clockwise(rays[ray].azimuth.start - order.start);
  std::stable_sort(order.rays.begin(), order.rays.end(),
                   [&key](std::size_t a, std::size_t b) { return key[a] < key[b]; });
  return order;
}

}  // namespace tolmera::kd::dm_client
