// SPDX-License-Identifier: Apache-2.0
#include "failures.h"
#include "volume_outputs.h"

#include <kd_dm_export/kd_dm_export.h>

#include <filesystem>
#include <system_error>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;
namespace dm_export = tolmera::kd::dm_export;

dm_export::Format ExportFormat(FileFormat format) {
  return format == FileFormat::kOdim ? dm_export::Format::kOdim : dm_export::Format::kCfRadial;
}

// One file per volume. Each is complete when written (the export library writes under a
// temporary name and renames), so there is nothing left to commit: an interrupted fetch keeps
// the volumes written before it.
class StandardFilesOutput final : public VolumeOutput {
 public:
  StandardFilesOutput(FileFormat format, std::filesystem::path directory)
      : format_(ExportFormat(format)), directory_(std::move(directory)) {
    std::error_code error;
    if (std::filesystem::exists(directory_, error) &&
        !std::filesystem::is_directory(directory_, error)) {
      throw UsageError(directory_.string() + " is not a directory");
    }
    std::filesystem::create_directories(directory_, error);
    if (error)
      throw Failure("cannot create " + directory_.string() + ": " + error.message());
    try {
      dm_export::CheckDirectory(directory_);
    } catch (const dm_export::ExportError& e) {
      throw Failure(e.what());
    }
  }

  void Add(const dm::SweepRecord& sweep) override {
    try {
      dm_export::WriteToDirectory(sweep, format_, directory_);
    } catch (const dm_export::ExportError& e) {
      throw Failure(e.what());
    }
    ++written_;
  }

  void Commit() override {}

  std::string Written() const override {
    return std::to_string(written_) + " " + dm_export::FormatName(format_) +
           (written_ == 1 ? " file" : " files") + " into " + directory_.string();
  }

 private:
  dm_export::Format format_;
  std::filesystem::path directory_;
  std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<VolumeOutput> StandardFiles(FileFormat format, const std::string& directory) {
  return std::make_unique<StandardFilesOutput>(format, directory);
}

}  // namespace kd_dm_tool
