// SPDX-License-Identifier: Apache-2.0
// The one decoder of a sweep's moment samples, from the LZ4 blocks its three replies carry.
// The table (SweepData) and the compact record (SweepRecord) both decode through it; they
// differ only in the policy: which moment goes first, whose declared size counts, whether
// every moment is checked before any is decoded, and what a fault does (the table logs it and
// keeps its old matrix, the record raises).
#ifndef KD_DM_CLIENT_INTERNAL_SWEEP_DECODER_H_
#define KD_DM_CLIENT_INTERNAL_SWEEP_DECODER_H_

#include <kd_dm_client/sweep_record.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

// One reply's first moment as its buffer describes it.
struct MomentBlock {
  bool present = false;             // the reply holds a moment at all
  std::int32_t declared_bytes = 0;  // the buffer's uncompressed_size
  std::string_view lz4;             // the buffer's data
};

enum class MomentFault {
  kNoMoment,       // the reply holds no moment
  kDeclaredSize,   // its buffer declares another size than the sweep's samples take
  kBlockTooShort,  // its block cannot expand to them: refused before memory is reserved
  kUndecodable,    // its block does not decode to exactly them
};

struct DecodePolicy {
  enum class Sizes {
    kEachDeclaresItsOwn,  // every moment's declared size must match the samples
    kCheckedByCaller,     // the caller checked one moment's (the table: V's, for all three)
  };
  enum class Checks {
    kAllBeforeDecoding,     // no memory is reserved until every moment has passed
    kEachBeforeItsDecoding  // each moment checked, given memory and decoded in turn
  };
  std::array<Field, 3> order;
  Sizes sizes;
  Checks checks;
};

// Told of the first fault, with the bytes the samples take; it returns to end the decode
// there, or raises.
using MomentFaultReport =
    std::function<void(Field, MomentFault, const MomentBlock&, std::uint64_t sample_bytes)>;
// Memory for one moment's samples, asked once per moment once the policy's checks passed.
using SampleMemory = std::function<std::uint16_t*(Field)>;

// Decodes `samples_per_moment` 16-bit samples of each moment (`moments` indexed by Field).
// False when a fault was reported; the samples of moments decoded before it are written.
bool DecodeMoments(const std::array<MomentBlock, 3>& moments, std::size_t samples_per_moment,
                   const DecodePolicy& policy, const MomentFaultReport& report,
                   const SampleMemory& memory);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SWEEP_DECODER_H_
