// SPDX-License-Identifier: Apache-2.0
#include "bindings.h"

#include <kd_dm_client/dm_time.h>

#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;

void BindTimes(py::module_& module) {
  module.def(
      "parse_time",
      [](const std::string& text) -> std::optional<std::int64_t> {
        const std::optional<dm::TimePoint> time = dm::ParseTime(text);
        if (!time)
          return std::nullopt;
        return time->time_since_epoch().count();
      },
      "Nanoseconds since the epoch of a UTC text, None when it is none of TIME_FORMS.");
  module.def(
      "format_time",
      [](std::int64_t nanos) {
        return dm::FormatTime(dm::TimePoint(std::chrono::nanoseconds(nanos)));
      },
      "The UTC text of nanoseconds since the epoch.");
  module.attr("TIME_FORMS") = dm::kTimeForms;
}

}  // namespace kd_dm_python
