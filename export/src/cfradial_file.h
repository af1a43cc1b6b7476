// SPDX-License-Identifier: Apache-2.0
// A sweep as a CfRadial file (version 1.4, NetCDF-4).
#ifndef KD_DM_EXPORT_SRC_CFRADIAL_FILE_H_
#define KD_DM_EXPORT_SRC_CFRADIAL_FILE_H_

#include "field_encoding.h"
#include "radar_metadata.h"

#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/writers.h>

#include <filesystem>
#include <vector>

namespace tolmera::kd::dm_export::internal {

// A sweep ready to become a file: the fields encoded, rays in the DM's order. The sweep must
// outlive the object.
class CfRadialFile {
 public:
  // `path` names the file in errors; `information` may be nullptr.
  CfRadialFile(const dm_client::SweepRecord& sweep, const dm_client::SiteInformation* information,
               const WriteOptions& options, const std::filesystem::path& path);

  // The bytes of the file: NetCDF lays it out and writes all but the fields, whose encoded
  // chunks HDF5 then stores as they are.
  std::vector<unsigned char> Image() const;

 private:
  const dm_client::SweepRecord& sweep_;
  std::filesystem::path path_;
  int deflate_level_;
  std::vector<CfRadialVariable> metadata_;
  std::vector<EncodedField> fields_;
};

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_CFRADIAL_FILE_H_
