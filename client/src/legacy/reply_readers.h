// SPDX-License-Identifier: Apache-2.0
// Readers of the DM's replies: body in, records written to the caller's objects as they
// are read, the JSON library's errors and the queries' own failures out. The queries call
// them after their GET; tests and fuzzers call them without HTTP.
#ifndef KD_DM_CLIENT_LEGACY_REPLY_READERS_H_
#define KD_DM_CLIENT_LEGACY_REPLY_READERS_H_

#include <kd_dm_client/kd_dm_source.h>
#include <kd_dm_client/kd_dm_volume_config.h>
#include <kd_dm_client/kd_dm_volume_data.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tolmera::kd::dm_client::internal {

// The sources document: appends one Source per entry of "sources".
void ReadSources(const std::string& body, std::vector<Source>& sources);

// One volume configuration object. Raises std::logic_error "DM_EMPTY_VOL_CONF",
// "DM_VOLUME_CONFIG_ID_NOT_FOUND" or "DM_SWEEP_CONF_NOT_FOUND"; writes name, source id and
// uuid, then the sweep configuration, each as soon as it has been read.
void ReadVolumeConfig(const std::string& body, VolumeConfig& config);

// An array of volume configuration objects, appended in order. Raises std::logic_error
// "DM_NO_VOLUME_CONFIG" or "DM_SWEEP_CONF_NOT_FOUND".
void ReadVolumeConfigs(const std::string& body, std::vector<VolumeConfig>& configs);

// The times document: inserts the "uuid" of every element.
void ReadVolumeTimes(const std::string& body, std::set<std::string>& volume_ids);

// Fills the sweep data of a volume record whose identity and configuration are set.
using MomentFetcher = std::function<void(VolumeData&)>;

// The volume list: for every element whose "uuid" is in `volume_ids`, builds a record under
// `config`, has `fetch_moments` fill its sweep data, and appends it.
void ReadVolumeList(const std::string& body, const std::set<std::string>& volume_ids,
                    const VolumeConfig& config, const MomentFetcher& fetch_moments,
                    std::vector<VolumeData>& volumes);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_LEGACY_REPLY_READERS_H_
