// SPDX-License-Identifier: Apache-2.0
// The LZ4 blocks moment buffers travel in.
#ifndef KD_DM_CLIENT_INTERNAL_LZ4_BLOCKS_H_
#define KD_DM_CLIENT_INTERNAL_LZ4_BLOCKS_H_

#include <cstddef>
#include <cstdint>

namespace tolmera::kd::dm_client::internal {

// An LZ4 block expands at most 255-fold: a block that cannot reach `size` bytes is refused
// before memory is reserved for them, so that a small message cannot make a decode reserve
// gigabytes.
inline bool CanExpandTo(std::size_t block_bytes, std::uint64_t size) {
  return size <= 255 * static_cast<std::uint64_t>(block_bytes) + 255;
}

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_LZ4_BLOCKS_H_
