// SPDX-License-Identifier: Apache-2.0
#include "moment_store.h"

#include "data_directory.h"
#include "encoding.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace tolmera::kd::dm_emulator {

WorldMoments::WorldMoments(const World& world, std::size_t cached_volumes)
    : world_(world), capacity_(cached_volumes) {}

std::shared_ptr<const std::string> WorldMoments::Find(const Catalogue::Volume& volume,
                                                      const std::string& sweep, Moment moment) {
  const Volume* source = world_.FindVolume(volume.uuid);
  if (source == nullptr || source->sweep_id != sweep)
    return nullptr;
  const auto slot = static_cast<std::size_t>(moment);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = cache_.find(volume.uuid);
    if (found != cache_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second.second);
      return found->second.first[slot];
    }
  }
  // Computed outside the lock, so that other volumes are served meanwhile; two threads that
  // ask for the same new volume both compute it, and the first to finish is kept.
  const SweepSamples samples = world_.Samples(*source);
  const Scan& scan = world_.scans()[source->scan];
  Replies replies;
  for (const Moment m : {Moment::kV, Moment::kDsme, Moment::kSnr}) {
    replies[static_cast<std::size_t>(m)] =
        std::make_shared<const std::string>(EncodeMoment(scan, *source, samples, m));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = cache_.find(volume.uuid);
  if (found != cache_.end())
    return found->second.first[slot];
  if (capacity_ == 0)
    return replies[slot];
  if (cache_.size() >= capacity_) {
    cache_.erase(recent_.back());
    recent_.pop_back();
  }
  recent_.push_front(volume.uuid);
  cache_.emplace(volume.uuid, std::make_pair(replies, recent_.begin()));
  return replies[slot];
}

DirectoryMoments::DirectoryMoments(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::shared_ptr<const std::string> DirectoryMoments::Find(const Catalogue::Volume& volume,
                                                          const std::string& sweep, Moment moment) {
  const auto path = MomentPath(dir_, volume.uuid, sweep, moment);
  if (!path)
    return nullptr;
  std::ifstream in(*path, std::ios::binary);
  if (!in)
    return nullptr;
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
}

}  // namespace tolmera::kd::dm_emulator
