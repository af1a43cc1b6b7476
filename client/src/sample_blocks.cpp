#include "internal/sample_blocks.h"

#include <deque>
#include <mutex>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

// Enough for the blocks a fetch has between decoding and the caller letting go (a window of
// 720 x 4000 sweeps), little beside what the records themselves hold.
constexpr std::size_t kCachedBytes = std::size_t{128} << 20;

class BlockCache {
 public:
  std::uint16_t* Take(std::size_t count) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        if (it->second == count) {
          std::uint16_t* block = it->first;
          bytes_ -= Bytes(count);
          blocks_.erase(it);
          return block;
        }
      }
    }
    return new std::uint16_t[count];
  }

  void Give(std::uint16_t* block, std::size_t count) {
    std::deque<std::pair<std::uint16_t*, std::size_t>> evicted;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      blocks_.emplace_back(block, count);
      bytes_ += Bytes(count);
      // The oldest blocks go first: their size is the least likely to come again.
      while (bytes_ > kCachedBytes) {
        bytes_ -= Bytes(blocks_.front().second);
        evicted.push_back(blocks_.front());
        blocks_.pop_front();
      }
    }
    for (const auto& [old, old_count] : evicted)
      delete[] old;
  }

 private:
  static std::size_t Bytes(std::size_t count) { return count * sizeof(std::uint16_t); }

  std::mutex mutex_;
  std::deque<std::pair<std::uint16_t*, std::size_t>> blocks_;
  std::size_t bytes_ = 0;
};

// Never destroyed: records may be released while the process exits.
BlockCache& Cache() {
  static BlockCache* cache = new BlockCache();
  return *cache;
}

}  // namespace

std::shared_ptr<std::uint16_t[]> NewSampleBlock(std::size_t count) {
  return std::shared_ptr<std::uint16_t[]>(
      Cache().Take(count), [count](std::uint16_t* block) { Cache().Give(block, count); });
}

}  // namespace tolmera::kd::dm_client::internal
