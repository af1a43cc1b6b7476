// SPDX-License-Identifier: Apache-2.0
// The DM's moment replies as the Session reads them: each must be one complete `Sweep`.
#ifndef KD_DM_CLIENT_INTERNAL_SWEEP_REPLIES_H_
#define KD_DM_CLIENT_INTERNAL_SWEEP_REPLIES_H_

#include "internal/sweep_decoder.h"

#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <acqmsg/comp_sweep.pb.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

// The samples a sweep of the scan holds; raises DmError kInvalidArgument when its geometry
// cannot be a sweep's.
std::size_t RequireDecodableGeometry(const Scan& scan);

// Raises DmError kMalformedReply: "the <moment> reply of volume <id> <what>".
[[noreturn]] void FailReply(const Volume& volume, Field moment, const std::string& what);

// A reply read: the message with its moments' sample bytes left out, and its first moment,
// whose block is a view into the reply.
struct SweepReply {
  const tkd::pb::input::Sweep& sweep;
  MomentBlock first_moment;
};

// Parses `reply` into `sweep`, with the samples read in place where the reply allows it;
// false unless it is one complete serialized `Sweep`. `first_block` is the first moment's
// data (empty without one), valid as long as `reply` or, when the reply was parsed whole,
// `sweep`.
bool ParseCompleteSweep(std::string_view reply, tkd::pb::input::Sweep& sweep,
                        std::string_view& first_block);

// Raises DmError kMalformedReply, naming the volume and the moment, when `reply` is not one
// complete serialized `Sweep`. The message is the calling thread's for the moment, valid until
// its next call for the same moment; the block, as long as `reply`.
SweepReply ParseSweepReply(const Volume& volume, Field moment, std::string_view reply);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SWEEP_REPLIES_H_
