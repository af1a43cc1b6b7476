// SPDX-License-Identifier: Apache-2.0
// What `fetch` writes besides its table, fed one decoded volume after the other in
// acquisition order. Each output writes under temporary names and keeps nothing unless it is
// committed, so that a failed or interrupted fetch leaves no half file.
#ifndef KD_DM_TOOLS_VOLUME_OUTPUTS_H_
#define KD_DM_TOOLS_VOLUME_OUTPUTS_H_

#include <kd_dm_client/sweep_record.h>

#include <memory>
#include <string>

namespace kd_dm_tool {

class VolumeOutput {
 public:
  virtual ~VolumeOutput() = default;
  // Raises Failure when the volume cannot be written, Interrupted on Ctrl-C.
  virtual void Add(const tolmera::kd::dm_client::SweepRecord& sweep) = 0;
  // Completes what was written. Raises Failure when it cannot.
  virtual void Commit() = 0;
  // What the output wrote, for the line that says so.
  virtual std::string Written() const = 0;
};

// Every range bin as a row: volume, ray_time, v, range, dsme, snr, azimuth, elevation, and with
// `georef` x, y, z, lat, lon. Numbers in the shortest text that reads back as the same double;
// a bin without a velocity has no v and dsme. As CSV with a header line, or as a JSON array of
// objects with these members (null for no value).
std::unique_ptr<VolumeOutput> CsvRows(const std::string& path, bool georef);
std::unique_ptr<VolumeOutput> JsonRows(const std::string& path, bool georef);

// One standard radar file per volume in `directory` (created when missing), named by site, scan
// and acquisition time. Raises Failure at once when no file can be written there. Present when
// kd-dm is built with the export library (KD_DM_TOOL_STANDARD_FILES).
enum class FileFormat { kOdim, kCfRadial };
std::unique_ptr<VolumeOutput> StandardFiles(FileFormat format, const std::string& directory);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_VOLUME_OUTPUTS_H_
