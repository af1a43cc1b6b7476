// SPDX-License-Identifier: Apache-2.0
// kd-dm download against dm-emulator: the mirror holds the DM's replies byte for byte and
// serves as the DM did; what is there is kept and not fetched again; failed volumes leave the
// others; Ctrl-C leaves only complete files, and the same command completes the window.
#include "encoding.h"
#include "fixtures/fake_dm.h"
#include "fixtures/fault_injector.h"
#include "kd_dm_run.h"
#include "support/emulator_process.h"
#include "support/http_client.h"
#include "support/synthetic_world.h"

#include <acqmsg/comp_sweep.pb.h>
#include <kd_dm_client/dm_time.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolmera::kd::dm_emulator::EncodeMoment;
using tolmera::kd::dm_emulator::Moment;
using namespace kd_test;

const std::string& Url() {
  static const Emulator kEmulator;
  return kEmulator.url();
}

// The files of a directory tree and the identity of each (inode and change time): a file
// written again, even with the same bytes, gets another.
std::map<std::string, std::pair<ino_t, std::int64_t>> Files(const fs::path& dir) {
  std::map<std::string, std::pair<ino_t, std::int64_t>> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file())
      continue;
    struct stat info {};
    stat(entry.path().c_str(), &info);
    files[fs::relative(entry.path(), dir).string()] = {
        info.st_ino, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
  }
  return files;
}

// The ids of the volumes a mirror lists: volumes.json's in its order, then its journal's
// complete lines' (empty once a download finished).
std::vector<std::string> Listed(const fs::path& mirror) {
  std::vector<std::string> ids;
  if (fs::exists(mirror / "volumes.json")) {
    for (const json& entry : json::parse(ReadWholeFile(mirror / "volumes.json")))
      ids.push_back(entry["uuid"]);
  }
  const std::string journal = ReadWholeFile(mirror / "volumes.journal");
  std::size_t start = 0;
  for (std::size_t end; (end = journal.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string id = json::parse(journal.substr(start, end - start))["uuid"];
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> Ids(const std::vector<const Volume*>& volumes) {
  std::vector<std::string> ids;
  for (const Volume* volume : volumes)
    ids.push_back(volume->uuid);
  return ids;
}

fs::path MomentFile(const fs::path& mirror, const Volume& volume, Moment moment) {
  return mirror / "moments" / volume.uuid / volume.sweep_id /
         (std::string(tolmera::kd::dm_emulator::MomentName(moment)) + ".pb");
}

constexpr Moment kMoments[] = {Moment::kV, Moment::kDsme, Moment::kSnr};

// Every file of the mirror is complete: no temporary file, each moment a whole Sweep, each
// volume with all three moments or none, and volumes.json lists exactly those with all three.
void ExpectOnlyCompleteFiles(const fs::path& mirror) {
  std::map<std::string, int> moments_of;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mirror)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.front(), '.') << "left behind: " << entry.path();
    if (!entry.is_regular_file() || entry.path().extension() != ".pb")
      continue;
    tkd::pb::input::Sweep sweep;
    EXPECT_TRUE(sweep.ParseFromString(ReadWholeFile(entry.path()))) << entry.path();
    ++moments_of[entry.path().parent_path().parent_path().filename().string()];
  }
  std::set<std::string> whole;
  for (const auto& [volume, count] : moments_of) {
    EXPECT_EQ(count, 3) << volume;
    whole.insert(volume);
  }
  const std::vector<std::string> listed = Listed(mirror);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), whole);
}

