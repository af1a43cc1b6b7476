// SPDX-License-Identifier: Apache-2.0
// The standard files' module (kd-dm-files.so): ODIM_H5 and CfRadial outputs of kd-dm fetch,
// written with the export library.
#include "failures.h"
#include "volume_outputs.h"

#include <kd_dm_export/kd_dm_export.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;
namespace dm_export = tolmera::kd::dm_export;

dm_export::Format ExportFormat(FileFormat format) {
  return format == FileFormat::kOdim ? dm_export::Format::kOdim : dm_export::Format::kCfRadial;
}

// "the ODIM_H5 files <verb> mandatory how/beamwH (beam_width_h in the site information file),
// ...: supply them with --site-info FILE (docs/site-information.md)"
std::string LackingText(dm_export::Format format, const char* verb,
                        const std::vector<dm_export::UnfilledAttribute>& unfilled) {
  std::string text =
      std::string("the ") + dm_export::FormatName(format) + " files " + verb + " mandatory ";
  for (std::size_t i = 0; i < unfilled.size(); ++i)
    text += (i == 0 ? "" : ", ") + unfilled[i].name + " (" + unfilled[i].supply + ")";
  return text + ": supply them with --site-info FILE (docs/site-information.md)";
}

// One file per volume, made while the previous one is flushed (DirectoryWriter). Each is
// complete once written (the export library writes under a temporary name and renames), so an
// interrupted fetch keeps the volumes written before it.
class StandardFilesOutput final : public VolumeOutput {
 public:
  StandardFilesOutput(FileFormat format, std::filesystem::path directory,
                      const dm::SiteInformationFile* sites)
      : format_(ExportFormat(format)), directory_(std::move(directory)), sites_(sites) {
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
      writer_.emplace(format_, directory_);
    } catch (const dm_export::ExportError& e) {
      throw Failure(e.what());
    }
  }

  void Add(const dm::SweepRecord& sweep) override {
    const dm::SiteInformation* information =
        sites_ != nullptr ? sites_->Find(sweep.site()) : nullptr;
    try {
      writer_->Write(sweep, information);
    } catch (const dm_export::ExportError& e) {
      throw Failure(e.what());
    }
    ++written_;
    for (dm_export::UnfilledAttribute& attribute :
         dm_export::UnfilledAttributes(sweep, format_, information)) {
      const auto same = [&](const dm_export::UnfilledAttribute& known) {
        return known.name == attribute.name;
      };
      if (std::find_if(unfilled_.begin(), unfilled_.end(), same) == unfilled_.end())
        unfilled_.push_back(std::move(attribute));
    }
  }

  void Commit() override {
    try {
      writer_->Finish();
    } catch (const dm_export::ExportError& e) {
      throw Failure(e.what());
    }
  }

  std::string Written() const override {
    return std::to_string(written_) + " " + dm_export::FormatName(format_) +
           (written_ == 1 ? " file" : " files") + " into " + directory_.string();
  }

  std::string Notice() const override {
    return unfilled_.empty() ? std::string() : LackingText(format_, "lack", unfilled_);
  }

 private:
  dm_export::Format format_;
  std::filesystem::path directory_;
  const dm::SiteInformationFile* sites_;
  std::optional<dm_export::DirectoryWriter> writer_;
  std::size_t written_ = 0;
  // Across the files written, each attribute once, in the order first met.
  std::vector<dm_export::UnfilledAttribute> unfilled_;
};

std::unique_ptr<VolumeOutput> OpenStandardFiles(FileFormat format, const std::string& directory,
                                                const dm::SiteInformationFile* sites) {
  return std::make_unique<StandardFilesOutput>(format, directory, sites);
}

void RefuseLacking(FileFormat format, const dm::SiteInformation* information) {
  const dm_export::Format export_format = ExportFormat(format);
  const std::vector<dm_export::UnfilledAttribute> unfilled =
      dm_export::UnfilledAttributes(export_format, information);
  if (!unfilled.empty())
    throw UsageError("--strict: " + LackingText(export_format, "would lack", unfilled));
}

}  // namespace
}  // namespace kd_dm_tool

// A C symbol, named as kd-dm looks it up (kStandardFilesSymbol).
extern "C" __attribute__((visibility("default")))
const kd_dm_tool::StandardFilesModule kd_dm_standard_files{kd_dm_tool::OpenStandardFiles,
                                                           kd_dm_tool::RefuseLacking};
