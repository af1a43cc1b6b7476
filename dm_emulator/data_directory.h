// SPDX-License-Identifier: Apache-2.0
// A recorded DM on disk, which the emulator serves with --data and writes with --export:
//   DIR/sources.json                the source list, as /lpn/api/v1/sources answers it
//   DIR/volume-configurations.json  the array of every volume configuration
//   DIR/volumes.json                the array of every volume, as /zenda-dm/api/v2/volumes/ answers
//                                   it
//   DIR/volumes.journal             optional: more entries of volumes, one JSON object a line,
//                                   as a download that has not finished (or was killed) lists
//                                   them; a last line without its newline is ignored
//   DIR/moments/<volume uuid>/<sweep id>/<V|DSME|SNR>.pb   one serialized Sweep per moment
#ifndef KD_DM_EMULATOR_DATA_DIRECTORY_H_
#define KD_DM_EMULATOR_DATA_DIRECTORY_H_

#include "catalogue.h"
#include "world.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolmera::kd::dm_emulator {

// Reads the three documents, and the journal's entries after volumes.json's. Throws
// std::runtime_error naming the file that is missing or malformed.
Catalogue LoadCatalogue(const std::filesystem::path& dir);

// Where a moment lies; nothing for ids that are not plain file names.
std::optional<std::filesystem::path> MomentPath(const std::filesystem::path& dir,
                                                const std::string& volume, const std::string& sweep,
                                                Moment moment);

// Writes every source and configuration of the world, and the volumes whose acquisition
// started in [from, to) with their moments. Returns how many volumes it wrote; throws
// std::runtime_error when a file cannot be written.
std::size_t ExportWorld(const World& world, const std::filesystem::path& dir, std::int64_t from,
                        std::int64_t to);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_DATA_DIRECTORY_H_
