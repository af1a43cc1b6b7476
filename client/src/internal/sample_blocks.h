// Memory for the samples of decoded sweeps, kept for reuse when a record that held it is
// dropped. A fetch decodes volume after volume into blocks of one size, and the caller usually
// drops each record after using it; fresh memory would cost a page fault per 4 KiB on first
// touch, more than the decode itself (bench/client/run_session_bench.sh: a Session fetch of 20
// volumes against curl).
#ifndef KD_DM_CLIENT_INTERNAL_SAMPLE_BLOCKS_H_
#define KD_DM_CLIENT_INTERNAL_SAMPLE_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolmera::kd::dm_client::internal {

// `count` samples, not initialised. The block goes back to a process-wide cache of bounded size
// when its last owner lets go of it.
std::shared_ptr<std::uint16_t[]> NewSampleBlock(std::size_t count);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SAMPLE_BLOCKS_H_
