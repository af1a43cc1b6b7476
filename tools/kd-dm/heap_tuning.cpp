// SPDX-License-Identifier: Apache-2.0
#include "heap_tuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kd_dm_tool {

// A fetch receives a reply of half a megabyte per moment and decodes each volume into blocks of
// a few megabytes, on several threads; the library recycles its reply buffers and sample
// blocks, but each first touch of a fresh 4 KiB page still costs a fault, and on the machines
// we measure the faults cost more than the decoding. bench/tools/fetch_vs_curl.sh, 20 volumes
// of 360 x 1000 bins, measured each setting below on and off in alternating rounds: only all
// four together help, and then they take kd-dm from about 7,500 page faults and 230 ms of CPU
// time to about 1,200 faults and 110 ms, and its wall time to about half.
void TuneHeapForVolumes() {
  // Buffers of any size the commands use come from the heap rather than from mappings of
  // their own, which are faulted in afresh each time...
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // ...freed memory stays on the heap for the next volume instead of going back to the
  // kernel...
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // ...and the threads that transfer and decode share that heap instead of growing arenas of
  // their own.
  mallopt(M_ARENA_MAX, 1);
  // The heap's first stretch is backed by huge pages: one fault per 2 MiB. It reaches from the
  // start of this block, which no one has touched yet, to the program break.
  constexpr std::size_t kFirstStretch = std::size_t{30} << 20;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  void* stretch = std::malloc(kFirstStretch);
  if (stretch == nullptr)
    return;
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(stretch) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first),  // NOLINT(performance-no-int-to-ptr): a page address
            last - first, MADV_HUGEPAGE);
  std::free(stretch);
}

}  // namespace kd_dm_tool
