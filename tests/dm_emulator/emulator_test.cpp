// SPDX-License-Identifier: Apache-2.0
// dm-emulator as a real process on 127.0.0.1, read through the client library's whole road and
// through plain HTTP: every endpoint, the exact samples, time windows, errors, and recorded
// data directories.
#include "support/child_process.h"
#include "support/emulator_process.h"
#include "support/http_client.h"
#include "support/synthetic_world.h"
#include "support/temp_dir.h"
#include "time_text.h"
#include "world.h"

#include <kd_dm_client/kd_dm_client.h>
#include <kd_dm_client/version.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolmera::kd::dm_client;
using nlohmann::json;
using tolmera::kd::dm_emulator::FormatZulu;
using tolmera::kd::dm_emulator::ParseZulu;
// The world's records, not the Session's of the same names.
using tolmera::kd::dm_emulator::Scan;
using tolmera::kd::dm_emulator::Site;
using tolmera::kd::dm_emulator::Volume;
using namespace kd_test;

// A request that must reach the emulator: a failed transfer raises, so that no comparison of
// two empty bodies can pass.
HttpResult Request(const std::string& url, const std::string& method = "GET") {
  HttpResult result = Http(method, url);
  if (result.code != CURLE_OK)
    throw std::runtime_error(method + " " + url + ": " + curl_easy_strerror(result.code));
  return result;
}

constexpr std::int64_t kSecond = 1'000'000'000;
// The recorded directory holds these volumes; the road cases stay inside them.
constexpr const char* kRecordedFrom = "2024-06-01T12:00:00Z";
constexpr const char* kRecordedTo = "2024-06-01T12:10:00Z";

std::set<std::string> Uuids(const std::vector<const Volume*>& volumes) {
  std::set<std::string> uuids;
  for (const Volume* volume : volumes)
    uuids.insert(volume->uuid);
  return uuids;
}

json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}

// One synthetic emulator, and one serving a directory exported from the same world, shared by
// every test of this file.
class Servers : public testing::Environment {
 public:
  void SetUp() override {
    recorded_dir_ = std::make_unique<TempDir>("recorded");
    const Finished exported = RunToEnd({KD_DM_EMULATOR, "--export", RecordedDir().string(),
                                        "--from", kRecordedFrom, "--to", kRecordedTo});
    ASSERT_EQ(exported.status, 0) << exported.err;
    synthetic_ = std::make_unique<Emulator>();
    recorded_ = std::make_unique<Emulator>(std::vector<std::string>{"--data", RecordedDir()});
  }
  void TearDown() override {
    synthetic_.reset();
    recorded_.reset();
    recorded_dir_.reset();
  }

  static const Emulator& Synthetic() { return *synthetic_; }
  static const Emulator& Recorded() { return *recorded_; }
  static const fs::path& RecordedDir() { return recorded_dir_->path(); }

 private:
  static inline std::unique_ptr<TempDir> recorded_dir_;
  static inline std::unique_ptr<Emulator> synthetic_;
  static inline std::unique_ptr<Emulator> recorded_;
};
const auto* const kServers = testing::AddGlobalTestEnvironment(new Servers);

// --- The library's main road decodes exactly the samples the world holds --------------------

struct RoadCase {
  const char* site;
  const char* scan;
  const char* start;
  const char* end;
  std::size_t volumes;
};

class Road : public testing::TestWithParam<std::tuple<bool, RoadCase>> {
 protected:
  static const std::string& url() {
    return std::get<0>(GetParam()) ? Servers::Recorded().url() : Servers::Synthetic().url();
  }
};

