// SPDX-License-Identifier: Apache-2.0
// The JSON the DM lists its records in: a source, a volume configuration, an acquired volume.
#ifndef KD_DM_EMULATOR_DOCUMENTS_H_
#define KD_DM_EMULATOR_DOCUMENTS_H_

#include "world.h"

#include <nlohmann/json.hpp>

namespace tolmera::kd::dm_emulator {

// An element of /lpn/api/v1/sources's "sources".
nlohmann::json SourceJson(const Site& site);

// A volume configuration of one sweep, the programme `scan` of `site`.
nlohmann::json ConfigurationJson(const Scan& scan, const Site& site);

// An element of /zenda-dm/api/v2/volumes/'s array: an acquisition of `scan`.
nlohmann::json VolumeJson(const Volume& volume, const Scan& scan);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_DOCUMENTS_H_
