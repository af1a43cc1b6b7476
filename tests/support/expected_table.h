// The table the client library must decode from a sweep of the synthetic world, computed here
// from the world's raw samples with the conversions the library documents, and a comparison
// that names the first cell that differs.
#ifndef KD_DM_TESTS_SUPPORT_EXPECTED_TABLE_H_
#define KD_DM_TESTS_SUPPORT_EXPECTED_TABLE_H_

#include "world.h"

#include <Eigen/Dense>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace kd_test {

using tolmera::kd::dm_emulator::Scan;
using tolmera::kd::dm_emulator::Site;
using tolmera::kd::dm_emulator::SweepSamples;
using tolmera::kd::dm_emulator::Volume;
using tolmera::kd::dm_emulator::World;

inline constexpr double kNoData = std::numeric_limits<double>::max();

inline double VValue(std::uint16_t v) {
  return v == 0 ? kNoData : (v - 32768.0) / 100.0;
}
inline double DsmeValue(std::uint16_t v, std::uint16_t d) {
  return v == 0 ? kNoData : 360.0 * ((d - 1.0) / 65534);
}
inline double SnrValue(std::uint16_t s) {
  return ((32.0 + (s - 32768.0) / 100.0) / 2.0 - 32.0) - 8.0;
}
inline double RangeValue(const Scan& scan, std::size_t bin) {
  return scan.range_step * static_cast<double>(bin) + scan.range_start;
}

inline Eigen::MatrixXd ExpectedTable(const World& world, const Volume& volume) {
  const Scan& scan = world.scans()[volume.scan];
  const SweepSamples samples = world.Samples(volume);
  const auto bins = static_cast<std::size_t>(scan.bins);
  Eigen::MatrixXd table(static_cast<Eigen::Index>(samples.v.size()), 5);
  for (std::size_t i = 0; i < samples.v.size(); ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    table(row, 0) = static_cast<double>(samples.rays[i / bins].started / 1'000'000'000);
    table(row, 1) = VValue(samples.v[i]);
    table(row, 2) = RangeValue(scan, i % bins);
    table(row, 3) = DsmeValue(samples.v[i], samples.dsme[i]);
    table(row, 4) = SnrValue(samples.snr[i]);
  }
  return table;
}

// Empty when both tables hold the same values; otherwise where and how they first differ.
inline std::string FirstDifference(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected) {
  std::ostringstream out;
  out.precision(17);
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    out << actual.rows() << " x " << actual.cols() << " instead of " << expected.rows() << " x "
        << expected.cols();
    return out.str();
  }
  for (Eigen::Index row = 0; row < actual.rows(); ++row) {
    for (Eigen::Index column = 0; column < actual.cols(); ++column) {
      if (actual(row, column) != expected(row, column)) {
        out << "row " << row << " column " << column << ": " << actual(row, column)
            << " instead of " << expected(row, column);
        return out.str();
      }
    }
  }
  return {};
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_EXPECTED_TABLE_H_
