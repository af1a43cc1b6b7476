// SPDX-License-Identifier: Apache-2.0
// The synthetic world dm-emulator serves by default, read the way tests look things up in it,
// and the tables the client library must decode from it.
#ifndef KD_DM_TESTS_SUPPORT_SYNTHETIC_WORLD_H_
#define KD_DM_TESTS_SUPPORT_SYNTHETIC_WORLD_H_

#include "support/expected_table.h"
#include "time_text.h"
#include "world.h"

#include <Eigen/Dense>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kd_test {

using tolmera::kd::dm_emulator::Scan;
using tolmera::kd::dm_emulator::Site;
using tolmera::kd::dm_emulator::SweepSamples;
using tolmera::kd::dm_emulator::Volume;
using tolmera::kd::dm_emulator::World;

// The world of the default seed, as a dm-emulator started without options serves it.
inline const World& TheWorld() {
  static const World kWorld;
  return kWorld;
}

inline const Scan& ScanNamed(const std::string& site, const std::string& scan) {
  for (const Scan& s : TheWorld().scans()) {
    if (TheWorld().sites()[s.site].name == site && s.name == scan)
      return s;
  }
  throw std::logic_error("no scan " + scan + " at " + site);
}

// The scan's volumes acquired from `start` up to, not including, `end` (UTC texts), in order.
inline std::vector<const Volume*> VolumesBetween(const Scan& scan, std::string_view start,
                                                 std::string_view end) {
  const std::int64_t from = tolmera::kd::dm_emulator::ParseZulu(start).value();
  const std::int64_t to = tolmera::kd::dm_emulator::ParseZulu(end).value();
  std::vector<const Volume*> volumes;
  for (const Volume& volume : TheWorld().volumes()) {
    if (&TheWorld().scans()[volume.scan] == &scan && volume.started >= from &&
        volume.started < to) {
      volumes.push_back(&volume);
    }
  }
  return volumes;
}

inline Eigen::MatrixXd ExpectedTable(const World& world, const Volume& volume) {
  const Scan& scan = world.scans()[volume.scan];
  SweepSamples samples = world.Samples(volume);
  Moments moments{std::move(samples.v), std::move(samples.dsme), std::move(samples.snr), {}};
  for (const auto& ray : samples.rays)
    moments.ray_seconds.push_back(ray.started / 1'000'000'000);
  return ExpectedTable(moments, static_cast<std::size_t>(scan.bins), scan.range_start,
                       scan.range_step);
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_SYNTHETIC_WORLD_H_
