// SPDX-License-Identifier: Apache-2.0
// Files that appear complete or not at all.
#ifndef KD_DM_EXPORT_ATOMIC_WRITE_H_
#define KD_DM_EXPORT_ATOMIC_WRITE_H_

#include <kd_dm_export/api.h>

#include <filesystem>
#include <functional>

namespace tolmera::kd::dm_export {

// Writes the file `path` so that the name only ever stands for a complete file: `write` fills
// a new temporary file beside it (same directory, named ".<file name>.<random>.part"), which is
// then flushed to disk and renamed to `path`, replacing what was there (the rename reaches the
// disk with the file system's next commit). When `write` raises, or flushing or renaming
// fails, the temporary file is removed and `path` is left as it was. A process killed, or a
// machine stopped, meanwhile leaves at most the temporary file, never a part of `path`.
//
// `write` receives the temporary path and may open it by name (it exists, empty). Raises
// ExportError (kWriteFailed, or kInvalidArgument when `path` has no file name) for the
// temporary file, the flush and the rename; passes on what `write` raises.
KD_DM_EXPORT_API void WriteAtomically(
    const std::filesystem::path& path,
    const std::function<void(const std::filesystem::path& temporary)>& write);

}  // namespace tolmera::kd::dm_export

#endif  // KD_DM_EXPORT_ATOMIC_WRITE_H_
