// SPDX-License-Identifier: Apache-2.0
// The records cross between the library and Python by name: kd_dm.Site, kd_dm.Scan and
// kd_dm.Volume (kd_dm._records) are read attribute by attribute and built by keyword, so the
// two sides' field orders never have to agree.
#ifndef KD_DM_PYTHON_RECORDS_H_
#define KD_DM_PYTHON_RECORDS_H_

#include <kd_dm_client/records.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;
namespace py = pybind11;

// The library's record of a kd_dm record. A Volume's configuration is its scan's id.
dm::Site SiteFrom(py::handle site);
dm::Scan ScanFrom(py::handle scan);
dm::Volume VolumeFrom(py::handle volume);

// The kd_dm record of a library record; a Volume also carries the kd_dm Site and Scan it was
// listed for.
py::object PythonSite(const dm::Site& site);
py::object PythonScan(const dm::Scan& scan);
py::object PythonVolume(const dm::Volume& volume, py::handle site, py::handle scan);

// A Python list of `convert(record)` for each record, in order.
template <class Record, class Convert>
py::list PythonList(const std::vector<Record>& records, Convert convert) {
  py::list list;
  for (const Record& record : records)
    list.append(convert(record));
  return list;
}

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_RECORDS_H_
