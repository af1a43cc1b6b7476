// SPDX-License-Identifier: Apache-2.0
// Where the emulator's moment replies come from: computed from the synthetic world on first
// request, or read from a recorded data directory.
#ifndef KD_DM_EMULATOR_MOMENT_STORE_H_
#define KD_DM_EMULATOR_MOMENT_STORE_H_

#include "catalogue.h"
#include "world.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolmera::kd::dm_emulator {

class MomentStore {
 public:
  virtual ~MomentStore() = default;
  // The serialized Sweep of one moment of one of the volume's sweeps, or nullptr when the
  // store has none. Called from several server threads at once.
  virtual std::shared_ptr<const std::string> Find(const Catalogue::Volume& volume,
                                                  const std::string& sweep, Moment moment) = 0;
};

class WorldMoments : public MomentStore {
 public:
  // Keeps the replies of the `cached_volumes` volumes asked for last: a client asks for the
  // three moments of a sweep one after the other, and benchmarks ask for the same ones again.
  WorldMoments(const World& world, std::size_t cached_volumes);

  std::shared_ptr<const std::string> Find(const Catalogue::Volume& volume, const std::string& sweep,
                                          Moment moment) override;

 private:
  using Replies = std::array<std::shared_ptr<const std::string>, 3>;

  const World& world_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::string> recent_;  // volume uuids, most recent first
  std::unordered_map<std::string, std::pair<Replies, std::list<std::string>::iterator>> cache_;
};

class DirectoryMoments : public MomentStore {
 public:
  explicit DirectoryMoments(std::filesystem::path dir);

  std::shared_ptr<const std::string> Find(const Catalogue::Volume& volume, const std::string& sweep,
                                          Moment moment) override;

 private:
  std::filesystem::path dir_;
};

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_MOMENT_STORE_H_
