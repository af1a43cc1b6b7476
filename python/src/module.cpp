// SPDX-License-Identifier: Apache-2.0
// kd_dm._core: the Session of libkd_dm_client for the package's Python modules, which give it
// its Python form (records, times, xarray). Every call that waits for the DM waits without the
// GIL, in slices between which Ctrl-C is looked for; Ctrl-C cancels the call and raises
// KeyboardInterrupt once the call's threads have ended.
#include "session_handle.h"
#include "sweep_arrays.h"
#include "sweep_stream.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/geometry.h>
#include <kd_dm_client/records.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/sweep_record.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kd_dm_python {
namespace {

using std::chrono::milliseconds;

// How long a wait goes on before Ctrl-C is looked for again.
constexpr milliseconds kSlice{50};

// The records as the Python modules pass them: plain tuples.
using SiteTuple = std::tuple<std::string, std::string, std::string, std::string, double, double,
                             double>;  // id, name, model, type, longitude, latitude, altitude
using ScanTuple =
    std::tuple<std::string, std::string, std::string, std::string, double, std::uint64_t,
               std::uint64_t, double, double,
               std::vector<std::string>>;  // id, name, site id, mode, fixed angle, rays, bins,
                                           // range start, range step, moments
using VolumeTuple = std::tuple<std::string, std::int64_t, std::int64_t, std::string,
                               std::string>;  // id, started, finished (ns), sweep id, scan id

SiteTuple ToTuple(const dm::Site& site) {
  return {site.id, site.name, site.model, site.type, site.longitude, site.latitude, site.altitude};
}

dm::Site ToSite(const SiteTuple& t) {
  return dm::Site{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t),
                  std::get<4>(t), std::get<5>(t), std::get<6>(t)};
}

constexpr dm::SweepMode kModes[] = {dm::SweepMode::kPpi, dm::SweepMode::kRhi,
                                    dm::SweepMode::kManual, dm::SweepMode::kPointing,
                                    dm::SweepMode::kCoplane};

dm::SweepMode ModeNamed(const std::string& name) {
  for (const dm::SweepMode mode : kModes) {
    if (name == dm::SweepModeName(mode))
      return mode;
  }
  throw std::invalid_argument("no sweep mode named '" + name + "'");
}

ScanTuple ToTuple(const dm::Scan& scan) {
  return {scan.id,          scan.name,   scan.site_id, dm::SweepModeName(scan.mode),
          scan.fixed_angle, scan.rays,   scan.bins,    scan.range_start,
          scan.range_step,  scan.moments};
}

dm::Scan ToScan(const ScanTuple& t) {
  return dm::Scan{std::get<0>(t), std::get<1>(t), std::get<2>(t), ModeNamed(std::get<3>(t)),
                  std::get<4>(t), std::get<5>(t), std::get<6>(t), std::get<7>(t),
                  std::get<8>(t), std::get<9>(t)};
}

dm::TimePoint FromNanos(std::int64_t nanos) {
  return dm::TimePoint(std::chrono::nanoseconds(nanos));
}

VolumeTuple ToTuple(const dm::Volume& volume) {
  return {volume.id, volume.started.time_since_epoch().count(),
          volume.finished.time_since_epoch().count(), volume.sweep_id, volume.configuration_id};
}

dm::Volume ToVolume(const VolumeTuple& t) {
  return dm::Volume{std::get<0>(t), FromNanos(std::get<1>(t)), FromNanos(std::get<2>(t)),
                    std::get<3>(t), std::get<4>(t)};
}

dm::Field FieldNamed(const std::string& name) {
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    if (name == dm::FieldName(field))
      return field;
  }
  throw std::invalid_argument("no field named '" + name + "' (V, DSME or SNR)");
}

// The kd_dm exception for `error` (kd_dm._errors).
py::object PythonError(const dm::DmError& error) {
  return py::module_::import("kd_dm._errors")
      .attr("_from_core")(dm::KindName(error.kind()), error.what(), error.url(),
                          error.http_status(), error.dm_message());
}

