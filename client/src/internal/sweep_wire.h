// SPDX-License-Identifier: Apache-2.0
// A serialized `Sweep` read so that its samples stay where they lie in the reply. Parsing the
// whole message copies every moment's LZ4 block out of the body; here the message is split
// into its sample bytes, left in place, and everything else, which protobuf parses as usual.
#ifndef KD_DM_CLIENT_INTERNAL_SWEEP_WIRE_H_
#define KD_DM_CLIENT_INTERNAL_SWEEP_WIRE_H_

#include <string>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

// Splits `reply`. `rest` receives the reply with the `data` bytes of every moment's buffer
// emptied (present, zero bytes long); `first_block` is what protobuf would make the first
// moment's `data` (the last such field of its buffer, empty when there is none), a view into
// `reply`. Parsing `rest` gives the message parsing `reply` gives, those bytes apart.
//
// Only what can be split without doubt is: returns false, with `rest` and `first_block`
// unspecified, for groups, field number 0, a varint longer than protobuf reads, a length past
// the end, and replies of 2 GiB or more. The caller then parses the reply whole, which
// decides those cases as protobuf always has.
bool SplitSweepReply(std::string_view reply, std::string& rest, std::string_view& first_block);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SWEEP_WIRE_H_