TEST(KdDmDownload, MirrorHoldsTheRepliesAndServesAsTheDmDid) {
  const fs::path mirror = Scratch("mirror");
  const Scan& scan = ScanNamed("Harrowfield", "PPI_0.5");
  const char* start = "2024-06-01T12:00:00Z";
  const char* end = "2024-06-01T12:30:00Z";
  const std::vector<const Volume*> volumes = VolumesBetween(scan, start, end);
  ASSERT_EQ(volumes.size(), 6u);

  const Finished first = KdDm(
      {"download", Url(), "Harrowfield", "PPI_0.5", start, end, mirror.string(), "--jobs", "4"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("6 volumes of Harrowfield / PPI_0.5 (" + scan.uuid + ") from " + start +
                                " to " + end + " in " + mirror.string() + ": 6 downloaded (",
                            0),
            0u)
      << first.out;
  EXPECT_NE(first.out.find(" MB), 0 already there"), std::string::npos) << first.out;
  for (const std::string& line : Lines(first.err))
    EXPECT_EQ(line.rfind("kd-dm: downloaded ", 0), 0u) << line;

  // Byte for byte what the DM answers.
  EXPECT_EQ(ReadWholeFile(mirror / "sources.json"),
            Http("GET", Url() + "/lpn/api/v1/sources").body);
  EXPECT_EQ(ReadWholeFile(mirror / "volume-configurations.json"),
            Http("GET", Url() + "/zenda-dm/api/v2/volume-configurations/").body);
  for (const Volume* volume : volumes) {
    const SweepSamples samples = TheWorld().Samples(*volume);
    for (const Moment moment : kMoments) {
      EXPECT_EQ(ReadWholeFile(MomentFile(mirror, *volume, moment)),
                EncodeMoment(scan, *volume, samples, moment))
          << volume->uuid;
    }
  }
  // The volume list holds the DM's entries of these volumes, in acquisition order.
  const json all = TheWorld().VolumesDocument();
  json expected = json::array();
  for (const Volume* volume : volumes)
    expected.push_back(all[static_cast<std::size_t>(volume - TheWorld().volumes().data())]);
  EXPECT_EQ(json::parse(ReadWholeFile(mirror / "volumes.json")), expected);
  ExpectOnlyCompleteFiles(mirror);

  // Served offline, the mirror gives what the DM gives.
  {
    const Emulator offline({"--data", mirror.string()});
    const fs::path live_csv = Scratch("live.csv");
    const fs::path offline_csv = Scratch("offline.csv");
    const Finished live =
        KdDm({"fetch", Url(), "Harrowfield", "PPI_0.5", start, end, "--csv", live_csv.string()});
    const Finished served = KdDm({"fetch", offline.url(), "Harrowfield", "PPI_0.5", "2024-06-01",
                                  "2024-06-01", "--csv", offline_csv.string()});
    ASSERT_EQ(live.status, 0) << live.err;
    ASSERT_EQ(served.status, 0) << served.err;
    // The same table below the heading, which names the windows.
    const std::vector<std::string> live_lines = Lines(live.out);
    const std::vector<std::string> served_lines = Lines(served.out);
    EXPECT_EQ(std::vector<std::string>(served_lines.begin() + 1, served_lines.end()),
              std::vector<std::string>(live_lines.begin() + 1, live_lines.end()));
    EXPECT_TRUE(ReadWholeFile(live_csv) == ReadWholeFile(offline_csv));
  }

  // The same command again finds everything there and writes nothing.
  std::ofstream(mirror / "README") << "the noon hour of Harrowfield\n";
  const auto before = Files(mirror);
  const Finished again =
      KdDm({"download", Url(), "Harrowfield", "PPI_0.5", start, end, mirror.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(": 0 downloaded (0 MB), 6 already there"), std::string::npos)
      << again.out;
  EXPECT_EQ(Files(mirror), before);

  // A longer window adds what is missing and keeps what is there.
  const Finished longer = KdDm({"download", Url(), "Harrowfield", "PPI_0.5", start,
                                "2024-06-01T12:40:00Z", mirror.string()});
  ASSERT_EQ(longer.status, 0) << longer.err;
  EXPECT_NE(longer.out.find(": 2 downloaded ("), std::string::npos) << longer.out;
  EXPECT_NE(longer.out.find(" MB), 6 already there"), std::string::npos) << longer.out;
  const auto after = Files(mirror);
  for (const auto& [file, identity] : before) {
    if (file != "volumes.json" && file != "volumes.journal") {
      EXPECT_EQ(after.at(file), identity) << file;
    }
  }
  EXPECT_EQ(Listed(mirror), Ids(VolumesBetween(scan, start, "2024-06-01T12:40:00Z")));
  ExpectOnlyCompleteFiles(mirror);
}

TEST(KdDmDownload, AddsToADirectoryTheEmulatorExported) {
  const fs::path mirror = Scratch("exported");
  const Finished exported = RunToEnd({KD_DM_EMULATOR, "--export", mirror.string(), "--from",
                                      "2024-06-01T00:00:00Z", "--to", "2024-06-01T00:10:00Z"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::vector<std::string> exported_ids = Listed(mirror);
  const auto before = Files(mirror);

  const Finished added = KdDm({"download", Url(), "Marsh End", "PPI_1.5", "2024-06-01T00:05:00Z",
                               "2024-06-01T00:20:00Z", mirror.string()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find(": 2 downloaded ("), std::string::npos) << added.out;
  EXPECT_NE(added.out.find(" MB), 1 already there"), std::string::npos) << added.out;
  const auto after = Files(mirror);
  for (const auto& [file, identity] : before) {
    if (file != "volumes.json" && file != "volumes.journal") {
      EXPECT_EQ(after.at(file), identity) << file;
    }
  }
  const std::vector<std::string> listed = Listed(mirror);
  EXPECT_EQ(listed.size(), exported_ids.size() + 2);
  for (const std::string& id : exported_ids)
    EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
  ExpectOnlyCompleteFiles(mirror);
}

// A DM that lacks one volume's DSME moment: a mirror with that file removed, served.
class MissingMoment : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path source = Scratch("missing-moment");
    const Finished downloaded =
        KdDm({"download", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, source.string()});
    ASSERT_EQ(downloaded.status, 0) << downloaded.err;
    fs::remove(MomentFile(source, Broken(), Moment::kDsme));
    dm_ = new Emulator({"--data", source.string()});
  }
  static void TearDownTestSuite() {
    delete dm_;
    dm_ = nullptr;
  }

  static constexpr const char* kStart = "2024-06-01T12:00:00Z";
  static constexpr const char* kEnd = "2024-06-01T12:15:00Z";
  static std::vector<const Volume*> Volumes() {
    return VolumesBetween(ScanNamed("Kestrel Point", "PPI_1.5"), kStart, kEnd);
  }
  static const Volume& Broken() { return *Volumes()[1]; }
  // The failure line of the broken volume.
  static std::string FailureLine() {
    const Volume& broken = Broken();
    const std::string path =
        "/zenda-dm/api/v2/volumes/" + broken.uuid + "/sweeps/" + broken.sweep_id + "/moments/DSME";
    const std::string started = tolmera::kd::dm_client::FormatTime(
        tolmera::kd::dm_client::TimePoint(std::chrono::nanoseconds(broken.started)));
    return "kd-dm:   " + broken.uuid + " " + started + ": the DM at " + dm_->url() +
           " answered 404 Not Found for " + path + ": no DSME data for sweep '" + broken.sweep_id +
           "' of volume '" + broken.uuid + "'";
  }

  static inline Emulator* dm_ = nullptr;
};

TEST_F(MissingMoment, FetchPrintsAndWritesTheOthers) {
  const fs::path csv = Scratch("missing-moment.csv");
  const Finished finished =
      KdDm({"fetch", dm_->url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, "--csv", csv.string()});
  EXPECT_EQ(finished.status, 3) << finished.err;
  const std::vector<std::string> lines = Lines(finished.out);
  ASSERT_EQ(lines.size(), 4u) << finished.out;
  EXPECT_EQ(lines[0].rfind("3 volumes of Kestrel Point / PPI_1.5", 0), 0u);
  EXPECT_NE(lines[2].find(Volumes()[0]->uuid), std::string::npos);
  EXPECT_NE(lines[3].find(Volumes()[2]->uuid), std::string::npos);
  const std::vector<std::string> errors = Lines(finished.err);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[errors.size() - 2], "kd-dm: 1 of 3 volumes failed:");
  EXPECT_EQ(errors.back(), FailureLine());

  std::set<std::string> in_csv;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    in_csv.insert(CsvFields(line)[0]);
  EXPECT_EQ(in_csv, (std::set<std::string>{Volumes()[0]->uuid, Volumes()[2]->uuid}));
}

TEST_F(MissingMoment, DownloadKeepsTheOthers) {
  const fs::path copy = Scratch("missing-moment-copy");
  const Finished finished =
      KdDm({"download", dm_->url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, copy.string()});
  EXPECT_EQ(finished.status, 3) << finished.err;
  EXPECT_NE(finished.out.find(": 2 downloaded ("), std::string::npos) << finished.out;
  const std::vector<std::string> errors = Lines(finished.err);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[errors.size() - 2], "kd-dm: 1 of 3 volumes failed:");
  EXPECT_EQ(errors.back(), FailureLine());
  EXPECT_EQ(Listed(copy), (std::vector<std::string>{Volumes()[0]->uuid, Volumes()[2]->uuid}));
  EXPECT_FALSE(fs::exists(copy / "moments" / Broken().uuid));
  ExpectOnlyCompleteFiles(copy);
}

TEST_F(MissingMoment, EveryVolumeFailedIsAFailure) {
  const fs::path csv = Scratch("all-failed.csv");
  const Finished finished =
      KdDm({"fetch", dm_->url(), "Kestrel Point", "PPI_1.5", "2024-06-01T12:05:00Z",
            "2024-06-01T12:10:00Z", "--csv", csv.string()});
  EXPECT_EQ(finished.status, 1) << finished.err;
  EXPECT_EQ(Lines(finished.err).back(), FailureLine());
  EXPECT_FALSE(fs::exists(csv));
}

// dm-emulator behind a front that records the targets asked for.
class RecordedDm {
 public:
  explicit RecordedDm(const Emulator& dm)
      : front_(static_cast<unsigned short>(std::stoi(dm.url().substr(dm.url().rfind(':') + 1))),
               [this](const std::string& target) {
                 const std::lock_guard<std::mutex> lock(mutex_);
                 targets_.push_back(target);
                 return FaultPlan{};
               }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(front_.port()); }
  std::multiset<std::string> MomentTargets() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::multiset<std::string> moments;
    for (const std::string& target : targets_) {
      if (target.find("/moments/") != std::string::npos)
        moments.insert(target);
    }
    return moments;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  FaultInjector front_;
};

TEST(KdDmDownload, InterruptedLeavesCompleteFilesAndTheSameCommandCompletes) {
  // An emulator of its own, which computes each volume's samples when first asked: the
  // download is under way long enough to be interrupted.
  const Emulator dm;
  const fs::path mirror = Scratch("interrupted");
  const Scan& scan = ScanNamed("Kestrel Point", "PPI_1.5");
  const char* start = "2024-06-01T12:00:00Z";
  const char* end = "2024-06-01T15:00:00Z";
  const std::vector<const Volume*> volumes = VolumesBetween(scan, start, end);
  std::vector<std::string> command = {KD_DM_TOOL, "download", "",  "Kestrel Point",
                                      "PPI_1.5",  start,      end, mirror.string(),
                                      "--jobs",   "2"};

  std::map<std::string, std::pair<ino_t, std::int64_t>> kept;
  {
    const RecordedDm recorded(dm);
    command[2] = recorded.url();
    ChildProcess download(command);
    // Interrupted as soon as the first volume is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(MomentFile(mirror, *volumes[0], Moment::kSnr)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    download.Signal(SIGINT);
    const Finished interrupted = download.Wait();
    ASSERT_EQ(interrupted.status, 130) << interrupted.err;
    const std::vector<std::string> lines = Lines(interrupted.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "kd-dm: interrupted");
    EXPECT_NE(lines[lines.size() - 2].find(" of " + std::to_string(volumes.size()) +
                                           " volumes are complete in " + mirror.string() +
                                           "; the same command fetches the others"),
              std::string::npos)
        << lines[lines.size() - 2];
    ExpectOnlyCompleteFiles(mirror);
    kept = Files(mirror);
  }
  const std::vector<std::string> complete = Listed(mirror);
  ASSERT_GE(complete.size(), 1u);
  ASSERT_LT(complete.size(), volumes.size()) << "the download ended before it was interrupted";

  const RecordedDm recorded(dm);
  command[2] = recorded.url();
  const Finished resumed = RunToEnd(command);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(
      resumed.out.find(": " + std::to_string(volumes.size() - complete.size()) + " downloaded ("),
      std::string::npos)
      << resumed.out;
  EXPECT_NE(resumed.out.find(" MB), " + std::to_string(complete.size()) + " already there"),
            std::string::npos)
      << resumed.out;
  EXPECT_EQ(Listed(mirror), Ids(volumes));
  ExpectOnlyCompleteFiles(mirror);

  // The rerun asked once for each moment that was missing, and for nothing that was there.
  std::multiset<std::string> expected;
  for (const Volume* volume : volumes) {
    if (std::find(complete.begin(), complete.end(), volume->uuid) != complete.end())
      continue;
    for (const char* moment : {"V", "DSME", "SNR"}) {
      expected.insert("/zenda-dm/api/v2/volumes/" + volume->uuid + "/sweeps/" + volume->sweep_id +
                      "/moments/" + moment);
    }
  }
  EXPECT_EQ(recorded.MomentTargets(), expected);
  const auto after = Files(mirror);
  for (const auto& [file, identity] : kept) {
    if (file != "volumes.json" && file != "volumes.journal") {
      EXPECT_EQ(after.at(file), identity) << file;
    }
  }
}

// What a killed download leaves: every listed volume has its three moments whole, no file under
// its own name is half-written (temporary names are hidden), and dm-emulator serves exactly the
// listed volumes.
void ExpectServable(const fs::path& mirror) {
  if (!fs::exists(mirror))
    return;  // killed before it made the directory
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(mirror)) {
    if (!entry.is_regular_file() || entry.path().filename().string().front() == '.' ||
        entry.path().extension() != ".pb")
      continue;
    tkd::pb::input::Sweep sweep;
    EXPECT_TRUE(sweep.ParseFromString(ReadWholeFile(entry.path()))) << entry.path();
  }
  const std::vector<std::string> listed = Listed(mirror);
  for (const std::string& id : listed) {
    const Volume& volume = *std::find_if(TheWorld().volumes().begin(), TheWorld().volumes().end(),
                                         [&](const Volume& v) { return v.uuid == id; });
    for (const Moment moment : kMoments)
      EXPECT_TRUE(fs::exists(MomentFile(mirror, volume, moment))) << id;
  }
  if (!fs::exists(mirror / "volumes.json")) {
    EXPECT_TRUE(listed.empty());
    return;
  }
  const Emulator served({"--data", mirror.string()});
  std::set<std::string> ids;
  for (const json& entry :
       json::parse(Http("GET", served.url() + "/zenda-dm/api/v2/volumes/").body))
    ids.insert(entry["uuid"].get<std::string>());
  EXPECT_EQ(ids, std::set<std::string>(listed.begin(), listed.end()));
}

