// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_export/atomic_write.h>
#include <kd_dm_export/export_error.h>
#include <kd_dm_export/writers.h>

#include "cfradial_file.h"
#include "file_system.h"
#include "odim_file.h"
#include "radar_metadata.h"
#include "times.h"

#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tolmera::kd::dm_export {
namespace {

using dm_client::Field;
using dm_client::SweepMode;
using dm_client::SweepRecord;

constexpr int kFastestLevel = 1;
constexpr int kSmallestLevel = 9;
// ODIM_H5 keeps a value per ray in attributes, which HDF5's file format holds to 64 KiB each.
constexpr std::size_t kMostOdimRays = 8000;

// Letters, digits, '.', '_', '+' and '-' stay; anything else, and a leading '.', becomes '-'.
std::string FileNamePart(const std::string& name) {
  std::string part = name;
  for (char& c : part) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '+' || c == '-';
    if (!kept)
      c = '-';
  }
  if (!part.empty() && part[0] == '.')
    part[0] = '-';
  return part;
}

void CheckOptions(const WriteOptions& options, const std::filesystem::path& path) {
  if (options.deflate_level < kFastestLevel || options.deflate_level > kSmallestLevel) {
    throw ExportError(
        ExportError::Kind::kInvalidArgument,
        "the deflate level must be 1 to 9, not " + std::to_string(options.deflate_level), path);
  }
  if (options.threads < 0) {
    throw ExportError(ExportError::Kind::kInvalidArgument,
                      "the number of threads must be 0 (one per processor) or more, not " +
                          std::to_string(options.threads),
                      path);
  }
}

void CheckSweep(const SweepRecord& sweep, Format format, const std::filesystem::path& path) {
  const std::string cannot = "cannot write volume " + sweep.volume().id + " as " +
                             FormatName(format) + " to '" + path.string() + "': ";
  if (sweep.rays() == 0 || sweep.bins() == 0) {
    throw ExportError(ExportError::Kind::kUnsupportedSweep,
                      cannot + "its sweep has " + std::to_string(sweep.rays()) + " rays of " +
                          std::to_string(sweep.bins()) + " bins",
                      path);
  }
  const SweepMode mode = sweep.scan().mode;
  if (mode != SweepMode::kPpi && mode != SweepMode::kRhi) {
    throw ExportError(ExportError::Kind::kUnsupportedSweep,
                      cannot + "scan '" + sweep.scan().name + "' sweeps in " +
                          dm_client::SweepModeName(mode) +
                          " mode; only PPI and RHI sweeps are written",
                      path);
  }
  if (format == Format::kOdim && sweep.rays() > kMostOdimRays) {
    throw ExportError(ExportError::Kind::kUnsupportedSweep,
                      cannot + "its sweep has " + std::to_string(sweep.rays()) +
                          " rays; an ODIM_H5 file holds up to " + std::to_string(kMostOdimRays),
                      path);
  }
}

std::filesystem::path OrCurrent(const std::filesystem::path& directory) {
  return directory.empty() ? std::filesystem::path(".") : directory;
}

// The file is made in memory, so that the HDF5 and NetCDF libraries never meet a failing
// disk, and only then written out (Store).
std::vector<unsigned char> Image(const SweepRecord& sweep, Format format,
                                 const std::filesystem::path& path,
                                 const dm_client::SiteInformation* information,
                                 const WriteOptions& options) {
  CheckOptions(options, path);
  CheckSweep(sweep, format, path);
  return format == Format::kOdim
             ? internal::OdimFile(sweep, information, options, path).Image()
             : internal::CfRadialFile(sweep, information, options, path).Image();
}

void Store(const std::filesystem::path& path, const std::vector<unsigned char>& image) {
  WriteAtomically(path, [&](const std::filesystem::path& temporary) {
    if (const int error = internal::WriteBytes(temporary, image.data(), image.size())) {
      throw ExportError(ExportError::Kind::kWriteFailed,
                        "cannot write '" + path.string() + "': " + internal::ErrorText(error),
                        path);
    }
  });
}

}  // namespace

