// SPDX-License-Identifier: Apache-2.0
// The bridge from the Session's sweep record to the free functions' five-column table, for
// callers that work with both. Including it brings in the table's class, and with it Eigen and
// the schema's generated headers; sweep_record.h alone does not.
#ifndef KD_DM_CLIENT_SWEEP_TABLE_H_
#define KD_DM_CLIENT_SWEEP_TABLE_H_

#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/sweep_record.h>

namespace tolmera::kd::dm_client {

// The five-column table (TableColumn) that SweepData::getDataMatrix() holds for the record's
// replies, bit for bit: ray times in whole seconds, kNoData in the V and DSME columns where
// the bin has no V value.
KD_DM_CLIENT_EXPORT SweepData::Matrix ToTable(const SweepRecord& record);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SWEEP_TABLE_H_
