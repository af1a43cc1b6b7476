// SPDX-License-Identifier: Apache-2.0
// What the DM knows besides moment data: its sources, volume configurations and volumes, kept
// as the JSON documents it serves, with the indexes that its queries filter by.
#ifndef KD_DM_EMULATOR_CATALOGUE_H_
#define KD_DM_EMULATOR_CATALOGUE_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolmera::kd::dm_emulator {

class Catalogue {
 public:
  struct Volume {
    std::string uuid;
    std::string configuration;
    std::int64_t started;  // nanoseconds since the epoch
    std::string started_text;
    std::vector<std::string> sweeps;
  };

  // Takes {"sources": [...]}, an array of volume configurations and an array of volumes.
  // Throws std::runtime_error naming the first element the queries could not work with.
  Catalogue(nlohmann::json sources, nlohmann::json configurations, nlohmann::json volumes);

  const nlohmann::json& sources() const { return sources_; }
  const nlohmann::json& configurations() const { return configurations_; }
  const nlohmann::json& volumes() const { return volumes_; }

  const std::string& SourcesBody() const { return sources_body_; }
  const std::string& VolumesBody() const { return volumes_body_; }

  // The configuration's document, or nothing for an unknown uuid.
  std::optional<std::string> ConfigurationBody(std::string_view uuid) const;
  bool HasConfiguration(std::string_view uuid) const;

  // The configurations that match every filter given, in catalogue order.
  std::string ConfigurationsBody(const std::optional<std::string>& source_id,
                                 const std::optional<std::string>& name) const;

  // [{"uuid": ..., "acquisitionStarted": ...}] of the configuration's volumes whose acquisition
  // started in [start, end), in order of start; none when the source filter names another
  // source than the configuration's.
  std::string TimesBody(std::string_view configuration, const std::optional<std::string>& source_id,
                        std::int64_t start, std::int64_t end) const;

  const Volume* FindVolume(std::string_view uuid) const;

 private:
  nlohmann::json sources_;
  nlohmann::json configurations_;
  nlohmann::json volumes_;
  std::string sources_body_;
  std::string volumes_body_;
  std::unordered_map<std::string, std::size_t> configuration_index_;
  std::vector<Volume> volume_entries_;  // in order of start
  std::unordered_map<std::string, std::size_t> volume_index_;
};

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_CATALOGUE_H_