TEST_P(Road, DecodesTheWorldsSamples) {
  const RoadCase& c = std::get<1>(GetParam());
  const Scan& scan = ScanNamed(c.site, c.scan);
  const Site& site = TheWorld().sites()[scan.site];

  std::string source_id;
  DMRestClientGetSourceID(url(), c.site, source_id);
  ASSERT_EQ(source_id, site.id);

  std::vector<VolumeConfig> configs;
  DMRestClientGetVolumeConfigs(url(), source_id, c.scan, configs);
  ASSERT_EQ(configs.size(), 1u);
  const VolumeConfig& config = configs[0];
  EXPECT_EQ(config.getUuid(), scan.uuid);
  EXPECT_EQ(config.getSourceId(), site.id);
  const SweepConfigurations& sweep = config.getSweepConfigurations();
  const bool rhi = scan.kind == tolmera::kd::dm_emulator::SweepKind::kRhi;
  EXPECT_EQ(sweep.getSweepType(),
            rhi ? tkd::pb::input::SweepConfig::RHI : tkd::pb::input::SweepConfig::PPI);
  EXPECT_EQ(sweep.getAngle(), rhi ? scan.azimuth : scan.elevation);
  EXPECT_EQ(sweep.getStepScaleCount(), static_cast<std::uint64_t>(scan.rays));
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleCount(),
            static_cast<std::uint64_t>(scan.bins));
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleStart(), scan.range_start);
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleStep(), scan.range_step);

  std::set<std::string> ids;
  DMRestClientFilterVolumes(url(), source_id, config, c.start, c.end, ids);
  EXPECT_EQ(ids, Uuids(VolumesBetween(scan, c.start, c.end)));
  ASSERT_EQ(ids.size(), c.volumes);

  std::vector<VolumeData> volumes;
  DMRestClientGetVolumes(url(), ids, config, volumes);
  ASSERT_EQ(volumes.size(), c.volumes);
  for (VolumeData& volume : volumes) {
    const Volume* expected = TheWorld().FindVolume(volume.getVolumeUuid());
    ASSERT_NE(expected, nullptr);
    SCOPED_TRACE(expected->uuid);
    EXPECT_EQ(volume.getAcquisitionStarted(),
              static_cast<std::uint64_t>(expected->started / kSecond));
    EXPECT_EQ(volume.getAcquisitionFinished(),
              static_cast<std::uint64_t>(expected->finished / kSecond));
    EXPECT_EQ(volume.getSweepId(), expected->sweep_id);
    EXPECT_EQ(volume.getVolumeConfigurationId(), scan.uuid);
    EXPECT_EQ(FirstDifference(volume.getSweepData().getDataMatrix(),
                              ExpectedTable(TheWorld(), *expected)),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    SyntheticAndRecorded, Road,
    testing::Combine(
        testing::Bool(),
        testing::Values(RoadCase{"Harrowfield", "PPI_0.5", kRecordedFrom, kRecordedTo, 2},
                        // A name with a blank travels percent-encoded.
                        RoadCase{"Kestrel Point", "PPI_1.5", kRecordedFrom, kRecordedTo, 2},
                        RoadCase{"Harrowfield", "PPI_4.0", "2024-06-01T12:05:00Z", kRecordedTo, 1},
                        // Rays that step through the elevations at one azimuth.
                        RoadCase{"Harrowfield", "RHI_225", kRecordedFrom, kRecordedTo, 2},
                        RoadCase{"Marsh End", "PPI_0.5", kRecordedTo, kRecordedTo, 0})),
    [](const auto& info) {
      std::string name = std::string(std::get<0>(info.param) ? "Recorded_" : "Synthetic_") +
                         std::get<1>(info.param).site + "_" + std::get<1>(info.param).scan;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      }
      return name + "_" + std::to_string(info.index);
    });

TEST(Emulator, ServesEverySourceAndConfigurationById) {
  const std::string& url = Servers::Synthetic().url();
  std::vector<Source> sources;
  DMRestClientGetSources(url, sources);
  ASSERT_EQ(sources.size(), TheWorld().sites().size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Site& site = TheWorld().sites()[i];
    EXPECT_EQ(sources[i].getSourceID(), site.id);
    EXPECT_EQ(sources[i].getSourceName(), site.name);
    EXPECT_EQ(sources[i].getSourceLocation().getLatitude(), site.latitude);
    EXPECT_EQ(sources[i].getSourceLocation().getAltitude(), site.altitude);
  }
  for (const Scan& scan : TheWorld().scans()) {
    VolumeConfig config;
    DMRestClientGetVolumeConfig(url, scan.uuid, config);
    EXPECT_EQ(config.getName(), scan.name);
    EXPECT_EQ(config.getSweepConfigurations().getRayConfigurations().getStepScaleCount(),
              static_cast<std::uint64_t>(scan.bins));
  }
}

