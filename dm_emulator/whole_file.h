// SPDX-License-Identifier: Apache-2.0
// Writing a file so that no reader, and no failure, ever leaves part of it.
#ifndef KD_DM_EMULATOR_WHOLE_FILE_H_
#define KD_DM_EMULATOR_WHOLE_FILE_H_

#include <filesystem>
#include <string_view>

namespace tolmera::kd::dm_emulator {

// Writes `bytes` to `file` under a temporary name beside it and renames that over `file` once
// complete: a reader finds the old file or the new one, never part of one, and a failed write
// leaves `file` as it was and no temporary file behind. The new file's mode is 0666 less the
// umask. Throws std::runtime_error naming the file and the reason.
void WriteWholeFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_WHOLE_FILE_H_
