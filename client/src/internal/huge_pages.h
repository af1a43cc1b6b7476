// SPDX-License-Identifier: Apache-2.0
// Large fresh buffers are first touched page by page, and on the machines we measure a fault
// per 4 KiB page costs more than the work that fills them: the decode of a table
// (bench/client/run_decode_bench.sh: 360 x 1000 and 720 x 4000 bins against its floor) and a
// fetch's reply bodies and samples (large_buffers.h; bench/client/run_session_bench.sh). A
// fault per 2 MiB costs almost nothing.
#ifndef KD_DM_CLIENT_INTERNAL_HUGE_PAGES_H_
#define KD_DM_CLIENT_INTERNAL_HUGE_PAGES_H_

#include <cstddef>

namespace tolmera::kd::dm_client::internal {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages
// before they are first written. Only a hint: where transparent huge pages are off, or the
// region holds no whole huge page, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_HUGE_PAGES_H_
