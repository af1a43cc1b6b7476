// SPDX-License-Identifier: Apache-2.0
// The few file system calls of the library, with the system's reasons for their failures.
#ifndef KD_DM_EXPORT_SRC_FILE_SYSTEM_H_
#define KD_DM_EXPORT_SRC_FILE_SYSTEM_H_

#include <cstddef>
#include <filesystem>
#include <string>

namespace tolmera::kd::dm_export::internal {

// Creates a new empty file "<prefix><random><suffix>" in `directory`, with the mode a new file
// gets (0666 less the umask), and stores its path in `created`. Returns 0, or the errno of the
// failure.
int CreateUniqueFile(const std::filesystem::path& directory, const std::string& prefix,
                     const std::string& suffix, std::filesystem::path& created);

// Replaces the content of the existing file `file` with `size` bytes. Returns 0, or the errno
// of the failure.
int WriteBytes(const std::filesystem::path& file, const void* data, std::size_t size);

// Flushes what was written to the file or directory to the disk. Returns 0, or the errno of
// the failure.
int FlushToDisk(const std::filesystem::path& path, int open_flags);

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_FILE_SYSTEM_H_
