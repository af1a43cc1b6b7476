// SPDX-License-Identifier: Apache-2.0
// Builds serialized `Sweep` messages the way the DM serves one moment: element 0 of the
// moments holds an LZ4 block of 16-bit little-endian samples, the rays carry start times.
#ifndef KD_DM_TESTS_SUPPORT_SWEEP_BUILDER_H_
#define KD_DM_TESTS_SUPPORT_SWEEP_BUILDER_H_

#include <acqmsg/comp_sweep.pb.h>

#include <lz4.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kd_test {

inline std::string Lz4Block(const std::string& raw) {
  std::string block(LZ4_compressBound(static_cast<int>(raw.size())), '\0');
  const int written = LZ4_compress_default(raw.data(), block.data(), static_cast<int>(raw.size()),
                                           static_cast<int>(block.size()));
  block.resize(written);
  return block;
}

inline std::string SampleBytes(const std::vector<std::uint16_t>& samples) {
  std::string raw;
  raw.reserve(samples.size() * 2);
  for (std::uint16_t s : samples) {
    raw += static_cast<char>(s & 0xFF);
    raw += static_cast<char>(s >> 8);
  }
  return raw;
}

struct SweepSpec {
  std::vector<std::uint16_t> samples{};
  // One entry per ray; std::nullopt leaves the ray's start_time unset.
  std::vector<std::optional<std::int64_t>> ray_seconds{};
  // Declared decoded length; by default the true one.
  std::optional<int> uncompressed_size{};
  // Raw bytes to compress instead of `samples` (to make a block of the wrong length).
  std::optional<std::string> raw_override{};
};

inline tkd::pb::input::Sweep BuildSweep(const SweepSpec& spec) {
  tkd::pb::input::Sweep sweep;
  sweep.set_index(0);
  const std::string raw = spec.raw_override ? *spec.raw_override : SampleBytes(spec.samples);
  auto* buffer = sweep.add_sweep_moment()->mutable_data();
  buffer->set_compression(tkd::pb::input::DataBuffer::LZ4);
  buffer->set_uncompressed_size(spec.uncompressed_size ? *spec.uncompressed_size
                                                       : static_cast<int>(spec.samples.size() * 2));
  buffer->set_data(Lz4Block(raw));
  for (const auto& seconds : spec.ray_seconds) {
    auto* ray = sweep.add_ray();
    if (seconds) {
      ray->mutable_start_time()->set_esec(*seconds);
      ray->mutable_start_time()->set_usec(0);
    }
  }
  return sweep;
}

inline std::string SerializedSweep(const SweepSpec& spec) {
  return BuildSweep(spec).SerializeAsString();
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_SWEEP_BUILDER_H_
