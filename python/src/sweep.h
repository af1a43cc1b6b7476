// SPDX-License-Identifier: Apache-2.0
// kd_dm._core.Sweep: a decoded sweep as Python holds it, shared by the parts that bind it.
#ifndef KD_DM_PYTHON_SWEEP_H_
#define KD_DM_PYTHON_SWEEP_H_

#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;

struct Sweep {
  dm::SweepRecord record;
};

// The entry of `file` for the record's site; nullptr without a file or an entry.
inline const dm::SiteInformation* EntryOf(const dm::SweepRecord& record,
                                          const dm::SiteInformationFile* file) {
  return file == nullptr ? nullptr : file->Find(record.site());
}

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_SWEEP_H_