const char* FormatName(Format format) {
  return format == Format::kOdim ? "ODIM_H5" : "CfRadial";
}

const char* FileExtension(Format format) {
  return format == Format::kOdim ? ".h5" : ".nc";
}

const char* FieldName(Format format, Field field) {
  const bool odim = format == Format::kOdim;
  switch (field) {
    case Field::kV:
      return odim ? "VRADH" : "VEL";
    case Field::kDsme:
      return "DSME";
    case Field::kSnr:
      return odim ? "SNRH" : "SNR";
  }
  return "";
}

std::string FileName(const SweepRecord& sweep, Format format) {
  return FileNamePart(sweep.site().name) + "_" + FileNamePart(sweep.scan().name) + "_" +
         internal::CompactInstant(sweep.volume().started) + FileExtension(format);
}

void CheckDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path checked = OrCurrent(directory);
  const std::string cannot = "cannot write files into '" + checked.string() + "': ";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(checked, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw ExportError(ExportError::Kind::kUnwritableDirectory, cannot + "it does not exist",
                      checked);
  }
  if (error) {
    throw ExportError(ExportError::Kind::kUnwritableDirectory, cannot + error.message(), checked);
  }
  if (status.type() != std::filesystem::file_type::directory) {
    throw ExportError(ExportError::Kind::kUnwritableDirectory, cannot + "it is not a directory",
                      checked);
  }
  std::filesystem::path probe;
  if (const int failure = internal::CreateUniqueFile(checked, ".kd_dm_export-", ".probe", probe)) {
    throw ExportError(
        ExportError::Kind::kUnwritableDirectory,
        cannot + "no file can be created in it (" + internal::ErrorText(failure) + ")", checked);
  }
  ::unlink(probe.c_str());
}

void WriteFile(const SweepRecord& sweep, Format format, const std::filesystem::path& path,
               const dm_client::SiteInformation* information, const WriteOptions& options) {
  Store(path, Image(sweep, format, path, information, options));
}

DirectoryWriter::DirectoryWriter(Format format, std::filesystem::path directory,
                                 const WriteOptions& options)
    : format_(format), directory_(OrCurrent(directory)), options_(options) {
  CheckOptions(options_, directory_);
}

DirectoryWriter::~DirectoryWriter() {
  if (pending_.valid())
    pending_.wait();
}

std::filesystem::path DirectoryWriter::Write(const SweepRecord& sweep,
                                             const dm_client::SiteInformation* information) {
  std::filesystem::path path = directory_ / FileName(sweep, format_);
  auto image = std::make_shared<const std::vector<unsigned char>>(
      Image(sweep, format_, path, information, options_));
  Finish();
  pending_ = std::async(std::launch::async, [path, image] { Store(path, *image); });
  return path;
}

void DirectoryWriter::Finish() {
  if (pending_.valid())
    pending_.get();
}

std::filesystem::path WriteToDirectory(const SweepRecord& sweep, Format format,
                                       const std::filesystem::path& directory,
                                       const dm_client::SiteInformation* information,
                                       const WriteOptions& options) {
  std::filesystem::path path = OrCurrent(directory) / FileName(sweep, format);
  WriteFile(sweep, format, path, information, options);
  return path;
}

std::vector<UnfilledAttribute> UnfilledAttributes(const SweepRecord& sweep, Format format,
                                                  const dm_client::SiteInformation* information) {
  if (format != Format::kOdim)
    return {};
  return internal::Unfilled(information, internal::OdimHow(sweep, information));
}

std::vector<UnfilledAttribute> UnfilledAttributes(Format format,
                                                  const dm_client::SiteInformation* information) {
  if (format != Format::kOdim)
    return {};
  return internal::Unfilled(information, internal::OdimSiteHow(information));
}

std::string SkippedVolumeLine(const dm_client::Fetched<SweepRecord>& fetched) {
  return "skipping volume " + fetched.volume.id + " acquired " +
         dm_client::FormatTime(fetched.volume.started) + ": " +
         (fetched.error ? fetched.error->what() : "no error");
}

}  // namespace tolmera::kd::dm_export
