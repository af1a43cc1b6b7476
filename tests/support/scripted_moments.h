// SPDX-License-Identifier: Apache-2.0
// Samples for the three moments of a sweep, scripted as a fake DM's replies.
#ifndef KD_DM_TESTS_SUPPORT_SCRIPTED_MOMENTS_H_
#define KD_DM_TESTS_SUPPORT_SCRIPTED_MOMENTS_H_

#include "fixtures/fake_dm.h"
#include "support/expected_table.h"
#include "support/sweep_builder.h"

#include <cstdint>
#include <string>

namespace kd_test {

// Samples that differ per volume, ray and bin, including bins without a V value.
inline Moments PatternMoments(std::uint16_t seed, std::size_t rays, std::size_t bins) {
  Moments m;
  for (std::size_t i = 0; i < rays * bins; ++i) {
    const auto base = static_cast<std::uint16_t>(static_cast<std::size_t>(seed) * 1000 + i * 37);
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
  dm.Script(MomentTarget(volume, sweep, "V"), {200, SerializedSweep(v), "application/x-protobuf"});
  dm.Script(MomentTarget(volume, sweep, "DSME"),
            {200, SerializedSweep({m.dsme}), "application/x-protobuf"});
  dm.Script(MomentTarget(volume, sweep, "SNR"),
            {200, SerializedSweep({m.snr}), "application/x-protobuf"});
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_SCRIPTED_MOMENTS_H_
