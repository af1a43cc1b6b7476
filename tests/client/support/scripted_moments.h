// Scripts the three moment replies of one sweep on a fake DM and computes, independently of
// the library, the table they must decode to.
#ifndef KD_DM_TESTS_CLIENT_SUPPORT_SCRIPTED_MOMENTS_H_
#define KD_DM_TESTS_CLIENT_SUPPORT_SCRIPTED_MOMENTS_H_

#include "fixtures/fake_dm.h"
#include "support/sweep_builder.h"

#include <Eigen/Dense>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kd_test {

struct Moments {
  std::vector<std::uint16_t> v, dsme, snr;
  std::vector<std::int64_t> ray_seconds;
};

// Samples that differ per volume, ray and bin, including bins without a V value.
inline Moments PatternMoments(std::uint16_t seed, std::size_t rays, std::size_t bins) {
  Moments m;
  for (std::size_t i = 0; i < rays * bins; ++i) {
    const auto base = static_cast<std::uint16_t>(seed * 1000 + i * 37);
    m.v.push_back(i % 5 == 4 ? 0 : static_cast<std::uint16_t>(30000 + base));
    m.dsme.push_back(static_cast<std::uint16_t>(1 + base * 3));
    m.snr.push_back(static_cast<std::uint16_t>(32768 + base));
  }
  for (std::size_t ray = 0; ray < rays; ++ray) {
    m.ray_seconds.push_back(1614834000 + seed * 300 + static_cast<std::int64_t>(ray));
  }
  return m;
}

inline std::string MomentTarget(const std::string& volume, const std::string& sweep,
                                const std::string& moment) {
  return "/zenda-dm/api/v2/volumes/" + volume + "/sweeps/" + sweep + "/moments/" + moment;
}

inline void ScriptMoments(FakeDm& dm, const std::string& volume, const std::string& sweep,
                          const Moments& m) {
  SweepSpec v{m.v};
  v.ray_seconds.assign(m.ray_seconds.begin(), m.ray_seconds.end());
  dm.script(MomentTarget(volume, sweep, "V"), {200, SerializedSweep(v), "application/x-protobuf"});
  dm.script(MomentTarget(volume, sweep, "DSME"),
            {200, SerializedSweep({m.dsme}), "application/x-protobuf"});
  dm.script(MomentTarget(volume, sweep, "SNR"),
            {200, SerializedSweep({m.snr}), "application/x-protobuf"});
}

// The decoded table, written out from the documented conversions.
inline Eigen::MatrixXd ExpectedTable(const Moments& m, std::size_t bins, double r0, double dr) {
  constexpr double kNoData = std::numeric_limits<double>::max();
  Eigen::MatrixXd table(static_cast<Eigen::Index>(m.v.size()), 5);
  for (std::size_t i = 0; i < m.v.size(); ++i) {
    const auto row = static_cast<Eigen::Index>(i);
    table(row, 0) = static_cast<double>(m.ray_seconds[i / bins]);
    table(row, 1) = m.v[i] == 0 ? kNoData : (m.v[i] - 32768.0) / 100.0;
    table(row, 2) = dr * static_cast<double>(i % bins) + r0;
    table(row, 3) = m.v[i] == 0 ? kNoData : 360.0 * ((m.dsme[i] - 1.0) / 65534.0);
    table(row, 4) = ((32.0 + (m.snr[i] - 32768.0) / 100.0) / 2.0 - 32.0) - 8.0;
  }
  return table;
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_CLIENT_SUPPORT_SCRIPTED_MOMENTS_H_
