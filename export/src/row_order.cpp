#include "row_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tolmera::kd::dm_export::internal {
namespace {

constexpr double kFullCircle = 360.0;

double Clockwise(double degrees) {
  const double wrapped = std::fmod(degrees, kFullCircle);
  return wrapped < 0 ? wrapped + kFullCircle : wrapped;
}

// Whether the interval starts east of north and ends west of it, across north.
bool CrossesNorth(const dm_client::AngleInterval& azimuth) {
  const double start = Clockwise(azimuth.start);
  const double stop = Clockwise(azimuth.stop);
  return stop < start && stop > 0;
}

// Where row 0 starts: the start of the first ray that crosses north, less a full circle, or
// else the start nearest east of north.
double RowZeroStart(const std::vector<dm_client::Ray>& rays) {
  for (const dm_client::Ray& ray : rays) {
    if (CrossesNorth(ray.azimuth))
      return Clockwise(ray.azimuth.start) - kFullCircle;
  }
  double start = kFullCircle;
  for (const dm_client::Ray& ray : rays)
    start = std::min(start, Clockwise(ray.azimuth.start));
  return start;
}

}  // namespace

RowOrder OdimRowOrder(const dm_client::SweepRecord& sweep) {
  const std::vector<dm_client::Ray>& rays = sweep.ray_list();
  RowOrder order;
  order.rays.resize(rays.size());
  std::iota(order.rays.begin(), order.rays.end(), std::size_t{0});
  std::vector<double> key(rays.size());
  if (sweep.scan().mode == dm_client::SweepMode::kRhi) {
    order.astart = 0;
    for (std::size_t ray = 0; ray < rays.size(); ++ray)
      key[ray] = rays[ray].elevation.centre;
  } else {
    order.astart = RowZeroStart(rays);
    for (std::size_t ray = 0; ray < rays.size(); ++ray)
      key[ray] = Clockwise(rays[ray].azimuth.start - order.astart);
  }
  std::stable_sort(order.rays.begin(), order.rays.end(),
                   [&key](std::size_t a, std::size_t b) { return key[a] < key[b]; });

  const auto first = std::min_element(
      rays.begin(), rays.end(),
      [](const dm_client::Ray& a, const dm_client::Ray& b) { return a.start < b.start; });
  const auto first_ray = static_cast<std::size_t>(first - rays.begin());
  order.a1gate = static_cast<std::size_t>(
      std::find(order.rays.begin(), order.rays.end(), first_ray) - order.rays.begin());
  return order;
}

}  // namespace tolmera::kd::dm_export::internal
