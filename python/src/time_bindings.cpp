// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>

namespace kd_dm_python {
namespace {

namespace dm = tolmera::kd::dm_client;

std::int64_t Nanos(dm::TimePoint time) {
  return time.time_since_epoch().count();
}

}  // namespace

void BindTimes(py::module_& module) {
  module.def(
      "parse_time_window",
      [](const std::string& start, const std::string& end) {
        const dm::TimeWindow window = dm::ParseTimeWindow(start, end);
        return std::make_tuple(Nanos(window.start), Nanos(window.end));
      },
      py::arg("start"), py::arg("end"),
      "(start, end) in nanoseconds since the epoch of the window the two texts name (each one\n"
      "of TIME_FORMS; a date alone as end is the end of that UTC day). Raises\n"
      "kd_dm.InvalidArgumentError naming the argument that is no time, or an end before the\n"
      "start.");
  module.def(
      "format_time",
      [](std::int64_t nanos) {
        return dm::FormatTime(dm::TimePoint(std::chrono::nanoseconds(nanos)));
      },
      "The UTC text of nanoseconds since the epoch.");
  module.attr("TIME_FORMS") = dm::kTimeForms;
}

}  // namespace kd_dm_python