// Windows hold the volumes whose acquisition started at or after START and before END.
TEST(Emulator, TimeWindowsIncludeTheirStartAndExcludeTheirEnd) {
  const std::string& url = Servers::Synthetic().url();
  const Scan& scan = ScanNamed("Marsh End", "PPI_1.5");
  std::vector<const Volume*> volumes;
  for (const Volume& volume : TheWorld().volumes()) {
    if (&TheWorld().scans()[volume.scan] == &scan)
      volumes.push_back(&volume);
  }
  const Volume& volume = *volumes[100];
  const Volume& next = *volumes[101];
  const std::int64_t ms = 1'000'000;
  const struct {
    std::int64_t start, end;
    std::set<std::string> expected;
  } cases[] = {
      {volume.started, volume.started + ms, {volume.uuid}},
      {volume.started - ms, volume.started, {}},
      {volume.started, volume.started, {}},
      {volume.started + ms, next.started, {}},
      {volume.started, next.started + ms, {volume.uuid, next.uuid}},
  };
  VolumeConfig config;
  config.setUuid(scan.uuid);
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatZulu(c.start) + " " + FormatZulu(c.end));
    std::set<std::string> ids;
    DMRestClientFilterVolumes(url, TheWorld().sites()[scan.site].id, config, FormatZulu(c.start),
                              FormatZulu(c.end), ids);
    EXPECT_EQ(ids, c.expected);
  }
}

