// SPDX-License-Identifier: Apache-2.0
#include "modules.h"

#include "failures.h"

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

}  // namespace

void* LoadModuleSymbol(const char* name, const char* from_bindir, const char* symbol,
                       const char* what) {
  const std::string directory = ProgramDirectory();
  std::string reasons;
  for (const std::string& module : {directory + "/" + name, directory + "/" + from_bindir}) {
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
      continue;
    }
    if (void* entry = dlsym(handle, symbol))
      return entry;
    reasons += std::string(reasons.empty() ? "" : "; ") + module + " has no " + symbol;
  }
  throw Failure(std::string("cannot load the ") + what + " module: " + reasons);
}

}  // namespace kd_dm_tool
