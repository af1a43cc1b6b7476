// SPDX-License-Identifier: Apache-2.0
// How kd-dm's heap is set up for the commands that move volumes (fetch, download).
#ifndef KD_DM_TOOLS_HEAP_TUNING_H_
#define KD_DM_TOOLS_HEAP_TUNING_H_

namespace kd_dm_tool {

// Keeps the heap's memory for reuse and backs it with huge pages. Call before any thread
// starts. Only a hint to the allocator and the kernel: where transparent huge pages are off,
// the heap merely keeps its memory.
void TuneHeapForVolumes();

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_HEAP_TUNING_H_
