// SPDX-License-Identifier: Apache-2.0
// The modules kd-dm loads only when a run needs them, so that the others do not load the
// libraries they bring: kd-dm-ppi.so draws with cairo, kd-dm-files.so writes ODIM_H5 and
// CfRadial files with the export library (HDF5, NetCDF and theirs). A module lies beside the
// program in the build tree, and in the program's library directory (lib/kd-dm) once installed.
#ifndef KD_DM_TOOLS_MODULES_H_
#define KD_DM_TOOLS_MODULES_H_

namespace kd_dm_tool {

// The address of `symbol` in the module `name`, looked for beside the program and then at
// `from_bindir` (the installed module's path relative to the installed program's directory).
// The module stays loaded. Raises Failure "cannot load the <what> module: <reasons>".
void* LoadModuleSymbol(const char* name, const char* from_bindir, const char* symbol,
                       const char* what);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_MODULES_H_
