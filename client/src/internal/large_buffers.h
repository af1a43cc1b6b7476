// SPDX-License-Identifier: Apache-2.0
// Memory for the large buffers of a fetch (reply bodies, decoded samples), taken from regions
// backed by huge pages and reused as buffers are released. On the machines we measure, each
// fresh 4 KiB page costs a fault, and a fetch's fresh buffers cost more in faults than the
// transfers and decoding together; a fault per 2 MiB costs almost nothing
// (bench/client/run_session_bench.sh: a Session fetch of 20 volumes against curl).
#ifndef KD_DM_CLIENT_INTERNAL_LARGE_BUFFERS_H_
#define KD_DM_CLIENT_INTERNAL_LARGE_BUFFERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

// Uninitialised memory for `bytes` bytes; ReleaseLarge gives it back. Thread-safe.
void* TakeLarge(std::size_t bytes);
void ReleaseLarge(void* data) noexcept;

// `count` samples in such memory, released with the last owner.
std::shared_ptr<std::uint16_t[]> NewSampleBlock(std::size_t count);

// A byte buffer in such memory that grows as it is written. Move-only.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { ReleaseLarge(data_); }
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Makes room for `bytes` in all without moving the buffer again.
  void Reserve(std::size_t bytes);
  void Append(const char* bytes, std::size_t count);
  void Clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_LARGE_BUFFERS_H_
