// SPDX-License-Identifier: Apache-2.0
// `kd-dm download`: the DM's replies for a window's volumes, byte for byte, into a mirror that
// dm-emulator serves offline (mirror.h). What is there already is kept and not fetched again.
#include "commands.h"
#include "failures.h"
#include "heap_tuning.h"
#include "interrupt.h"
#include "mirror.h"
#include "progress.h"
#include "scan_window.h"
#include "table.h"

#include <kd_dm_client/dm_paths.h>

#include <iostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kd_dm_tool {
namespace {

using nlohmann::ordered_json;

// The entries of the DM's volume list that name the `wanted` volumes, by id, as the DM wrote
// them (members in its order).
std::unordered_map<std::string, ordered_json> VolumeEntries(
    const std::string& body, const std::unordered_set<std::string>& wanted) {
  std::unordered_map<std::string, ordered_json> entries;
  const auto keep_wanted = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
    if (depth != 1 || event != ordered_json::parse_event_t::object_end)
      return true;
    const auto id = parsed.find("uuid");
    if (id == parsed.end() || !id->is_string() || wanted.count(id->get<std::string>()) == 0)
      return false;
    entries.insert_or_assign(id->get<std::string>(), parsed);
    return false;
  };
  bool is_list = false;
  try {
    // What is left after the callback: the array, emptied.
    is_list = ordered_json::parse(body, keep_wanted).is_array();
  } catch (const std::exception& e) {
    throw Failure(std::string("the DM's volume list does not read as JSON (") + e.what() + ")");
  }
  if (!is_list)
    throw Failure("the DM's volume list is not a JSON array");
  return entries;
}

// A window's volumes and what the mirror holds of them.
struct Plan {
  std::vector<dm::Volume> whole;        // no moment there yet: fetched together
  std::vector<dm::Volume> partial;      // some moments there: the others one by one
  std::size_t complete = 0;             // all three there
  std::vector<VolumeFailure> failures;  // cannot be mirrored
  std::unordered_map<std::string, ordered_json> entries;  // of the volumes the mirror lacks
};

Plan MakePlan(dm::Session& session, Mirror& mirror, const std::vector<dm::Volume>& volumes) {
  Plan plan;
  std::unordered_set<std::string> unlisted;
  for (const dm::Volume& volume : volumes) {
    if (!mirror.Lists(volume.id))
      unlisted.insert(volume.id);
  }
  if (!unlisted.empty())
    plan.entries = VolumeEntries(session.Get(dm::VolumeListPath()), unlisted);
  for (const dm::Volume& volume : volumes) {
    ThrowIfInterrupted();
    if (!IsPlainName(volume.id) || !IsPlainName(volume.sweep_id)) {
      plan.failures.push_back(
          {volume, "its id or sweep id '" + volume.sweep_id + "' cannot name a directory"});
      continue;
    }
    const auto entry = plan.entries.find(volume.id);
    if (!mirror.Lists(volume.id) && entry == plan.entries.end()) {
      plan.failures.push_back({volume, "the DM's volume list has no entry for it"});
      continue;
    }
    // A listed volume's files were flushed before it was listed: that they are there will do.
    const bool listed = mirror.Lists(volume.id);
    int there = 0;
    for (const Moment moment : kMoments)
      there += (listed ? mirror.HasFile(volume, moment) : mirror.HasMoment(volume, moment)) ? 1 : 0;
    if (there == 0) {
      plan.whole.push_back(volume);
    } else if (there < static_cast<int>(kMoments.size())) {
      plan.partial.push_back(volume);
    } else {
      ++plan.complete;
      if (entry != plan.entries.end())
        mirror.List(volume.id, entry->second);
    }
  }
  return plan;
}

class Downloader {
 public:
  Downloader(dm::Session& session, Mirror& mirror, Plan& plan)
      : session_(session),
        mirror_(mirror),
        plan_(plan),
        progress_("downloaded", plan.whole.size() + plan.partial.size(), true) {}

