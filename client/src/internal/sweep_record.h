// SPDX-License-Identifier: Apache-2.0
// Decoding into a record that a fetch delivered and nothing else holds any more, so that a long
// fetch reuses the record's sample block and its vectors' room instead of taking fresh memory
// for every volume. A record whose samples someone else holds (a copy of it, a numpy view over
// them) is never decoded into: its samples stay what they are for as long as they are held.
#ifndef KD_DM_CLIENT_INTERNAL_SWEEP_RECORD_H_
#define KD_DM_CLIENT_INTERNAL_SWEEP_RECORD_H_

#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <string_view>

namespace tolmera::kd::dm_client::internal {

struct SweepRecordReuse {
  // Whether `record` is the only holder of its samples. False for a moved-from record, which
  // holds none. Once true, only the holder of `record` can make it false again.
  static bool HoldsItsSamplesAlone(const SweepRecord& record);

  // SweepRecord::Decode into `record`, with the same checks in the same order and the same
  // errors. Reuses its sample block when it holds it alone and the scan's sweep has as many
  // samples as it. When it raises, `record` is left valid but meaningless: decode into it again
  // or drop it.
  static void DecodeInto(SweepRecord& record, const Site& site, const Scan& scan,
                         const Volume& volume, std::string_view v_reply,
                         std::string_view dsme_reply, std::string_view snr_reply);
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SWEEP_RECORD_H_
