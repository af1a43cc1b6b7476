// SPDX-License-Identifier: Apache-2.0
#include "scan_window.h"

#include "failures.h"
#include "interrupt.h"

#include <chrono>
#include <iostream>

namespace kd_dm_tool {

dm::Session OpenSession(const Invocation& invocation) {
  dm::SessionOptions options;
  if (invocation.timeout) {
    options.connect_timeout = *invocation.timeout;
    options.stall_timeout = *invocation.timeout;
  }
  if (invocation.jobs)
    options.parallel = *invocation.jobs;
  if (invocation.retries)
    options.retries = *invocation.retries;
  options.cancel = &InterruptFlag();
  return dm::Session(invocation.Arg("URL"), std::move(options));
}

TimeWindow ParseWindow(const std::string& start, const std::string& end) {
  const auto read = [](const char* name, const std::string& text, bool is_end) {
    std::optional<dm::TimePoint> time = dm::ParseTime(text);
    if (!time) {
      throw UsageError(std::string("bad time window: ") + name + " '" + text + "' is not " +
                       dm::kTimeForms);
    }
    // A date alone is its whole UTC day.
    if (is_end && text.find('T') == std::string::npos)
      *time += std::chrono::hours(24);
    return *time;
  };
  const TimeWindow window{read("START", start, false), read("END", end, true)};
  if (window.end < window.start) {
    throw UsageError("bad time window: END " + dm::FormatTime(window.end) + " is before START " +
                     dm::FormatTime(window.start));
  }
  return window;
}

std::string ScanWindow::Heading() const {
  return std::to_string(volumes.size()) + " volume" + (volumes.size() == 1 ? "" : "s") + " of " +
         site.name + " / " + scan.name + " (" + scan.id + ") from " + dm::FormatTime(window.start) +
         " to " + dm::FormatTime(window.end);
}

ScanWindow FindScanWindow(dm::Session& session, const Invocation& invocation,
                          const TimeWindow& window) {
  ScanWindow found;
  found.site = session.FindSite(invocation.Arg("SITE"));
  found.scan = session.FindScan(found.site, invocation.Arg("SCAN"));
  found.window = window;
  found.volumes = session.Volumes(found.scan, window.start, window.end);
  return found;
}

std::string VolumeLabel(const dm::Volume& volume) {
  return volume.id + " " + dm::FormatTime(volume.started);
}

int ReportFailures(const std::vector<VolumeFailure>& failures, std::size_t total) {
  if (failures.empty())
    return kSucceeded;
  std::cerr << "kd-dm: " << failures.size() << " of " << total << " volume"
            << (total == 1 ? "" : "s") << " failed:\n";
  for (const VolumeFailure& failure : failures)
    std::cerr << "kd-dm:   " << VolumeLabel(failure.volume) << ": " << failure.why << '\n';
  return failures.size() == total ? kFailed : kPartial;
}

}  // namespace kd_dm_tool