TEST(KdDmDownload, KilledAtRandomMomentsLeavesAServableMirrorThatCompletes) {
  const Emulator dm;
  const fs::path mirror = Scratch("killed");
  const Scan& scan = ScanNamed("Kestrel Point", "PPI_1.5");
  const char* start = "2024-06-01T12:00:00Z";
  const char* end = "2024-06-01T16:00:00Z";
  const std::vector<const Volume*> volumes = VolumesBetween(scan, start, end);
  std::vector<std::string> command = {KD_DM_TOOL, "download", dm.url(), "Kestrel Point",
                                      "PPI_1.5",  start,      end,      mirror.string(),
                                      "--jobs",   "3"};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> after_ms(20, 700);
  for (int kill = 0; kill < 6; ++kill) {
    const int ms = after_ms(random);
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    ChildProcess download(command);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    download.Signal(SIGKILL);
    download.Wait();
    ExpectServable(mirror);
  }
  const std::vector<std::string> before = Listed(mirror);
  ASSERT_LT(before.size(), volumes.size()) << "the downloads ended before they were killed";

  const RecordedDm recorded(dm);
  command[2] = recorded.url();
  const Finished resumed = RunToEnd(command);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Listed(mirror), Ids(volumes));
  ExpectOnlyCompleteFiles(mirror);
  EXPECT_EQ(ReadWholeFile(mirror / "volumes.journal"), "");
  // Nothing listed before was fetched again.
  for (const std::string& target : recorded.MomentTargets()) {
    for (const std::string& id : before)
      EXPECT_EQ(target.find(id), std::string::npos) << target;
  }
}