TEST(Emulator, ListsFilterByTheQueryValuesGiven) {
  const std::string& url = Servers::Synthetic().url();
  const Scan& scan = ScanNamed("Harrowfield", "PPI_0.5");
  const std::string times = "/zenda-dm/api/v2/volume-configurations/" + scan.uuid + "/times/";
  const struct {
    std::string path;
    std::size_t elements;
  } cases[] = {
      {"/zenda-dm/api/v2/volume-configurations/", TheWorld().scans().size()},
      {"/zenda-dm/api/v2/volume-configurations", TheWorld().scans().size()},
      {"/zenda-dm/api/v2/volume-configurations/?name=PPI_0.5", 3},
      {"/zenda-dm/api/v2/volume-configurations/?sourceId=&name=PPI_0.5", 0},
      {"/zenda-dm/api/v2/volume-configurations/?sourceId=" + TheWorld().sites()[0].id, 4},
      {"/zenda-dm/api/v2/volumes/", TheWorld().volumes().size()},
      {"/zenda-dm/api/v2/volumes", TheWorld().volumes().size()},
      {times + "?start=2024-06-01T00:00:00Z&end=2024-06-02T00:00:00Z", 288},
      {times + "?sourceId=" + TheWorld().sites()[1].id +
           "&start=2024-06-01T00:00:00Z&end=2024-06-02T00:00:00Z",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResult reply = Request(url + c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const json document = json::parse(reply.body);
    ASSERT_TRUE(document.is_array());
    EXPECT_EQ(document.size(), c.elements);
  }
}

TEST(Emulator, AnswersBadRequestsWithJsonErrors) {
  const std::string& url = Servers::Synthetic().url();
  const Volume& volume = TheWorld().volumes()[10];
  const std::string config = TheWorld().scans()[volume.scan].uuid;
  const std::string times = "/zenda-dm/api/v2/volume-configurations/" + config + "/times/?";
  const std::string moments =
      "/zenda-dm/api/v2/volumes/" + volume.uuid + "/sweeps/" + volume.sweep_id + "/moments/";
  const struct {
    std::string path;
    const char* method;
    long status;
    const char* message;
  } cases[] = {
      {"/no/such/path", "GET", 404, "no such resource: /no/such/path"},
      {"/zenda-dm/api/v2/volume-configurations/nope", "GET", 404, "no volume configuration 'nope'"},
      {"/zenda-dm/api/v2/volume-configurations/nope/times/?start=2024-06-01T00:00:00Z&end="
       "2024-06-01T01:00:00Z",
       "GET", 404, "no volume configuration 'nope'"},
      {times + "start=2024-06-01T00:00:00Z", "GET", 400, "missing query parameter 'end'"},
      {times + "start=yesterday&end=2024-06-01T01:00:00Z", "GET", 400,
       "start 'yesterday' is not a UTC time"},
      {times + "start=2024-06-01T00:00:00Z&end=2024-02-30T01:00:00Z", "GET", 400,
       "end '2024-02-30T01:00:00Z' is not a UTC time"},
      {times + "start=2024-06-01T02:00:00Z&end=2024-06-01T01:00:00Z", "GET", 400,
       "end '2024-06-01T01:00:00Z' is before start"},
      {"/zenda-dm/api/v2/volumes/nope/sweeps/" + volume.sweep_id + "/moments/V", "GET", 404,
       "no volume 'nope'"},
      {"/zenda-dm/api/v2/volumes/" + volume.uuid + "/sweeps/nope/moments/V", "GET", 404,
       "has no sweep 'nope'"},
      {moments + "ZDR", "GET", 404, "no moment 'ZDR'"},
      // Empty ids, as the client sends them when it is given none.
      {"/zenda-dm/api/v2/volumes//sweeps//moments/V", "GET", 404, "no such resource"},
      {"/lpn/api/v1/sources", "POST", 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpResult reply = Request(url + c.path, c.method);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const json error = json::parse(reply.body);
    EXPECT_EQ(error["status"], c.status);
    EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos)
        << error["message"];
  }
}

// --- Recorded data directories ----------------------------------------------------------------

TEST(DataDirectory, ExportHoldsTheWindowsVolumesAndTheWholeCatalogue) {
  const fs::path& dir = Servers::RecordedDir();
  EXPECT_EQ(ReadJson(dir / "sources.json"), TheWorld().SourcesDocument());
  EXPECT_EQ(ReadJson(dir / "volume-configurations.json"), TheWorld().ConfigurationsDocument());
  const json volumes = ReadJson(dir / "volumes.json");
  std::size_t expected = 0;
  for (const Volume& volume : TheWorld().volumes()) {
    if (volume.started < *ParseZulu(kRecordedFrom) || volume.started >= *ParseZulu(kRecordedTo))
      continue;
    ASSERT_LT(expected, volumes.size());
    EXPECT_EQ(volumes[expected]["uuid"], volume.uuid);
    ++expected;
    for (const char* moment : {"V", "DSME", "SNR"}) {
      const fs::path file =
          dir / "moments" / volume.uuid / volume.sweep_id / (std::string(moment) + ".pb");
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
  }
  EXPECT_EQ(volumes.size(), expected);
  EXPECT_EQ(expected, 2 * TheWorld().scans().size());
}

TEST(DataDirectory, ServesTheSameBytesAsTheWorldItCameFrom) {
  const json volumes = ReadJson(Servers::RecordedDir() / "volumes.json");
  for (const std::string endpoint :
       {"/lpn/api/v1/sources", "/zenda-dm/api/v2/volume-configurations/?name=PPI_1.5"}) {
    EXPECT_EQ(Request(Servers::Recorded().url() + endpoint).body,
              Request(Servers::Synthetic().url() + endpoint).body)
        << endpoint;
  }
  const std::string moment = "/zenda-dm/api/v2/volumes/" + volumes[3]["uuid"].get<std::string>() +
                             "/sweeps/" + volumes[3]["sweeps"]["0"]["0"].get<std::string>() +
                             "/moments/SNR";
  const HttpResult recorded = Request(Servers::Recorded().url() + moment);
  EXPECT_EQ(recorded.status, 200);
  EXPECT_EQ(recorded.body, Request(Servers::Synthetic().url() + moment).body);
  // A volume outside the recorded window is not there.
  const Volume& other = TheWorld().volumes().front();
  EXPECT_EQ(Request(Servers::Recorded().url() + "/zenda-dm/api/v2/volumes/" + other.uuid +
                    "/sweeps/" + other.sweep_id + "/moments/V")
                .status,
            404);
}

TEST(DataDirectory, AMissingMomentFileIsNotFound) {
  const TempDir pruned("pruned");
  const fs::path& dir = pruned.path();
  fs::copy(Servers::RecordedDir(), dir, fs::copy_options::recursive);
  const json volumes = ReadJson(dir / "volumes.json");
  const std::string uuid = volumes[0]["uuid"];
  const std::string sweep = volumes[0]["sweeps"]["0"]["0"];
  fs::remove(dir / "moments" / uuid / sweep / "DSME.pb");
  {
    const Emulator emulator({"--data", dir.string()});
    const std::string moments =
        emulator.url() + "/zenda-dm/api/v2/volumes/" + uuid + "/sweeps/" + sweep + "/moments/";
    EXPECT_EQ(Request(moments + "V").status, 200);
    const HttpResult missing = Request(moments + "DSME");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("no DSME data"), std::string::npos) << missing.body;
  }
}

TEST(DataDirectory, RefusesToStartOnAMalformedDirectory) {
  const TempDir malformed("malformed");
  const fs::path& dir = malformed.path();
  fs::copy(Servers::RecordedDir() / "sources.json", dir / "sources.json");
  fs::copy(Servers::RecordedDir() / "volume-configurations.json",
           dir / "volume-configurations.json");
  std::ofstream(dir / "volumes.json") << R"([{"uuid": "a", "volumeConfigurationId": "b",
      "acquisitionStarted": "noon", "sweeps": {}}])";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--data", (dir / "absent").string()}, "not a directory"},
      {{"--data", dir.string()}, "volumes: element 0: \"acquisitionStarted\" is not a time"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {KD_DM_EMULATOR, "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished finished = RunToEnd(argv);
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
  }
}

