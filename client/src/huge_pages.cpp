// SPDX-License-Identifier: Apache-2.0
#include "internal/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolmera::kd::dm_client::internal {

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first),  // NOLINT(performance-no-int-to-ptr): a page address
            last - first, MADV_HUGEPAGE);
}

}  // namespace tolmera::kd::dm_client::internal
