// SPDX-License-Identifier: Apache-2.0
#include "failures.h"
#include "modules.h"
#include "output_file.h"
#include "ppi_picture.h"

#include <string>

namespace kd_dm_tool {

void WritePpiPng(OutputFile& file, const tolmera::kd::dm_client::SweepRecord& sweep) {
  static PpiDrawer* const kDraw = reinterpret_cast<PpiDrawer*>(
      LoadModuleSymbol("kd-dm-ppi.so", KD_DM_PPI_FROM_BINDIR, kPpiDrawerSymbol, "drawing"));
  std::string png;
  kDraw(sweep, png);
  if (png.empty())
    throw Failure("cannot draw the picture " + file.path());
  file.Write(png);
  file.Commit();
}

}  // namespace kd_dm_tool