void SetPythonError(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Waits through `wait` (which waits up to a slice and says whether it is done) without the GIL.
// On Ctrl-C calls `stop` without the GIL and raises KeyboardInterrupt.
template <class Wait, class Stop>
void WaitInterruptibly(Wait&& wait, Stop&& stop) {
  for (;;) {
    bool done = false;
    {
      const py::gil_scoped_release unlocked;
      done = wait();
    }
    if (done)
      return;
    if (PyErr_CheckSignals() != 0) {
      {
        const py::gil_scoped_release unlocked;
        stop();
      }
      throw py::error_already_set();
    }
  }
}

SessionHandle::Lease AcquireInterruptibly(SessionHandle& handle) {
  std::optional<SessionHandle::Lease> lease;
  WaitInterruptibly([&] { return (lease = handle.TryAcquire(kSlice)).has_value(); }, [] {});
  return std::move(*lease);
}

// Runs `work` with the session on a thread of its own, and returns its result or raises its
// exception; Ctrl-C cancels it.
template <class Work>
auto CallInterruptibly(SessionHandle& handle, Work work) -> decltype(work(handle.session())) {
  using Result = decltype(work(handle.session()));
  const SessionHandle::Lease lease = AcquireInterruptibly(handle);
  std::optional<Result> result;
  std::exception_ptr failure;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
  std::thread worker([&] {
    try {
      result.emplace(work(handle.session()));
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_one();
  });
  WaitInterruptibly(
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        return finished.wait_for(lock, kSlice, [&] { return done; });
      },
      [&] {
        handle.Cancel();
        worker.join();
      });
  {
    const py::gil_scoped_release unlocked;
    worker.join();
  }
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

// A decoded sweep, as kd_dm._core.Sweep.
struct Sweep {
  dm::SweepRecord record;
};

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
    SetPythonError(error);
    throw py::error_already_set();
  }
  return Sweep{std::move(*item.value)};
}

template <class Record>
auto ToTuples(const std::vector<Record>& records) {
  std::vector<decltype(ToTuple(records.front()))> tuples;
  tuples.reserve(records.size());
  for (const Record& record : records)
    tuples.push_back(ToTuple(record));
  return tuples;
}

std::shared_ptr<SessionHandle> NewSession(const std::string& url, double connect_timeout,
                                          double stall_timeout, std::optional<double> deadline,
                                          int retries, int parallel,
                                          std::vector<std::string> headers) {
  const auto millis = [](double seconds) {
    if (!(seconds >= 0) || seconds > 1e9)
      throw std::invalid_argument("a timeout must be a number of seconds from 0 to 1e9");
    return milliseconds(std::llround(seconds * 1000));
  };
  dm::SessionOptions options;
  options.connect_timeout = millis(connect_timeout);
  options.stall_timeout = millis(stall_timeout);
  if (deadline)
    options.deadline = millis(*deadline);
  options.retries = retries;
  options.parallel = parallel;
  options.headers = std::move(headers);
  return std::make_shared<SessionHandle>(url, std::move(options));
}

py::dict DefaultOptions() {
  const dm::SessionOptions options;
  const auto seconds = [](milliseconds duration) {
    return std::chrono::duration<double>(duration).count();
  };
  py::dict defaults;
  defaults["timeout"] = seconds(options.connect_timeout);
  defaults["stall_timeout"] = seconds(options.stall_timeout);
  defaults["deadline"] = py::none();
  defaults["retries"] = options.retries;
  defaults["parallel"] = options.parallel;
  defaults["user_agent"] = options.user_agent;
  return defaults;
}

void TranslateDmError(std::exception_ptr raised) {
  try {
    if (raised)
      std::rethrow_exception(raised);
  } catch (const dm::DmError& e) {
    SetPythonError(PythonError(e));
  }
}

}  // namespace
}  // namespace kd_dm_python