TEST(Emulator, RejectsCommandLinesItCannotUse) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus", "1"}, "unknown option '--bogus'"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "--port: '70000' is not a number from 0 to 65535"},
      {{"--threads", "0"}, "--threads: '0' is not a number from 1 to 256"},
      {{"--from", "2024-06-01T00:00:00Z"}, "--from and --to go with --export"},
      {{"--export", "x", "--to", "2024-06-01T25:00:00Z"}, "--to: '2024-06-01T25:00:00Z' is not"},
      {{"--export", "x", "--data", "y"}, "--data and --export exclude each other"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {KD_DM_EMULATOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished finished = RunToEnd(argv);
    EXPECT_EQ(finished.status, 2) << c.message;
    EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
  }
}

// A notice ends the command line: options before it are not acted on (no server starts, so
// the run ends), and a broken option after it is not looked at.
TEST(Emulator, AnswersHelpAndVersionWithoutServing) {
  const std::string version = std::string("dm-emulator ") + KD_DM_CLIENT_VERSION_STRING + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out_starts_with;
  } cases[] = {
      {{"--help"}, "Usage: dm-emulator"},
      {{"-h"}, "Usage: dm-emulator"},
      {{"--version"}, version},
      {{"--port", "0", "--version"}, version},
      {{"--version", "--port", "70000"}, version},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {KD_DM_EMULATOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished finished = RunToEnd(argv);
    EXPECT_EQ(finished.status, 0) << c.args.back();
    EXPECT_EQ(finished.out.rfind(c.out_starts_with, 0), 0u) << finished.out;
    EXPECT_EQ(finished.err, "");
  }
  EXPECT_EQ(RunToEnd({KD_DM_EMULATOR, "--version"}).out, version);
}

TEST(Emulator, HelpCountsTheWorldsSitesAndProgrammes) {
  const std::string out = RunToEnd({KD_DM_EMULATOR, "--help"}).out;
  const std::string counts = "(" + std::to_string(TheWorld().sites().size()) + " sites,\n" +
                             std::to_string(TheWorld().scans().size()) + " scan programmes,";
  EXPECT_NE(out.find(counts), std::string::npos) << out;
}

}  // namespace