// A download through a front that breaks moments' transfers in each way a network or a busy
// DM does: each moment's first attempt fails, its second passes, except one volume's V, which
// always meets a 503 and fails when its retries run out. A retry passes; what is not retried
// (a stall) or runs out of retries fails its volume, which is reported and leaves no file.
TEST(KdDmDownload, FaultsOnTheWayLeaveWholeMomentsOrFailedVolumes) {
  const Emulator dm;
  const Scan& scan = ScanNamed("Marsh End", "PPI_1.5");
  const char* start = "2024-06-01T10:00:00Z";
  const char* end = "2024-06-01T13:00:00Z";
  const std::vector<const Volume*> volumes = VolumesBetween(scan, start, end);
  ASSERT_GE(volumes.size(), 30u);
  const Volume& doomed = *volumes[7];
  const auto plan = [](Fault fault, std::size_t body_bytes = 0, int status = 503,
                       std::optional<int> retry_after = std::nullopt) {
    FaultPlan planned;
    planned.fault = fault;
    planned.body_bytes = body_bytes;
    planned.stall = std::chrono::seconds(8);
    planned.status = status;
    planned.retry_after = retry_after;
    return planned;
  };
  const FaultPlan kFirstAttempts[] = {
      plan(Fault::kCloseMidBody, 1000),  // a reset mid-body
      plan(Fault::kAnswer),              // a busy DM: 503
      plan(Fault::kAnswer, 0, 429, 1),   // too many: come back in 1 s
      plan(Fault::kStallThenClose),      // a stalled connection
      plan(Fault::kCloseMidBody, 1),     // a truncated body
      plan(Fault::kCloseWithoutReply),   // a reset before the reply
  };
  std::mutex mutex;
  std::map<std::string, int> attempts;
  FaultInjector front(
      static_cast<unsigned short>(std::stoi(dm.url().substr(dm.url().rfind(':') + 1))),
      [&](const std::string& target) {
        if (target.find("/moments/") == std::string::npos)
          return FaultPlan{};
        if (target.find(doomed.uuid) != std::string::npos && target.size() > 2 &&
            target.substr(target.size() - 2) == "/V")
          return plan(Fault::kAnswer);
        const std::lock_guard<std::mutex> lock(mutex);
        const int attempt = attempts[target]++;
        if (attempt > 0)
          return FaultPlan{};
        return kFirstAttempts[std::hash<std::string>{}(target) % std::size(kFirstAttempts)];
      });
  const fs::path mirror = Scratch("faulty");
  const Finished finished =
      KdDm({"download", "http://127.0.0.1:" + std::to_string(front.port()), "Marsh End", "PPI_1.5",
            start, end, mirror.string(), "--jobs", "4", "--retries", "3", "--timeout", "4"});
  EXPECT_EQ(finished.status, 3) << finished.err;
  // The failed volumes, as the lines after "kd-dm: N of M volumes failed:" name them.
  std::set<std::string> failed;
  bool in_failures = false;
  for (const std::string& line : Lines(finished.err)) {
    if (in_failures)
      failed.insert(line.substr(9, line.find(' ', 9) - 9));
    in_failures = in_failures || line.find(" volumes failed:") != std::string::npos;
  }
  EXPECT_EQ(failed.count(doomed.uuid), 1u) << finished.err;

  // Every other volume is whole, byte for byte, and listed; no failed one left a file.
  std::vector<std::string> expected;
  for (const Volume* volume : volumes) {
    if (failed.count(volume->uuid) != 0) {
      EXPECT_FALSE(fs::exists(mirror / "moments" / volume->uuid)) << volume->uuid;
      continue;
    }
    expected.push_back(volume->uuid);
    const SweepSamples samples = TheWorld().Samples(*volume);
    for (const Moment moment : kMoments) {
      EXPECT_TRUE(ReadWholeFile(MomentFile(mirror, *volume, moment)) ==
                  EncodeMoment(scan, *volume, samples, moment))
          << volume->uuid;
    }
  }
  EXPECT_EQ(Listed(mirror), expected);
  ExpectOnlyCompleteFiles(mirror);
}

