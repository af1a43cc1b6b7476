// SPDX-License-Identifier: Apache-2.0
#include "internal/sweep_decoder.h"

#include "internal/lz4_blocks.h"

#include <lz4.h>

#include <algorithm>
#include <climits>

namespace tolmera::kd::dm_client::internal {
namespace {

// The checks that need no memory for the samples; reports the first fault.
bool Check(Field field, const MomentBlock& moment, std::uint64_t sample_bytes,
           const DecodePolicy& policy, const MomentFaultReport& report) {
  MomentFault fault;
  if (!moment.present) {
    fault = MomentFault::kNoMoment;
  } else if (policy.sizes == DecodePolicy::Sizes::kEachDeclaresItsOwn &&
             (moment.declared_bytes < 0 ||
              static_cast<std::uint64_t>(moment.declared_bytes) != sample_bytes)) {
    fault = MomentFault::kDeclaredSize;
  } else if (moment.lz4.size() > static_cast<std::size_t>(INT_MAX) ||
             !CanExpandTo(moment.lz4.size(), sample_bytes)) {
    fault = MomentFault::kBlockTooShort;
  } else {
    return true;
  }
  report(field, fault, moment, sample_bytes);
  return false;
}

bool Decode(Field field, const MomentBlock& moment, std::uint64_t sample_bytes,
            std::uint16_t* samples, const MomentFaultReport& report) {
  const int size = static_cast<int>(sample_bytes);
  if (LZ4_decompress_safe(moment.lz4.data(), reinterpret_cast<char*>(samples),
                          static_cast<int>(moment.lz4.size()), size) == size)
    return true;
  report(field, MomentFault::kUndecodable, moment, sample_bytes);
  return false;
}

}  // namespace

bool DecodeMoments(const std::array<MomentBlock, 3>& moments, std::size_t samples_per_moment,
                   const DecodePolicy& policy, const MomentFaultReport& report,
                   const SampleMemory& memory) {
  // A moment's samples fit its reply's 32-bit size field, so they fit an int.
  const std::uint64_t sample_bytes = 2 * static_cast<std::uint64_t>(samples_per_moment);
  if (sample_bytes > static_cast<std::uint64_t>(INT_MAX)) {
    report(policy.order[0], MomentFault::kDeclaredSize, moments[static_cast<int>(policy.order[0])],
           sample_bytes);
    return false;
  }
  const auto moment_of = [&](Field field) -> const MomentBlock& {
    return moments[static_cast<int>(field)];
  };
  const bool all_first = policy.checks == DecodePolicy::Checks::kAllBeforeDecoding;
  const auto passes = [&](Field field) {
    return Check(field, moment_of(field), sample_bytes, policy, report);
  };
  if (all_first && !std::all_of(policy.order.begin(), policy.order.end(), passes))
    return false;
  return std::all_of(policy.order.begin(), policy.order.end(), [&](Field field) {
    return (all_first || passes(field)) &&
           Decode(field, moment_of(field), sample_bytes, memory(field), report);
  });
}

}  // namespace tolmera::kd::dm_client::internal
