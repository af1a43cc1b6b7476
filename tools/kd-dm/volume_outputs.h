// SPDX-License-Identifier: Apache-2.0
// What `fetch` writes besides its table, fed one decoded volume after the other in
// acquisition order. Each output is created before the first request to the DM, so that one
// that cannot be written is reported before any transfer; each writes under temporary names
// and keeps nothing unless it is committed, so that a failed or interrupted fetch leaves no
// half file.
#ifndef KD_DM_TOOLS_VOLUME_OUTPUTS_H_
#define KD_DM_TOOLS_VOLUME_OUTPUTS_H_

#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>

#include <memory>
#include <string>

namespace kd_dm_tool {

class VolumeOutput {
 public:
  virtual ~VolumeOutput() = default;
  // Told before the first transfer of a volume: the scan programme, the window's name
  // ("Harrowfield / PPI_0.5 from <start> to <end>") and how many volumes it holds. Raises
  // Failure when it cannot take them.
  virtual void Begin(const tolmera::kd::dm_client::Scan& /*scan*/, const std::string& /*window*/,
                     std::size_t /*volumes*/) {}
  // Raises Failure when the volume cannot be written, Interrupted on Ctrl-C.
  virtual void Add(const tolmera::kd::dm_client::SweepRecord& sweep) = 0;
  // Completes what was written; called when at least one volume was added. Raises Failure when
  // it cannot.
  virtual void Commit() = 0;
  // What the output wrote, for the line that says so.
  virtual std::string Written() const = 0;
  // A line to tell the user after that one (what the files lack), or empty.
  virtual std::string Notice() const { return {}; }
};

// Every range bin as a row: volume, ray_start, v, range, dsme, snr, azimuth, elevation, and
// with `georef` x, y, z, lat, lon. The moments' values with the decimals their samples hold
// (DecimalsOfStep of the field's gain), the other numbers in the shortest text that reads back
// as the same double; a bin without a velocity has no v and dsme. As CSV with a header line,
// or as a JSON array of objects with these members (null for no value). A path of "-" is
// standard output.
std::unique_ptr<VolumeOutput> CsvRows(const std::string& path, bool georef);
std::unique_ptr<VolumeOutput> JsonRows(const std::string& path, bool georef);

// The latest volume's velocities drawn as a PPI (ppi_picture.h), written on Commit. Refuses a
// scan that does not sweep in azimuth, and a window without a volume.
std::unique_ptr<VolumeOutput> PpiPng(const std::string& path);

// One standard radar file per volume in `directory` (created when missing), named by site, scan
// and acquisition time, with the entry of `sites` (nullptr for none) for the volume's site.
// Raises Failure at once when no file can be written there. Its Notice names the mandatory
// attributes the files written lack, and how to supply them. Present when kd-dm is built with
// the export library (KD_DM_TOOL_STANDARD_FILES), as is RefuseLackingFiles; both load the
// standard files' module (modules.h) on their first call, and raise Failure when it cannot be.
enum class FileFormat { kOdim, kCfRadial };
std::unique_ptr<VolumeOutput> StandardFiles(
    FileFormat format, const std::string& directory,
    const tolmera::kd::dm_client::SiteInformationFile* sites);

// For --strict: raises UsageError naming the mandatory attributes that files of `format` would
// lack whatever the DM sends, with `information` (nullptr for none), and how to supply them.
void RefuseLackingFiles(FileFormat format,
                        const tolmera::kd::dm_client::SiteInformation* information);

// The standard files' module's entry: a C symbol named kStandardFilesSymbol, this table of the
// two functions above as the module defines them.
struct StandardFilesModule {
  std::unique_ptr<VolumeOutput> (*open)(FileFormat format, const std::string& directory,
                                        const tolmera::kd::dm_client::SiteInformationFile* sites);
  void (*refuse_lacking)(FileFormat format,
                         const tolmera::kd::dm_client::SiteInformation* information);
};
inline constexpr const char* kStandardFilesSymbol = "kd_dm_standard_files";

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_VOLUME_OUTPUTS_H_