TEST(KdDmDownload, OneMirrorTakesOneDownloadAtATime) {
  // The first download waits for a DM that does not answer, holding its mirror.
  FakeDm silent;
  silent.ScriptDefault(
      {200, "{}", "application/json", Fault::kStallThenClose, std::chrono::seconds(60)});
  const fs::path mirror = Scratch("busy");
  const std::vector<std::string> window = {"Harrowfield", "PPI_0.5", "2024-06-01T12:00:00Z",
                                           "2024-06-01T12:10:00Z", mirror.string()};
  std::vector<std::string> first = {KD_DM_TOOL, "download", silent.url()};
  first.insert(first.end(), window.begin(), window.end());
  ChildProcess waiting(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (silent.targets().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(silent.targets().empty());

  std::vector<std::string> second = {"download", Url()};
  second.insert(second.end(), window.begin(), window.end());
  const Finished refused = KdDm(second);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kd-dm: another kd-dm is downloading into " + mirror.string() + "; let it end first\n");

  // Ctrl-C ends the wait for the DM.
  waiting.Signal(SIGINT);
  const Finished interrupted = waiting.Wait();
  EXPECT_EQ(interrupted.status, 130) << interrupted.err;
  EXPECT_EQ(Lines(interrupted.err).back(), "kd-dm: interrupted");
  EXPECT_TRUE(fs::is_empty(mirror));
}

}  // namespace
