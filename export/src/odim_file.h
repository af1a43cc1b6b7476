// SPDX-License-Identifier: Apache-2.0
// A sweep as an ODIM_H5 file (version 2.4 conventions).
#ifndef KD_DM_EXPORT_SRC_ODIM_FILE_H_
#define KD_DM_EXPORT_SRC_ODIM_FILE_H_

#include "field_encoding.h"
#include "radar_metadata.h"
#include "row_order.h"

#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/writers.h>

#include <filesystem>
#include <vector>

namespace tolmera::kd::dm_export::internal {

// A sweep ready to become a file: the rows in ODIM's order and the fields encoded. The sweep
// must outlive the object.
class OdimFile {
 public:
  // `path` names the file in errors; `information` may be nullptr.
  OdimFile(const dm_client::SweepRecord& sweep, const dm_client::SiteInformation* information,
           const WriteOptions& options, const std::filesystem::path& path);

  // The bytes of the file.
  std::vector<unsigned char> Image() const;

 private:
  const dm_client::SweepRecord& sweep_;
  std::filesystem::path path_;
  int deflate_level_;
  std::string source_;
  std::vector<OdimHowAttribute> how_;
  RowOrder rows_;
  std::vector<EncodedField> fields_;
};

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_ODIM_FILE_H_
