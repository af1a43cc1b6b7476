// SPDX-License-Identifier: Apache-2.0
#include "catalogue.h"

#include "time_text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolmera::kd::dm_emulator {
namespace {

using nlohmann::json;

[[noreturn]] void Malformed(const std::string& document, std::size_t element,
                            const std::string& what) {
  throw std::runtime_error(document + ": element " + std::to_string(element) + ": " + what);
}

const std::string& Text(const json& object, const char* key, const std::string& document,
                        std::size_t element) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    Malformed(document, element, std::string("\"") + key + "\" is not a string");
  return found->get_ref<const std::string&>();
}

void RequireArray(const json& document, const std::string& name) {
  if (!document.is_array())
    throw std::runtime_error(name + ": not a JSON array");
  for (std::size_t i = 0; i < document.size(); ++i) {
    if (!document[i].is_object())
      Malformed(name, i, "not an object");
  }
}

}  // namespace

Catalogue::Catalogue(json sources, json configurations, json volumes)
    : sources_(std::move(sources)),
      configurations_(std::move(configurations)),
      volumes_(std::move(volumes)) {
  if (!sources_.is_object() || !sources_.contains("sources") || !sources_["sources"].is_array())
    throw std::runtime_error("sources: not an object with a \"sources\" array");

  RequireArray(configurations_, "volume configurations");
  for (std::size_t i = 0; i < configurations_.size(); ++i) {
    const json& configuration = configurations_[i];
    Text(configuration, "sourceId", "volume configurations", i);
    Text(configuration, "name", "volume configurations", i);
    configuration_index_.emplace(Text(configuration, "uuid", "volume configurations", i), i);
  }

  RequireArray(volumes_, "volumes");
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    const json& volume = volumes_[i];
    Volume entry;
    entry.uuid = Text(volume, "uuid", "volumes", i);
    entry.configuration = Text(volume, "volumeConfigurationId", "volumes", i);
    entry.started_text = Text(volume, "acquisitionStarted", "volumes", i);
    const auto started = ParseZulu(entry.started_text);
    if (!started)
      Malformed("volumes", i, "\"acquisitionStarted\" is not a time such as 2024-06-01T10:00:00Z");
    entry.started = *started;
    const auto sweeps = volume.find("sweeps");
    if (sweeps == volume.end() || !sweeps->is_object())
      Malformed("volumes", i, "\"sweeps\" is not an object");
    for (const auto& group : *sweeps) {
      for (const auto& sweep : group) {
        if (sweep.is_string())
          entry.sweeps.push_back(sweep.get<std::string>());
      }
    }
    volume_entries_.push_back(std::move(entry));
  }
  std::stable_sort(volume_entries_.begin(), volume_entries_.end(),
                   [](const Volume& a, const Volume& b) { return a.started < b.started; });
  for (std::size_t i = 0; i < volume_entries_.size(); ++i)
    volume_index_.emplace(volume_entries_[i].uuid, i);

  // Both are asked for whole, by every client query; the volume list is the largest reply.
  sources_body_ = sources_.dump();
  volumes_body_ = volumes_.dump();
}

std::optional<std::string> Catalogue::ConfigurationBody(std::string_view uuid) const {
  const auto found = configuration_index_.find(std::string(uuid));
  if (found == configuration_index_.end())
    return std::nullopt;
  return configurations_[found->second].dump();
}

bool Catalogue::HasConfiguration(std::string_view uuid) const {
  return configuration_index_.count(std::string(uuid)) != 0;
}

std::string Catalogue::ConfigurationsBody(const std::optional<std::string>& source_id,
                                          const std::optional<std::string>& name) const {
  json matches = json::array();
  for (const json& configuration : configurations_) {
    if ((!source_id || configuration["sourceId"] == *source_id) &&
        (!name || configuration["name"] == *name)) {
      matches.push_back(configuration);
    }
  }
  return matches.dump();
}

std::string Catalogue::TimesBody(std::string_view configuration,
                                 const std::optional<std::string>& source_id, std::int64_t start,
                                 std::int64_t end) const {
  json times = json::array();
  const auto found = configuration_index_.find(std::string(configuration));
  if (found == configuration_index_.end() ||
      (source_id && configurations_[found->second]["sourceId"] != *source_id)) {
    return times.dump();
  }
  const auto first = std::lower_bound(
      volume_entries_.begin(), volume_entries_.end(), start,
      [](const Volume& volume, std::int64_t time) { return volume.started < time; });
  for (auto it = first; it != volume_entries_.end() && it->started < end; ++it) {
    if (it->configuration == configuration) {
      times.push_back({{"uuid", it->uuid}, {"acquisitionStarted", it->started_text}});
    }
  }
  return times.dump();
}

const Catalogue::Volume* Catalogue::FindVolume(std::string_view uuid) const {
  const auto found = volume_index_.find(std::string(uuid));
  return found == volume_index_.end() ? nullptr : &volume_entries_[found->second];
}

}  // namespace tolmera::kd::dm_emulator
