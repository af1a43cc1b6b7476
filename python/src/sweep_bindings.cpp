// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"
#include "errors.h"
#include "interruptible.h"
#include "radar_values.h"
#include "sweep.h"
#include "sweep_arrays.h"
#include "sweep_stream.h"

#include <kd_dm_client/geometry.h>
#include <kd_dm_client/sweep_record.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace kd_dm_python {
namespace {

dm::Field FieldNamed(const std::string& name) {
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    if (name == dm::FieldName(field))
      return field;
  }
  throw std::invalid_argument("no field named '" + name + "' (V, DSME or SNR)");
}

// The next sweep of a fetch. A volume that failed raises its error, marked with the volume's id
// as _volume_id; what ended the whole fetch raises unmarked.
Sweep NextSweep(SweepStream& stream) {
  SweepStream::Item item;
  SweepStream::Status status = SweepStream::Status::kWaiting;
  WaitInterruptibly(
      [&] {
        status = stream.Next(kSlice, item);
        return status != SweepStream::Status::kWaiting;
      },
      [&] { stream.Close(); });
  if (status == SweepStream::Status::kEnd)
    throw py::stop_iteration();
  if (item.error) {
    const py::object error = PythonError(*item.error);
    error.attr("_volume_id") = item.volume.id;
    Raise(error);
  }
  return Sweep{std::move(*item.value)};
}

void BindTableMatrix(py::module_& module) {
  py::class_<TableMatrix>(module, "TableMatrix",
                          "The library's five-column table of one sweep, owned by the arrays "
                          "over it (their base object).")
      .def_property_readonly(
          "address",
          [](const TableMatrix& t) { return reinterpret_cast<std::uintptr_t>(t.matrix().data()); },
          "Where the matrix's doubles begin in memory.")
      .def_property_readonly(
          "shape",
          [](const TableMatrix& t) {
            return std::make_tuple(t.matrix().rows(), t.matrix().cols());
          },
          "(rows, columns).");
}

// The named tuple type Sweep.rows_from_north() returns, as module.RowsFromNorth.
py::handle BindRowsFromNorth(py::module_& module) {
  // A reference the module never gives up: Sweep's method may outlive the module's attribute.
  const py::handle rows_from_north =
      py::module_::import("collections")
          .attr("namedtuple")("RowsFromNorth", py::make_tuple("rays", "start", "covers_north"))
          .release();
  rows_from_north.attr("__doc__") =
      "A sweep's rows going clockwise from north (Sweep.rows_from_north()).";
  module.attr("RowsFromNorth") = rows_from_north;
  return rows_from_north;
}

void BindSweep(py::module_& module, py::handle rows_from_north) {
  py::class_<Sweep>(module, "Sweep", "One decoded sweep (the library's SweepRecord).")
      .def_property_readonly(
          "volume_id", [](const Sweep& s) { return s.record.volume().id; },
          "The id of the volume the sweep belongs to.")
      .def_property_readonly(
          "rays", [](const Sweep& s) { return s.record.rays(); }, "Rays in the sweep.")
      .def_property_readonly(
          "bins", [](const Sweep& s) { return s.record.bins(); }, "Range bins per ray.")
      .def(
          "ray_arrays", [](const Sweep& s) { return RayArrays(s.record); },
          "Per ray: azimuth_start, azimuth, azimuth_stop, elevation (degrees), start_ns, end_ns.")
      .def(
          "ranges", [](const Sweep& s) { return Ranges(s.record); }, "Range of each bin, metres.")
      .def(
          "values",
          [](const Sweep& s, const std::string& field) {
            return Values(s.record, FieldNamed(field));
          },
          py::arg("field"), "The field's values, rays x bins, NaN where a bin has none.")
      .def(
          "samples",
          [](const py::object& self, const std::string& field) {
            const auto& s = self.cast<const Sweep&>();
            return Samples(s.record, FieldNamed(field), self);
          },
          py::arg("field"), "The field's 16-bit samples, rays x bins, read-only, not copied.")
      .def(
          "table", [](const Sweep& s) { return Table(s.record); },
          "The five-column table, rows x 5, over the library's matrix (not copied).")
      .def(
          "radar_parameters",
          [](const Sweep& s, const dm::SiteInformationFile* file) {
            return SweepParameters(s.record, EntryOf(s.record, file));
          },
          py::arg("site_info") = nullptr,
          "The sweep's radar parameters as {CfRadial name: value}, only those present, the\n"
          "site's entry of site_info (a SiteInformationFile) filling the DM's gaps.")
      .def(
          "ray_parameters",
          [](const Sweep& s, const dm::SiteInformationFile* file) {
            return RayParameters(s.record, EntryOf(s.record, file));
          },
          py::arg("site_info") = nullptr,
          "None when no ray has parameters of its own; else {CfRadial name: float64 per ray,\n"
          "NaN where a ray has none}.")
      .def(
          "georeference", [](const Sweep& s) { return GeoreferenceArrays(s.record); },
          "x, y, z, latitude, longitude, height of every bin, rays x bins each.")
      .def(
          "rows_from_north",
          [rows_from_north](const Sweep& s) {
            return RowsFromNorthTuple(s.record, rows_from_north);
          },
          "The sweep's rays as rows going clockwise from north, the order of its ODIM_H5 file\n"
          "(the library's OrderFromNorth): a named tuple RowsFromNorth of\n"
          "\n"
          "- rays: the index of each row's ray (numpy intp), for the per-ray arrays and the rows\n"
          "  of values() and samples();\n"
          "- start: degrees clockwise from north to where row 0's azimuth interval starts,\n"
          "  negative when the ray crosses north (starts west of it);\n"
          "- covers_north: whether row 0's interval covers north (starts at it or crosses it).\n"
          "\n"
          "Row 0 is the first ray across north, else one starting at north; when no ray covers\n"
          "north (a sector scan), the ray starting nearest east of north. The other rows follow\n"
          "by their start clockwise from row 0's, rays starting at the same angle in the DM's\n"
          "order. Only azimuths count, whatever the scan's mode.");
}

void BindSweepStream(py::module_& module) {
  py::class_<SweepStream>(module, "SweepStream", "A fetch under way: an iterator of Sweep.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextSweep)
      .def(
          "close",
          [](SweepStream& stream) {
            const py::gil_scoped_release unlocked;
            stream.Close();
          },
          "Stops the fetch and waits for its threads.");
}

}  // namespace

void BindSweeps(py::module_& module) {
  module.attr("EARTH_RADIUS") = dm::kEarthRadius;
  BindTableMatrix(module);
  BindSweep(module, BindRowsFromNorth(module));
  BindSweepStream(module);
}

}  // namespace kd_dm_python
