// SPDX-License-Identifier: Apache-2.0
// The parts of kd_dm._core, one per topic; module.cpp puts them together.
#ifndef KD_DM_PYTHON_BINDINGS_H_
#define KD_DM_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

namespace kd_dm_python {

namespace py = pybind11;

// DmError raised by any binding becomes the kd_dm exception of its kind (kd_dm._errors).
void BindErrors(py::module_& module);
// The library's time parser and formatter: parse_time, parse_time_window, format_time,
// TIME_FORMS.
void BindTimes(py::module_& module);
// Sweep (a decoded sweep and its numpy arrays), TableMatrix, RowsFromNorth, SweepStream, and
// EARTH_RADIUS, the sphere's radius in metres that Sweep.georeference() puts gates on.
void BindSweeps(py::module_& module);
// Session and default_options.
void BindSession(py::module_& module);
// SiteInformationFile: the library's site information file.
void BindSiteInformation(py::module_& module);
// write_sweep: a Sweep as an ODIM_H5 or CfRadial file, when the package is built with the export
// library (KD_DM_PYTHON_EXPORT).
void BindExport(py::module_& module);

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_BINDINGS_H_
