// SPDX-License-Identifier: Apache-2.0
#include "scan_window.h"

#include "failures.h"
#include "interrupt.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>

#include <iostream>
#include <utility>

namespace kd_dm_tool {

dm::Session OpenSession(const Invocation& invocation) {
  dm::SessionOptions options;
  if (invocation.timeout)
    options.SetTimeout(*invocation.timeout);
  if (invocation.jobs)
    options.parallel = *invocation.jobs;
  if (invocation.retries)
    options.retries = *invocation.retries;
  options.cancel = &InterruptFlag();
  return dm::Session(invocation.Arg("URL"), std::move(options));
}

TimeWindow ParseWindow(const std::string& start, const std::string& end) {
  try {
    return dm::ParseTimeWindow(start, end);
  } catch (const dm::DmError& e) {
    if (e.kind() != dm::DmError::Kind::kInvalidArgument)
      throw;
    throw UsageError(std::string("bad time window: ") + e.what());
  }
}

std::string ScanWindow::Heading() const {
  return std::to_string(volumes.size()) + " volume" + (volumes.size() == 1 ? "" : "s") + " of " +
         site.name + " / " + scan.name + " (" + scan.id + ") from " + dm::FormatTime(window.start) +
         " to " + dm::FormatTime(window.end);
}

ScanWindow FindScanWindow(dm::Session& session, const Invocation& invocation,
                          const TimeWindow& window) {
  dm::FoundVolumes found =
      session.FindVolumes(invocation.Arg("SITE"), invocation.Arg("SCAN"), window.start, window.end);
  return ScanWindow{std::move(found.site), std::move(found.scan), window, std::move(found.volumes)};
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
