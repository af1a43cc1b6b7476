// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/sweep_table.h>

#include "internal/huge_pages.h"
#include "internal/sample_conversion.h"

#include <algorithm>
#include <chrono>

namespace tolmera::kd::dm_client {

SweepData::Matrix ToTable(const SweepRecord& record) {
  const std::size_t count = record.rays() * record.bins();
  SweepData::Matrix table(static_cast<Eigen::Index>(count), TableColumn::kCount);
  internal::AdviseHugePages(table.data(), sizeof(double) * static_cast<std::size_t>(table.size()));
  if (count == 0)
    return table;
  const std::size_t bin_count = record.bins();
  const std::vector<double>& ranges = record.ranges();
  double* ray_time = table.col(TableColumn::kRayTime).data();
  double* range = table.col(TableColumn::kRange).data();
  for (std::size_t ray = 0; ray < record.rays(); ++ray) {
    // The table holds whole seconds, as the DM's esec.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(record.ray_list()[ray].start);
    std::fill_n(ray_time + ray * bin_count, bin_count,
                static_cast<double>(seconds.time_since_epoch().count()));
    std::copy(ranges.begin(), ranges.end(), range + ray * bin_count);
  }
  internal::ConvertSamples(reinterpret_cast<const char*>(record.samples(Field::kV).data()),
                           reinterpret_cast<const char*>(record.samples(Field::kDsme).data()),
                           reinterpret_cast<const char*>(record.samples(Field::kSnr).data()), count,
                           kNoData, table.col(TableColumn::kV).data(),
                           table.col(TableColumn::kDsme).data(),
                           table.col(TableColumn::kSnr).data());
  return table;
}

}  // namespace tolmera::kd::dm_client
