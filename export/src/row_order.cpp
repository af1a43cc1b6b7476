// SPDX-License-Identifier: Apache-2.0
#include "row_order.h"

#include <kd_dm_client/geometry.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace tolmera::kd::dm_export::internal {
namespace {

std::vector<std::size_t> RowsGoingUp(const std::vector<dm_client::Ray>& rays) {
  std::vector<std::size_t> rows(rays.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::stable_sort(rows.begin(), rows.end(), [&rays](std::size_t a, std::size_t b) {
    return rays[a].elevation.centre < rays[b].elevation.centre;
  });
  return rows;
}

}  // namespace

RowOrder OdimRowOrder(const dm_client::SweepRecord& sweep) {
  const std::vector<dm_client::Ray>& rays = sweep.ray_list();
  RowOrder order;
  if (sweep.scan().mode == dm_client::SweepMode::kRhi) {
    order.rays = RowsGoingUp(rays);
    order.astart = 0;
  } else {
    dm_client::RowsFromNorth rows = dm_client::OrderFromNorth(rays);
    order.rays = std::move(rows.rays);
    order.astart = rows.start;
  }

  const auto first = std::min_element(
      rays.begin(), rays.end(),
      [](const dm_client::Ray& a, const dm_client::Ray& b) { return a.start < b.start; });
  const auto first_ray = static_cast<std::size_t>(first - rays.begin());
  order.a1gate = static_cast<std::size_t>(
      std::find(order.rays.begin(), order.rays.end(), first_ray) - order.rays.begin());
  return order;
}

}  // namespace tolmera::kd::dm_export::internal
