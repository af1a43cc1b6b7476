// SPDX-License-Identifier: Apache-2.0
// The world's random numbers: streams keyed by the seed and a label, so that each part of the
// world (ids, weather, noise) draws its own and adding a part changes none of the others.
#ifndef KD_DM_EMULATOR_DRAWS_H_
#define KD_DM_EMULATOR_DRAWS_H_

#include <cstdint>

namespace tolmera::kd::dm_emulator {

inline std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  return SplitMix(a ^ SplitMix(b));
}

// Uniform in [0, 1).
inline double Unit(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// A stream of random numbers keyed by the seed and a label.
class Draws {
 public:
  Draws(std::uint64_t seed, std::uint64_t label) : state_(Mix(seed, label)) {}
  double Uniform(double low, double high) {
    state_ = SplitMix(state_);
    return low + (high - low) * Unit(state_);
  }
  std::uint64_t Bits() { return state_ = SplitMix(state_); }

 private:
  std::uint64_t state_;
};

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_DRAWS_H_
