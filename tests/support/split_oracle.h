// SPDX-License-Identifier: Apache-2.0
// Holds the split of a serialized Sweep (its samples left where they lie) to protobuf's own
// parse of the whole message: whenever the split is made, the message without its samples
// parses exactly as the whole one does, and the samples split off are what that parse gives
// as the first moment's data.
#ifndef KD_DM_TESTS_SUPPORT_SPLIT_ORACLE_H_
#define KD_DM_TESTS_SUPPORT_SPLIT_ORACLE_H_

#include "internal/sweep_wire.h"

#include <acqmsg/comp_sweep.pb.h>

#include <climits>
#include <string>
#include <string_view>

namespace kd_test {

// Parsed partially and checked after, as the library reads replies.
inline bool ParsesComplete(std::string_view bytes, tkd::pb::input::Sweep& sweep) {
  return bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
         sweep.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) &&
         sweep.IsInitialized();
}

struct SplitVerdict {
  bool split = false;        // the splitter took the reply on
  std::string disagreement;  // empty when it agrees with the whole parse
};

inline SplitVerdict JudgeSplit(std::string_view reply) {
  SplitVerdict verdict;
  std::string rest;
  std::string_view block;
  verdict.split = tolmera::kd::dm_client::internal::SplitSweepReply(reply, rest, block);
  if (!verdict.split)
    return verdict;
  tkd::pb::input::Sweep whole;
  tkd::pb::input::Sweep without_samples;
  const bool whole_ok = ParsesComplete(reply, whole);
  if (whole_ok != ParsesComplete(rest, without_samples)) {
    verdict.disagreement = whole_ok ? "only the whole reply parses" : "only the split one parses";
    return verdict;
  }
  if (!whole_ok)
    return verdict;
  const std::string first_data =
      whole.sweep_moment_size() > 0 ? whole.sweep_moment(0).data().data() : std::string();
  if (block != first_data) {
    verdict.disagreement = "the first moment's samples differ";
    return verdict;
  }
  for (auto& moment : *whole.mutable_sweep_moment()) {
    if (moment.has_data() && moment.data().has_data())
      moment.mutable_data()->set_data(std::string());
  }
  if (whole.SerializeAsString() != without_samples.SerializeAsString())
    verdict.disagreement = "the messages without samples differ";
  return verdict;
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_SPLIT_ORACLE_H_
