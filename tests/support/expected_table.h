// SPDX-License-Identifier: Apache-2.0
// The table the client library must decode from the raw samples of a sweep, written out from
// the conversions the library documents, and a comparison that names the first cell that
// differs.
#ifndef KD_DM_TESTS_SUPPORT_EXPECTED_TABLE_H_
#define KD_DM_TESTS_SUPPORT_EXPECTED_TABLE_H_

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace kd_test {

// What the V and DSME columns hold for a range bin without a V value (V sample 0).
inline constexpr double kNoData = std::numeric_limits<double>::max();

inline double VValue(std::uint16_t v) {
  return v == 0 ? kNoData : (v - 32768.0) / 100.0;
}
inline double DsmeValue(std::uint16_t v, std::uint16_t dsme) {
  return v == 0 ? kNoData : 360.0 * ((dsme - 1.0) / 65534.0);
}
inline double SnrValue(std::uint16_t snr) {
  return ((32.0 + (snr - 32768.0) / 100.0) / 2.0 - 32.0) - 8.0;
}
inline double RangeValue(std::size_t bin, double range_start, double range_step) {
  return range_step * static_cast<double>(bin) + range_start;
}

// The raw samples of one sweep, ray after ray, and the start of each ray in whole seconds.
struct Moments {
  std::vector<std::uint16_t> v, dsme, snr;
  std::vector<std::int64_t> ray_seconds;
};

// One row per range bin, all bins of the first ray first; the columns ray time, V, range, DSME
// and SNR.
inline Eigen::MatrixXd ExpectedTable(const Moments& m, std::size_t bins, double range_start,
                                     double range_step) {
  Eigen::MatrixXd table(static_cast<Eigen::Index>(m.v.size()), 5);
  for (std::size_t i = 0; i < m.v.size(); ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    table(row, 0) = static_cast<double>(m.ray_seconds[i / bins]);
    table(row, 1) = VValue(m.v[i]);
    table(row, 2) = RangeValue(i % bins, range_start, range_step);
    table(row, 3) = DsmeValue(m.v[i], m.dsme[i]);
    table(row, 4) = SnrValue(m.snr[i]);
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
