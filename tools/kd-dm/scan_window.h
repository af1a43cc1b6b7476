// SPDX-License-Identifier: Apache-2.0
// What the commands ask of the DM before their own work: a Session with the command line's
// options, and the volumes of one scan programme in a time window (SITE SCAN START END).
#ifndef KD_DM_TOOLS_SCAN_WINDOW_H_
#define KD_DM_TOOLS_SCAN_WINDOW_H_

#include "command_line.h"

#include <kd_dm_client/kd_dm_client.h>

#include <string>
#include <vector>

namespace kd_dm_tool {

namespace dm = tolmera::kd::dm_client;

// A Session on the DM at the invocation's URL with its --timeout, --jobs and --retries, stopped
// by Ctrl-C. Raises DmError kInvalidArgument for a URL that is not http(s).
dm::Session OpenSession(const Invocation& invocation);

// [start, end) as START and END give it.
using TimeWindow = dm::TimeWindow;

// Reads START and END as dm::ParseTimeWindow does (a date alone is its whole UTC day). Raises
// UsageError "bad time window: <the library's reason>" for a text of another form, or an END
// before START.
TimeWindow ParseWindow(const std::string& start, const std::string& end);

// The volumes of a scan programme in a time window, in acquisition order.
struct ScanWindow {
  dm::Site site;
  dm::Scan scan;
  TimeWindow window;
  std::vector<dm::Volume> volumes;

  // "20 volumes of Harrowfield / PPI_0.5 (<scan id>) from <start> to <end>"
  std::string Heading() const;
};

// Finds SITE and SCAN (args[1], args[2]) on the DM and lists the scan's volumes in `window`.
ScanWindow FindScanWindow(dm::Session& session, const Invocation& invocation,
                          const TimeWindow& window);

// "<id> <acquisition start>", how progress and failure lines name a volume.
std::string VolumeLabel(const dm::Volume& volume);

struct VolumeFailure {
  dm::Volume volume;
  std::string why;
};

// Lists the failed volumes of the `total` on standard error, and returns the exit status:
// kSucceeded without failures, kFailed when every volume failed, else kPartial.
int ReportFailures(const std::vector<VolumeFailure>& failures, std::size_t total);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_SCAN_WINDOW_H_
