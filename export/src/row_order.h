// SPDX-License-Identifier: Apache-2.0
// The order in which an ODIM_H5 file keeps the rays of a sweep.
#ifndef KD_DM_EXPORT_SRC_ROW_ORDER_H_
#define KD_DM_EXPORT_SRC_ROW_ORDER_H_

#include <kd_dm_client/sweep_record.h>

#include <cstddef>
#include <vector>

namespace tolmera::kd::dm_export::internal {

struct RowOrder {
  std::vector<std::size_t> rays;  // the sweep's ray of each row
  std::size_t a1gate;             // the row of the ray radiated first
  double astart;                  // degrees from north to where row 0's interval starts
};

// A PPI's rows go clockwise from north, by the client library's OrderFromNorth; astart is its
// start. An RHI's rows go up: by the centre of their elevation interval, rays at the same
// elevation in the DM's order, astart 0. The ray radiated first is the one that starts first
// (the DM's first of those).
RowOrder OdimRowOrder(const dm_client::SweepRecord& sweep);

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_ROW_ORDER_H_
