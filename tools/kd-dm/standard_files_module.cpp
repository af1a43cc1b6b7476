// SPDX-License-Identifier: Apache-2.0
#include "modules.h"
#include "volume_outputs.h"

namespace kd_dm_tool {
namespace {

const StandardFilesModule& Module() {
  static const StandardFilesModule& kModule =
      *static_cast<const StandardFilesModule*>(LoadModuleSymbol(
          "kd-dm-files.so", KD_DM_FILES_FROM_BINDIR, kStandardFilesSymbol, "standard files"));
  return kModule;
}

}  // namespace

std::unique_ptr<VolumeOutput> StandardFiles(
    FileFormat format, const std::string& directory,
    const tolmera::kd::dm_client::SiteInformationFile* sites) {
  return Module().open(format, directory, sites);
}

void RefuseLackingFiles(FileFormat format,
                        const tolmera::kd::dm_client::SiteInformation* information) {
  Module().refuse_lacking(format, information);
}

}  // namespace kd_dm_tool
