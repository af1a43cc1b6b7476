// SPDX-License-Identifier: Apache-2.0
// The one error type of the export library.
#ifndef KD_DM_EXPORT_EXPORT_ERROR_H_
#define KD_DM_EXPORT_EXPORT_ERROR_H_

#include <kd_dm_export/api.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tolmera::kd::dm_export {

// What went wrong, and with which file or directory. what() says it in words, e.g.
// "cannot write files into '/data/odim': it does not exist".
class KD_DM_EXPORT_API ExportError : public std::runtime_error {
 public:
  enum class Kind {
    kInvalidArgument,      // options out of range, a path without a file name
    kUnwritableDirectory,  // CheckDirectory: missing, not a directory, or no file can be made in it
    kUnsupportedSweep,     // the record cannot be written in the format (see writers.h)
    kWriteFailed,          // creating, writing, flushing or renaming the file failed
  };

  ExportError(Kind kind, const std::string& message, std::filesystem::path path);

  Kind kind() const noexcept { return kind_; }
  // The file or directory concerned.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
};

}  // namespace tolmera::kd::dm_export

#endif  // KD_DM_EXPORT_EXPORT_ERROR_H_
