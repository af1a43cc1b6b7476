// SPDX-License-Identifier: Apache-2.0
#include "records.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kd_dm_python {
namespace {

py::object RecordType(const char* name) {
  return py::module_::import("kd_dm._records").attr(name);
}

template <class T>
T Attribute(py::handle record, const char* name) {
  return record.attr(name).cast<T>();
}

// A numpy.datetime64 of any unit, as the library's instant.
dm::TimePoint InstantOf(py::handle datetime64) {
  const auto nanos =
      datetime64.attr("astype")("datetime64[ns]").attr("astype")("int64").cast<std::int64_t>();
  return dm::TimePoint(std::chrono::nanoseconds(nanos));
}

py::object Datetime64(dm::TimePoint time) {
  return py::module_::import("numpy").attr("datetime64")(time.time_since_epoch().count(), "ns");
}

dm::SweepMode ModeNamed(const std::string& name) {
  for (const dm::SweepMode mode : {dm::SweepMode::kPpi, dm::SweepMode::kRhi, dm::SweepMode::kManual,
                                   dm::SweepMode::kPointing, dm::SweepMode::kCoplane}) {
    if (name == dm::SweepModeName(mode))
      return mode;
  }
  throw std::invalid_argument("no sweep mode named '" + name + "'");
}

}  // namespace

dm::Site SiteFrom(py::handle site) {
  dm::Site record;
  record.id = Attribute<std::string>(site, "id");
  record.name = Attribute<std::string>(site, "name");
  record.model = Attribute<std::string>(site, "model");
  record.type = Attribute<std::string>(site, "type");
  record.longitude = Attribute<double>(site, "longitude");
  record.latitude = Attribute<double>(site, "latitude");
  record.altitude = Attribute<double>(site, "altitude");
  return record;
}

dm::Scan ScanFrom(py::handle scan) {
  dm::Scan record;
  record.id = Attribute<std::string>(scan, "id");
  record.name = Attribute<std::string>(scan, "name");
  record.site_id = Attribute<std::string>(scan, "site_id");
  record.mode = ModeNamed(Attribute<std::string>(scan, "mode"));
  record.fixed_angle = Attribute<double>(scan, "fixed_angle");
  record.rays = Attribute<std::uint64_t>(scan, "rays");
  record.bins = Attribute<std::uint64_t>(scan, "bins");
  record.range_start = Attribute<double>(scan, "range_start");
  record.range_step = Attribute<double>(scan, "range_step");
  record.moments = Attribute<std::vector<std::string>>(scan, "moments");
  return record;
}

dm::Volume VolumeFrom(py::handle volume) {
  dm::Volume record;
  record.id = Attribute<std::string>(volume, "id");
  record.started = InstantOf(volume.attr("start"));
  record.finished = InstantOf(volume.attr("finish"));
  record.sweep_id = Attribute<std::string>(volume, "sweep_id");
  record.configuration_id = Attribute<std::string>(volume.attr("scan"), "id");
  return record;
}

py::object PythonSite(const dm::Site& site) {
  return RecordType("Site")(
      py::arg("id") = site.id, py::arg("name") = site.name, py::arg("type") = site.type,
      py::arg("model") = site.model, py::arg("latitude") = site.latitude,
      py::arg("longitude") = site.longitude, py::arg("altitude") = site.altitude);
}

py::object PythonScan(const dm::Scan& scan) {
  return RecordType("Scan")(
      py::arg("id") = scan.id, py::arg("name") = scan.name, py::arg("site_id") = scan.site_id,
      py::arg("mode") = dm::SweepModeName(scan.mode), py::arg("fixed_angle") = scan.fixed_angle,
      py::arg("rays") = scan.rays, py::arg("bins") = scan.bins,
      py::arg("range_start") = scan.range_start, py::arg("range_step") = scan.range_step,
      py::arg("moments") = py::tuple(py::cast(scan.moments)));
}

py::object PythonVolume(const dm::Volume& volume, py::handle site, py::handle scan) {
  return RecordType("Volume")(
      py::arg("id") = volume.id, py::arg("start") = Datetime64(volume.started),
      py::arg("finish") = Datetime64(volume.finished), py::arg("sweep_id") = volume.sweep_id,
      py::arg("site") = site, py::arg("scan") = scan);
}

}  // namespace kd_dm_python