  void Run() {
    for (const dm::Volume& volume : plan_.partial)
      CompletePartial(volume);
    session_.FetchReplies(plan_.whole, [&](dm::Fetched<dm::MomentReplies>& fetched) {
      if (fetched.error) {
        Fail(fetched.volume, fetched.error->what());
        return true;
      }
      const dm::MomentReplies& replies = *fetched.value;
      mirror_.WriteMoment(fetched.volume, Moment::kV, replies.v);
      mirror_.WriteMoment(fetched.volume, Moment::kDsme, replies.dsme);
      mirror_.WriteMoment(fetched.volume, Moment::kSnr, replies.snr);
      Done(fetched.volume, replies.v.size() + replies.dsme.size() + replies.snr.size());
      return true;
    });
  }

  std::size_t downloaded() const { return downloaded_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  // Fetches the moments a volume lacks, one by one, and leaves those it has.
  void CompletePartial(const dm::Volume& volume) {
    std::uint64_t bytes = 0;
    for (const Moment moment : kMoments) {
      if (mirror_.HasMoment(volume, moment))
        continue;
      std::string reply;
      try {
        reply = session_.Get(dm::MomentPath(volume.id, volume.sweep_id, dm::FieldName(moment)));
      } catch (const dm::DmError& e) {
        if (e.kind() == dm::DmError::Kind::kCancelled)
          throw;
        Fail(volume, e.what());
        return;
      }
      if (!dm::IsCompleteSweep(reply)) {
        Fail(volume, std::string("the ") + dm::FieldName(moment) + " reply (" +
                         std::to_string(reply.size()) + " bytes) is not a complete Sweep message");
        return;
      }
      mirror_.WriteMoment(volume, moment, reply);
      bytes += reply.size();
    }
    Done(volume, bytes);
  }

  void Done(const dm::Volume& volume, std::uint64_t bytes) {
    const auto entry = plan_.entries.find(volume.id);
    if (entry != plan_.entries.end())
      mirror_.List(volume.id, std::move(entry->second));
    ++downloaded_;
    bytes_ += bytes;
    progress_.Step(VolumeLabel(volume), false, bytes);
  }

  void Fail(const dm::Volume& volume, std::string why) {
    plan_.failures.push_back({volume, std::move(why)});
    progress_.Step(VolumeLabel(volume), true);
  }

  dm::Session& session_;
  Mirror& mirror_;
  Plan& plan_;
  Progress progress_;
  std::size_t downloaded_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

int Download(const Invocation& invocation) {
  TuneHeapForVolumes();
  const TimeWindow window = ParseWindow(invocation.Arg("START"), invocation.Arg("END"));
  Mirror mirror(invocation.Arg("DIR"));
  dm::Session session = OpenSession(invocation);
  const ScanWindow found = FindScanWindow(session, invocation, window);

  // The documents first: from here on the directory is a mirror that a rerun adds to.
  if (!mirror.HasSite(found.site.id))
    mirror.AddSources(session.Get(dm::SitesPath()));
  if (!mirror.HasScan(found.scan.id))
    mirror.AddConfigurations(session.Get(std::string(dm::kScansEndpoint) + "/"));
  Plan plan = MakePlan(session, mirror, found.volumes);
  mirror.Finish();

  Downloader downloader(session, mirror, plan);
  try {
    downloader.Run();
  } catch (...) {
    // Interrupted or failed: what is complete stays listed for the next run to build on.
    mirror.Finish();
    std::cerr << "kd-dm: " << plan.complete + downloader.downloaded() << " of "
              << found.volumes.size() << " volumes are complete in " << mirror.dir()
              << "; the same command fetches the others\n";
    throw;
  }
  mirror.Finish();

  std::cout << found.Heading() << " in " << mirror.dir() << ": " << downloader.downloaded()
            << " downloaded (" << Number(static_cast<double>(downloader.bytes()) / 1e6, 1)
            << " MB), " << plan.complete << " already there\n";
  return ReportFailures(plan.failures, found.volumes.size());
}

}  // namespace kd_dm_tool
