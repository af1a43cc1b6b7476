// SPDX-License-Identifier: Apache-2.0
// The volume list read through the JSON library's whole document: the plainest form of what
// the volume query reads of its reply, against which the library's streaming reader is checked.
#ifndef KD_DM_TESTS_SUPPORT_VOLUME_LIST_ORACLE_H_
#define KD_DM_TESTS_SUPPORT_VOLUME_LIST_ORACLE_H_

#include "legacy/reply_readers.h"
#include "internal/volume_list_reader.h"

#include <kd_dm_client/kd_dm_client.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kd_test {

// What reading a list gives: the records fetched, in order, and whether it raised after them.
struct ListOutcome {
  using Record = std::tuple<std::string, std::uint64_t, std::uint64_t, std::string, std::string>;
  std::vector<Record> records;
  bool raised = false;

  bool operator==(const ListOutcome& other) const {
    return records == other.records && raised == other.raised;
  }
};

inline ListOutcome::Record RecordOf(const VolumeData& volume) {
  return {volume.getVolumeUuid(), volume.getAcquisitionStarted(), volume.getAcquisitionFinished(),
          volume.getVolumeConfigurationId(), volume.getSweepId()};
}

inline ListOutcome ReadThroughDocument(const std::string& body,
                                       const std::set<std::string>& volume_ids) {
  using nlohmann::json;
  using tolmera::kd::dm_client::zulu2epoch;
  ListOutcome outcome;
  try {
    const json document = json::parse(body);
    for (const json& element : document) {
      auto uuid = element.at("uuid").get<std::string>();
      if (volume_ids.count(uuid) == 0)
        continue;
      VolumeData volume;
      volume.setVolumeUuid(uuid);
      volume.setAcquisitionStarted(zulu2epoch(element.at("acquisitionStarted").get<std::string>()));
      volume.setAcquisitionFinished(
          zulu2epoch(element.at("acquisitionFinished").get<std::string>()));
      volume.setVolumeConfigurationId(element.at("volumeConfigurationId").get<std::string>());
      volume.setSweepId(element.at("sweeps").at("0").at("0").get<std::string>());
      outcome.records.push_back(RecordOf(volume));
    }
  } catch (const std::exception&) {
    outcome.raised = true;
  }
  return outcome;
}

inline ListOutcome ReadThroughLibrary(const std::string& body,
                                      const std::set<std::string>& volume_ids) {
  ListOutcome outcome;
  std::vector<VolumeData> volumes;
  try {
    tolmera::kd::dm_client::internal::ReadVolumeList(
        body, volume_ids, VolumeConfig(), [](VolumeData&) {}, volumes);
  } catch (const std::exception&) {
    outcome.raised = true;
  }
  for (const VolumeData& volume : volumes)
    outcome.records.push_back(RecordOf(volume));
  return outcome;
}

// Every element of a list as the reader gives them when every volume is wanted, read through
// the whole document: the marks of unreadable elements included. Raises for a body that is not
// one JSON document.
inline std::vector<tolmera::kd::dm_client::internal::ListedVolume> ListedThroughDocument(
    const std::string& body) {
  using nlohmann::json;
  std::vector<tolmera::kd::dm_client::internal::ListedVolume> listed;
  const json document = json::parse(body);
  for (const json& element : document) {
    tolmera::kd::dm_client::internal::ListedVolume volume;
    try {
      volume.uuid = element.at("uuid").get<std::string>();
    } catch (const std::exception&) {
      listed.push_back({});
      continue;
    }
    try {
      volume.started = element.at("acquisitionStarted").get<std::string>();
      volume.finished = element.at("acquisitionFinished").get<std::string>();
      volume.configuration_id = element.at("volumeConfigurationId").get<std::string>();
      volume.sweep_id = element.at("sweeps").at("0").at("0").get<std::string>();
      volume.readable = true;
    } catch (const std::exception&) {
      volume = {};
    }
    listed.push_back(volume);
  }
  return listed;
}

inline bool SameListing(const std::vector<tolmera::kd::dm_client::internal::ListedVolume>& a,
                        const std::vector<tolmera::kd::dm_client::internal::ListedVolume>& b) {
  const auto fields = [](const tolmera::kd::dm_client::internal::ListedVolume& v) {
    return std::tie(v.readable, v.uuid, v.started, v.finished, v.configuration_id, v.sweep_id);
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const auto& x, const auto& y) { return fields(x) == fields(y); });
}

}  // namespace kd_test

#endif  // KD_DM_TESTS_SUPPORT_VOLUME_LIST_ORACLE_H_
