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
// `information` is the site's entry of a site information file (kd_dm_client/site_info.h), or
// nullptr for none: its identifiers, antenna, losses and `simulated` go into the files, and
// its frequency and radar constants where the DM sends none (the DM's values win). Whatever
// neither gives is left out, never made up: see UnfilledAttributes.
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
#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/api.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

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
                                const dm_client::SiteInformation* information = nullptr,
                                const WriteOptions& options = {});

// WriteFile to `directory` / FileName(sweep, format); returns that path.
KD_DM_EXPORT_API std::filesystem::path WriteToDirectory(
    const dm_client::SweepRecord& sweep, Format format, const std::filesystem::path& directory,
    const dm_client::SiteInformation* information = nullptr, const WriteOptions& options = {});

// Writes volume after volume into one directory, each file as WriteToDirectory writes it, but
// makes (compresses) the next file while the previous one is written out and flushed to disk:
// for a run of volumes the disk's flush and the processors' work overlap. At most one file
// waits for the disk at a time, so memory holds at most two files.
//
//   dm_export::DirectoryWriter writer(dm_export::Format::kOdim, dir);
//   for (const auto& record : records) writer.Write(record, information);
//   writer.Finish();  // every file is on disk; raises what went wrong with the last one
//
// Write raises ExportError as WriteFile does for the record given; a failure to write out or
// flush an earlier file is raised by the next Write (which then writes nothing of its own) or
// by Finish; its ExportError names that file, of which nothing is left. One thread at a time
// may use a writer.
class KD_DM_EXPORT_API DirectoryWriter {
 public:
  // Raises ExportError kInvalidArgument for options out of range.
  DirectoryWriter(Format format, std::filesystem::path directory, const WriteOptions& options = {});
  // Waits for the file being written out; a failure is lost: call Finish to learn it.
  ~DirectoryWriter();
  DirectoryWriter(const DirectoryWriter&) = delete;
  DirectoryWriter& operator=(const DirectoryWriter&) = delete;

  // Makes the record's file, waits for the previous one to reach the disk (raising its
  // failure, if any) and starts writing this one out; returns its path,
  // directory / FileName(sweep, format).
  std::filesystem::path Write(const dm_client::SweepRecord& sweep,
                              const dm_client::SiteInformation* information = nullptr);
  // Waits until the last file written is on disk; raises its failure, if any.
  void Finish();

 private:
  Format format_;
  std::filesystem::path directory_;
  WriteOptions options_;
  std::future<void> pending_;  // the file being written out
};

// A mandatory attribute of the format's standard that a file cannot hold because neither the
// DM nor the site information gives its value.
struct UnfilledAttribute {
  std::string name;    // as the file would name it, e.g. "how/beamwH" or "what/source NOD"
  std::string supply;  // how to supply it, e.g. "beam_width_v in the site information file"
};

// The mandatory attributes a file of `sweep` in `format`, written with `information` (nullptr
// for none), lacks, in the standard's order; empty when it lacks none. CfRadial's required
// variables never depend on either: its list is always empty.
KD_DM_EXPORT_API std::vector<UnfilledAttribute> UnfilledAttributes(
    const dm_client::SweepRecord& sweep, Format format,
    const dm_client::SiteInformation* information);

// Those of them that only the site information supplies (ODIM_H5's node code, simulated,
// beam widths, antenna gains, receive losses): known before any sweep is fetched, so that a
// program can refuse to start a run whose files would lack them.
KD_DM_EXPORT_API std::vector<UnfilledAttribute> UnfilledAttributes(
    Format format, const dm_client::SiteInformation* information);

// The line that reports a fetched volume which came without a record (its replies failed or
// did not decode) and so is not written: "skipping volume <id> acquired <time>: <the error's
// text>" ("no error" in its place when `fetched` holds none).
KD_DM_EXPORT_API std::string SkippedVolumeLine(
    const dm_client::Fetched<dm_client::SweepRecord>& fetched);

}  // namespace tolmera::kd::dm_export

#endif  // KD_DM_EXPORT_WRITERS_H_
