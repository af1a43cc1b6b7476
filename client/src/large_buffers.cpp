// SPDX-License-Identifier: Apache-2.0
#include "internal/large_buffers.h"

#include "internal/huge_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Regions are carved into blocks of whole granules; smaller buffers come from malloc, whose
// pages are warm anyway.
constexpr std::size_t kGranule = std::size_t{64} << 10;
constexpr std::size_t kRegionBytes = std::size_t{32} << 20;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Hands out blocks from huge-page regions: a released block is reused for a request that fits
// it, and a region is returned to the kernel once none of its blocks is in use.
class Regions {
 public:
  void* Take(std::size_t bytes) {
    const std::size_t size = RoundUp(bytes, kGranule);
    const std::lock_guard<std::mutex> lock(mutex_);
    char* block = nullptr;
    std::size_t block_size = size;
    // The smallest released block that fits, unless it would waste more than it holds.
    const auto fit = released_.lower_bound(size);
    if (fit != released_.end() && fit->first <= 2 * size) {
      block = fit->second;
      block_size = fit->first;
      released_.erase(fit);
    } else {
      block = Carve(size);
    }
    blocks_.emplace(block, block_size);
    RegionOf(block).live += block_size;
    return block;
  }

  // False when `data` is not one of the blocks.
  bool Release(void* data) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = blocks_.find(static_cast<char*>(data));
    if (found == blocks_.end())
      return false;
    char* block = found->first;
    const std::size_t size = found->second;
    blocks_.erase(found);
    Region& region = RegionOf(block);
    region.live -= size;
    if (region.live > 0) {
      released_.emplace(size, block);
    } else {
      Forget(region);
    }
    return true;
  }

 private:
  struct Region {
    char* base;
    std::size_t bytes;
    std::size_t carved = 0;  // from the base on
    std::size_t live = 0;    // in blocks handed out
  };

  char* Carve(std::size_t size) {
    if (current_ == nullptr || current_->bytes - current_->carved < size)
      current_ = &NewRegion(std::max(kRegionBytes, RoundUp(size, kHugePage)));
    char* block = current_->base + current_->carved;
    current_->carved += size;
    return block;
  }

  // A region aligned to a huge page, so that every 2 MiB of it can be one.
  Region& NewRegion(std::size_t bytes) {
    const std::size_t mapped = bytes + kHugePage;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
      throw std::bad_alloc();
    char* const start = static_cast<char*>(map);
    char* const base = reinterpret_cast<char*>(
        RoundUp(reinterpret_cast<std::uintptr_t>(start), kHugePage));  // NOLINT: an address
    if (base > start)
      munmap(start, static_cast<std::size_t>(base - start));
    if (base + bytes < start + mapped)
      munmap(base + bytes, static_cast<std::size_t>(start + mapped - (base + bytes)));
    AdviseHugePages(base, bytes);
    return regions_.emplace(base, Region{base, bytes}).first->second;
  }

  Region& RegionOf(char* block) { return std::prev(regions_.upper_bound(block))->second; }

  // A region without blocks in use: the one being carved starts over, any other goes back.
  void Forget(Region& region) {
    for (auto it = released_.begin(); it != released_.end();) {
      if (it->second >= region.base && it->second < region.base + region.bytes)
        it = released_.erase(it);
      else
        ++it;
    }
    if (&region == current_) {
      region.carved = 0;
      return;
    }
    munmap(region.base, region.bytes);
    regions_.erase(region.base);
  }

  std::mutex mutex_;
  std::map<char*, Region> regions_;  // by base address
  Region* current_ = nullptr;
  std::unordered_map<char*, std::size_t> blocks_;  // in use, with their sizes
  std::multimap<std::size_t, char*> released_;     // by size
};

// Never destroyed: buffers may be released while the process exits.
Regions& TheRegions() {
  static Regions* regions = new Regions();
  return *regions;
}

}  // namespace

void* TakeLarge(std::size_t bytes) {
  if (bytes < kGranule) {
    void* data = std::malloc(bytes == 0 ? 1 : bytes);
    if (data == nullptr)
      throw std::bad_alloc();
    return data;
  }
  return TheRegions().Take(bytes);
}

void ReleaseLarge(void* data) noexcept {
  if (data != nullptr && !TheRegions().Release(data))
    std::free(data);
}

std::shared_ptr<std::uint16_t[]> NewSampleBlock(std::size_t count) {
  return std::shared_ptr<std::uint16_t[]>(
      static_cast<std::uint16_t*>(TakeLarge(count * sizeof(std::uint16_t))),
      [](std::uint16_t* block) { ReleaseLarge(block); });
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    ReleaseLarge(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void LargeBuffer::Reserve(std::size_t bytes) {
  if (bytes <= capacity_)
    return;
  char* grown = static_cast<char*>(TakeLarge(bytes));
  if (size_ > 0)
    std::memcpy(grown, data_, size_);
  ReleaseLarge(data_);
  data_ = grown;
  capacity_ = bytes;
}

void LargeBuffer::Append(const char* bytes, std::size_t count) {
  if (size_ + count > capacity_)
    Reserve(std::max(size_ + count, 2 * capacity_));
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

}  // namespace tolmera::kd::dm_client::internal
