// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace kd_dm_python {
namespace {

namespace dm = tolmera::kd::dm_client;

std::int64_t Nanos(dm::TimePoint time) {
  return time.time_since_epoch().count();
}

struct Window {
  dm::TimePoint start;
  dm::TimePoint end;
};

// The window [start, end) the texts name: a date alone is the start of that UTC day as start
// and its end as end, so that a date as both is the whole day. The library's ParseTimeWindow
// (dm_time.h) takes this function's place once it is there.
Window WindowOf(std::string_view start, std::string_view end) {
  const auto read = [](const char* name, std::string_view text, bool is_end) {
    std::optional<dm::TimePoint> time = dm::ParseTime(text);
    if (!time) {
      throw dm::DmError(
          dm::DmError::Kind::kInvalidArgument,
          std::string(name) + " '" + std::string(text) + "' is not " + dm::kTimeForms);
    }
    if (is_end && text.find('T') == std::string_view::npos)
      *time += std::chrono::hours(24);
    return *time;
  };
  const Window window{read("start", start, false), read("end", end, true)};
  if (window.end < window.start) {
    throw dm::DmError(
        dm::DmError::Kind::kInvalidArgument,
        "end " + dm::FormatTime(window.end) + " is before start " + dm::FormatTime(window.start));
  }
  return window;
}

}  // namespace

void BindTimes(py::module_& module) {
  module.def(
      "parse_time_window",
      [](const std::string& start, const std::string& end) {
        const Window window = WindowOf(start, end);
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
