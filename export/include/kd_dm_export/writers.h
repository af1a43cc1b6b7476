// SPDX-License-Identifier: Apache-2.0
// Writes the sweep of a volume as a standard radar file that radar software opens unchanged:
// ODIM_H5 (version 2.4 conventions, HDF5) or CfRadial (version 1.4, NetCDF-4), one file per
// volume.
//
//   dm_export::CheckDirectory(dir);  // before fetching: an unwritable directory fails at once
//   session.Fetch(site, scan, volumes, [&](dm_client::Fetched<dm_client::SweepRecord>& fetched) {
//     if (!fetched.value) {
//       std::cerr << dm_export::SkippedVolumeLine(fetched) << '\n';
//       return true;
//     }
//     dm_export::WriteToDirectory(*fetched.value, dm_export::Format::kOdim, dir);
//     return true;
//   });
//
// Both formats store each field as the DM's 16-bit samples with the linear scaling of
// dm_client::ScalingOf, so every value reads back as the record's own (Values(), ToTable())
// to within 1e-9; bins without a value (V sample 0, for V and DSME) read back as no data. The
// file is written through WriteAtomically: its name only ever stands for a complete file.
//
// A record is written when it has rays and bins and its scan is a PPI or an RHI (and, for
// ODIM_H5, up to 8000 rays: ODIM keeps values per ray in attributes, which HDF5 holds to 64
// KiB each); otherwise the writers raise ExportError kUnsupportedSweep. So they do when a
// field's samples take more than 65534 of the 65536 16-bit values, leaving none free to mark
// bins without a value (the DM's encodings never come near).
//
// Writing is thread-safe: the fields are compressed on the calling thread and workers of its
// own, and the files are made in memory by HDF5 and NetCDF one at a time. A program that calls
// NetCDF itself must not do so while a CfRadial file is made (NetCDF is not thread-safe).
#ifndef KD_DM_EXPORT_WRITERS_H_
#define KD_DM_EXPORT_WRITERS_H_

#include <kd_dm_client/session.h>
#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/api.h>

#include <filesystem>
#include <string>

namespace tolmera::kd::dm_export {

enum class Format {
  kOdim,      // ODIM_H5 2.4: a polar volume (PVOL) of one scan; an RHI as an ELEV object
  kCfRadial,  // CfRadial 1.4 on NetCDF-4: one sweep, rays in the order the DM sent them
};

// "ODIM_H5" or "CfRadial".
KD_DM_EXPORT_API const char* FormatName(Format format);
// ".h5" or ".nc".
KD_DM_EXPORT_API const char* FileExtension(Format format);
// The name the format's file gives the field: ODIM's quantities VRADH, DSME and SNRH,
// CfRadial's variables VEL, DSME and SNR.
KD_DM_EXPORT_API const char* FieldName(Format format, dm_client::Field field);

struct WriteOptions {
  // Deflate compression level, 1 (fastest) to 9 (smallest files).
  int deflate_level = 1;
  // Threads that compress a file's chunks at once, the calling thread included; 0 means one
  // per processor.
  int threads = 0;
};

// The file name of the record's volume in the format: site, scan and acquisition start in
// UTC with its fraction of a second, e.g. "Harrowfield_PPI_0.5_20240601T120003.412Z.h5".
// Characters of the names other than letters, digits, '.', '_', '+' and '-' become '-', as does a
// leading '.', so the name is one path element of a visible file.
KD_DM_EXPORT_API std::string FileName(const dm_client::SweepRecord& sweep, Format format);

// Raises ExportError kUnwritableDirectory unless `directory` exists, is a directory and a
// file can be created in it (one is created and removed). Run it before fetching.
KD_DM_EXPORT_API void CheckDirectory(const std::filesystem::path& directory);

// Writes the record to the file `path`, replacing one that is there. Raises ExportError:
// kInvalidArgument (options), kUnsupportedSweep (see above) before touching the file system,
// kWriteFailed when the file cannot be written; then no file is left at `path` nor beside it.
KD_DM_EXPORT_API void WriteFile(const dm_client::SweepRecord& sweep, Format format,
                                const std::filesystem::path& path,
                                const WriteOptions& options = {});

// WriteFile to `directory` / FileName(sweep, format); returns that path.
KD_DM_EXPORT_API std::filesystem::path WriteToDirectory(const dm_client::SweepRecord& sweep,
                                                        Format format,
                                                        const std::filesystem::path& directory,
                                                        const WriteOptions& options = {});

// The line that reports a fetched volume which came without a record (its replies failed or
// did not decode) and so is not written: "skipping volume <id> acquired <time>: <the error's
// text>" ("no error" in its place when `fetched` holds none).
KD_DM_EXPORT_API std::string SkippedVolumeLine(
    const dm_client::Fetched<dm_client::SweepRecord>& fetched);

}  // namespace tolmera::kd::dm_export

#endif  // KD_DM_EXPORT_WRITERS_H_
