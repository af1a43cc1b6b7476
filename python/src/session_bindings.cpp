// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"
#include "interruptible.h"
#include "records.h"
#include "session_handle.h"
#include "sweep_stream.h"

#include <kd_dm_client/session.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kd_dm_python {
namespace {

using std::chrono::milliseconds;

dm::TimePoint FromNanos(std::int64_t nanos) {
  return dm::TimePoint(std::chrono::nanoseconds(nanos));
}

// Times are seconds, checked by the package (kd_dm._session); None keeps the library's default.
std::shared_ptr<SessionHandle> NewSession(const std::string& url,
                                          std::optional<double> connect_timeout,
                                          std::optional<double> stall_timeout,
                                          std::optional<double> deadline, int retries, int parallel,
                                          std::vector<std::string> headers) {
  // Rounded up, as kd-dm rounds --timeout: a wait never ends earlier than asked.
  const auto millis = [](double seconds) {
    return milliseconds(std::llround(std::ceil(seconds * 1000)));
  };
  dm::SessionOptions options;
  if (connect_timeout)
    options.connect_timeout = millis(*connect_timeout);
  if (stall_timeout)
    options.stall_timeout = millis(*stall_timeout);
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
  defaults["connect_timeout"] = seconds(options.connect_timeout);
  defaults["stall_timeout"] = seconds(options.stall_timeout);
  defaults["retries"] = options.retries;
  defaults["parallel"] = options.parallel;
  return defaults;
}

// A fetch of `volumes` (kd_dm.Volume records of `site` and `scan`), started at once.
std::unique_ptr<SweepStream> StartFetch(const std::shared_ptr<SessionHandle>& handle,
                                        const py::handle site, const py::handle scan,
                                        const py::sequence& volumes) {
  std::vector<dm::Volume> targets;
  targets.reserve(volumes.size());
  for (const py::handle volume : volumes)
    targets.push_back(VolumeFrom(volume));
  SessionHandle::Lease lease = AcquireInterruptibly(*handle);
  return std::make_unique<SweepStream>(handle, std::move(lease), SiteFrom(site), ScanFrom(scan),
                                       std::move(targets));
}

}  // namespace

void BindSession(py::module_& module) {
  module.def("default_options", &DefaultOptions, "The Session's defaults, times in seconds.");

  py::class_<SessionHandle, std::shared_ptr<SessionHandle>>(
      module, "Session", "The library's Session; records are kd_dm.Site, Scan and Volume.")
      .def(py::init(&NewSession), py::arg("url"), py::arg("connect_timeout"),
           py::arg("stall_timeout"), py::arg("deadline"), py::arg("retries"), py::arg("parallel"),
           py::arg("headers"))
      .def_property_readonly("base_url", [](SessionHandle& h) { return h.session().base_url(); })
      .def("sites",
           [](SessionHandle& h) {
             return PythonList(CallInterruptibly(h, [](dm::Session& s) { return s.Sites(); }),
                               PythonSite);
           })
      .def("find_site",
           [](SessionHandle& h, const std::string& name) {
             return PythonSite(
                 CallInterruptibly(h, [&](dm::Session& s) { return s.FindSite(name); }));
           })
      .def("scans",
           [](SessionHandle& h, const py::handle site) {
             const dm::Site target = SiteFrom(site);
             return PythonList(
                 CallInterruptibly(h, [&](dm::Session& s) { return s.Scans(target); }), PythonScan);
           })
      .def("find_scan",
           [](SessionHandle& h, const py::handle site, const std::string& name) {
             const dm::Site target = SiteFrom(site);
             return PythonScan(
                 CallInterruptibly(h, [&](dm::Session& s) { return s.FindScan(target, name); }));
           })
      .def("volumes",
           [](SessionHandle& h, const py::handle site, const py::handle scan, std::int64_t start,
              std::int64_t end) {
             const dm::Scan target = ScanFrom(scan);
             return PythonList(CallInterruptibly(h,
                                                 [&](dm::Session& s) {
                                                   return s.Volumes(target, FromNanos(start),
                                                                    FromNanos(end));
                                                 }),
                               [&](const dm::Volume& v) { return PythonVolume(v, site, scan); });
           })
      .def("refresh_volume_list",
           [](SessionHandle& h) {
             CallInterruptibly(h, [](dm::Session& s) {
               s.RefreshVolumeList();
               return true;
             });
           })
      .def("fetch", &StartFetch, py::arg("site"), py::arg("scan"), py::arg("volumes"));
}

}  // namespace kd_dm_python