PYBIND11_MODULE(_core, m) {
  using namespace kd_dm_python;  // NOLINT(google-build-using-namespace)
  m.doc() =
      "The Session of libkd_dm_client, for kd_dm's own modules. Use the package kd_dm instead.";
  py::register_exception_translator(&TranslateDmError);

  m.def("default_options", &DefaultOptions, "The Session's defaults, times in seconds.");
  m.def(
      "parse_time",
      [](const std::string& text) -> std::optional<std::int64_t> {
        const std::optional<dm::TimePoint> time = dm::ParseTime(text);
        if (!time)
          return std::nullopt;
        return time->time_since_epoch().count();
      },
      "Nanoseconds since the epoch of a UTC text, None when it is none of TIME_FORMS.");
  m.def(
      "format_time", [](std::int64_t nanos) { return dm::FormatTime(FromNanos(nanos)); },
      "The UTC text of nanoseconds since the epoch.");
  m.attr("TIME_FORMS") = dm::kTimeForms;

  py::class_<TableMatrix>(m, "TableMatrix",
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

  // A reference the module never gives up: the method below may outlive the module's attribute.
  const py::handle rows_from_north =
      py::module_::import("collections")
          .attr("namedtuple")("RowsFromNorth", py::make_tuple("rays", "start", "covers_north"))
          .release();
  rows_from_north.attr("__doc__") =
      "A sweep's rows going clockwise from north (Sweep.rows_from_north()).";
  m.attr("RowsFromNorth") = rows_from_north;

  py::class_<Sweep>(m, "Sweep", "One decoded sweep (the library's SweepRecord).")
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
          "georeference", [](const Sweep& s) { return GeoreferenceArrays(s.record); },
          "x, y, z, latitude, longitude, height of every bin, rays x bins each.")
      .def(
          "rows_from_north",
          [rows_from_north](const Sweep& s) {
            return RowsFromNorthTuple(s.record, rows_from_north);
          },
          "The sweep's rays as rows going clockwise from north, the order of its ODIM_H5 file\n"
          "and of open_volumes (the library's OrderFromNorth): a named tuple RowsFromNorth of\n"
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

  py::class_<SweepStream>(m, "SweepStream", "A fetch under way: an iterator of Sweep.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextSweep)
      .def(
          "close",
          [](SweepStream& stream) {
            const py::gil_scoped_release unlocked;
            stream.Close();
          },
          "Stops the fetch and waits for its threads.");

  py::class_<SessionHandle, std::shared_ptr<SessionHandle>>(m, "Session", "The library's Session.")
      .def(py::init(&NewSession), py::arg("url"), py::arg("connect_timeout"),
           py::arg("stall_timeout"), py::arg("deadline"), py::arg("retries"), py::arg("parallel"),
           py::arg("headers"))
      .def_property_readonly("base_url", [](SessionHandle& h) { return h.session().base_url(); })
      .def("sites",
           [](SessionHandle& h) {
             return ToTuples(CallInterruptibly(h, [](dm::Session& s) { return s.Sites(); }));
           })
      .def("find_site",
           [](SessionHandle& h, const std::string& name) {
             return ToTuple(CallInterruptibly(h, [&](dm::Session& s) { return s.FindSite(name); }));
           })
      .def("scans",
           [](SessionHandle& h, const SiteTuple& site) {
             const dm::Site target = ToSite(site);
             return ToTuples(CallInterruptibly(h, [&](dm::Session& s) { return s.Scans(target); }));
           })
      .def("find_scan",
           [](SessionHandle& h, const SiteTuple& site, const std::string& name) {
             const dm::Site target = ToSite(site);
             return ToTuple(
                 CallInterruptibly(h, [&](dm::Session& s) { return s.FindScan(target, name); }));
           })
      .def("volumes",
           [](SessionHandle& h, const ScanTuple& scan, std::int64_t start, std::int64_t end) {
             const dm::Scan target = ToScan(scan);
             return ToTuples(CallInterruptibly(h, [&](dm::Session& s) {
               return s.Volumes(target, FromNanos(start), FromNanos(end));
             }));
           })
      .def("refresh_volume_list",
           [](SessionHandle& h) {
             CallInterruptibly(h, [](dm::Session& s) {
               s.RefreshVolumeList();
               return true;
             });
           })
      .def("fetch", [](const std::shared_ptr<SessionHandle>& h, const SiteTuple& site,
                       const ScanTuple& scan, const std::vector<VolumeTuple>& volumes) {
        std::vector<dm::Volume> targets;
        targets.reserve(volumes.size());
        for (const VolumeTuple& volume : volumes)
          targets.push_back(ToVolume(volume));
        dm::Site target_site = ToSite(site);
        dm::Scan target_scan = ToScan(scan);
        SessionHandle::Lease lease = AcquireInterruptibly(*h);
        return std::make_unique<SweepStream>(h, std::move(lease), std::move(target_site),
                                             std::move(target_scan), std::move(targets));
      });
}
