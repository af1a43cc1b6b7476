// SPDX-License-Identifier: Apache-2.0
#include "internal/sweep_replies.h"

#include "internal/sweep_wire.h"

#include <kd_dm_client/dm_error.h>

#include <climits>
#include <cstdint>

namespace tolmera::kd::dm_client::internal {

std::size_t RequireDecodableGeometry(const Scan& scan) {
  // A moment's samples must fit its reply's 32-bit size; neither dimension may exceed what any
  // radar has (2^24 rays, or bins a ray), even where the other is 0 and there are no samples.
  constexpr std::uint64_t kLargestDimension = std::uint64_t{1} << 24;
  std::uint64_t count = 0;
  if (scan.rays > kLargestDimension || scan.bins > kLargestDimension ||
      __builtin_mul_overflow(scan.rays, scan.bins, &count) || count > INT_MAX / 2) {
    throw DmError(DmError::Kind::kInvalidArgument,
                  "scan '" + scan.name + "' has " + std::to_string(scan.rays) + " rays of " +
                      std::to_string(scan.bins) + " bins, more than a sweep can hold");
  }
  return static_cast<std::size_t>(count);
}

void FailReply(const Volume& volume, Field moment, const std::string& what) {
  throw DmError(DmError::Kind::kMalformedReply, std::string("the ") + FieldName(moment) +
                                                    " reply of volume " + volume.id + " " + what);
}

bool ParseCompleteSweep(std::string_view reply, tkd::pb::input::Sweep& sweep,
                        std::string_view& first_block) {
  thread_local std::string without_samples;
  const bool split = SplitSweepReply(reply, without_samples, first_block);
  const std::string_view parsed = split ? std::string_view(without_samples) : reply;
  // Parsed partially and checked after: the full parse would log what is missing on the
  // process's standard error.
  if (parsed.size() > static_cast<std::size_t>(INT_MAX) ||
      !sweep.ParsePartialFromArray(parsed.data(), static_cast<int>(parsed.size())) ||
      !sweep.IsInitialized())
    return false;
  if (!split)
    first_block = sweep.sweep_moment_size() > 0
                      ? std::string_view(sweep.sweep_moment(0).data().data())
                      : std::string_view();
  return true;
}

SweepReply ParseSweepReply(const Volume& volume, Field moment, std::string_view reply) {
  // One message per moment and thread, parsed into again and again: its buffers keep their
  // room, and a fetch does not fault fresh pages in for each reply.
  thread_local tkd::pb::input::Sweep sweeps[3];
  tkd::pb::input::Sweep& sweep = sweeps[static_cast<int>(moment)];
  std::string_view block;
  if (!ParseCompleteSweep(reply, sweep, block)) {
    FailReply(volume, moment,
              "is not a complete Sweep message (" + std::to_string(reply.size()) + " bytes)");
  }
  MomentBlock first;
  if (sweep.sweep_moment_size() > 0)
    first = {true, sweep.sweep_moment(0).data().uncompressed_size(), block};
  return {sweep, first};
}

}  // namespace tolmera::kd::dm_client::internal
