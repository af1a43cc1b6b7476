// SPDX-License-Identifier: Apache-2.0
// A sweep's radar parameters for Python under the names CfRadial gives them, with a site
// information entry filling the DM's gaps (the library's WithSiteInformation).
#ifndef KD_DM_PYTHON_RADAR_VALUES_H_
#define KD_DM_PYTHON_RADAR_VALUES_H_

#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>

#include <pybind11/pybind11.h>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;
namespace py = pybind11;

// The sweep's parameters (SweepRecord::parameters() merged with `information` when not null)
// as {name: value}, only the members present: numbers in SI units or dB/dBm, "prt_mode"
// ("fixed", "dual" or "staggered") and "polarization_mode" as text, and
// "nyquist_velocity_derived" (bool) beside a Nyquist velocity.
py::dict SweepParameters(const dm::SweepRecord& record, const dm::SiteInformation* information);

// None when no ray carries parameters of its own; else {name: per-ray values} for every
// numeric member some ray's parameters hold: a float64 array, NaN where a ray has none.
// prt_mode and polarization_mode describe the sweep: SweepParameters alone has them.
py::object RayParameters(const dm::SweepRecord& record, const dm::SiteInformation* information);

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_RADAR_VALUES_H_
