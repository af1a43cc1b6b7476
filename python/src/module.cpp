// SPDX-License-Identifier: Apache-2.0
// kd_dm._core: the Session of libkd_dm_client for the package's Python modules, which give it
// its Python form (records, times, xarray). Every call that waits for the DM waits without the
// GIL, in slices between which Ctrl-C is looked for; Ctrl-C cancels the call and raises
// KeyboardInterrupt once the call's threads have ended.
#include "bindings.h"

#include <kd_dm_client/version.h>

PYBIND11_MODULE(_core, module) {
  module.doc() =
      "The Session of libkd_dm_client, for kd_dm's own modules. Use the package kd_dm instead.";
  module.attr("__version__") = KD_DM_CLIENT_VERSION_STRING;
  kd_dm_python::BindErrors(module);
  kd_dm_python::BindTimes(module);
  kd_dm_python::BindSweeps(module);
  kd_dm_python::BindSession(module);
  kd_dm_python::BindSiteInformation(module);
#ifdef KD_DM_PYTHON_EXPORT
  kd_dm_python::BindExport(module);
#endif
}
