// SPDX-License-Identifier: Apache-2.0
#include "failures.h"
#include "output_file.h"
#include "ppi_picture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace kd_dm_tool {
namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof path))
    return ".";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// Loads the module from beside the program (the build tree) or from the library directory the
// program was installed with.
PpiDrawer* LoadDrawer() {
  const std::string directory = ProgramDirectory();
  std::string reasons;
  for (const std::string& module :
       {directory + "/kd-dm-ppi.so", directory + "/" KD_DM_PPI_FROM_BINDIR}) {
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
      continue;
    }
    if (void* entry = dlsym(handle, kPpiDrawerSymbol))
      return reinterpret_cast<PpiDrawer*>(entry);
    reasons += std::string(reasons.empty() ? "" : "; ") + module + " has no " + kPpiDrawerSymbol;
  }
  throw Failure("cannot load the drawing module: " + reasons);
}

}  // namespace

void WritePpiPng(OutputFile& file, const tolmera::kd::dm_client::SweepRecord& sweep) {
  static PpiDrawer* const kDraw = LoadDrawer();
  std::string png;
  kDraw(sweep, png);
  if (png.empty())
    throw Failure("cannot draw the picture " + file.path());
  file.Write(png);
  file.Commit();
}

}  // namespace kd_dm_tool
