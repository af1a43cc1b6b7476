// SPDX-License-Identifier: Apache-2.0
// kd-dm as users run it, against a real dm-emulator and a scripted DM: what each command
// prints and writes, and how it fails (exit status and one line of text).
#include "fixtures/fake_dm.h"
#include "kd_dm_run.h"
#include "ppi_picture.h"
#include "support/emulator_process.h"
#include "support/synthetic_world.h"

#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/geometry.h>
#include <kd_dm_client/version.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dm = tolmera::kd::dm_client;
using nlohmann::json;
using namespace kd_test;

constexpr const char* kStart = "2024-06-01T12:00:00Z";
constexpr const char* kEnd = "2024-06-01T12:15:00Z";

const std::string& Url() {
  static const Emulator kEmulator;
  return kEmulator.url();
}

// A URL where nothing listens: a port the kernel just handed out and that was closed again.
std::string DeadUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot find a free port on 127.0.0.1");
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string Joined(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args)
    joined += "'" + arg + "' ";
  return joined;
}

// A failure is one line (a usage error adds where to find help), never a stack trace, and
// nothing on standard output.
void ExpectFailureLine(const Finished& finished, int status, const std::string& message) {
  EXPECT_EQ(finished.status, status);
  EXPECT_EQ(finished.out, "");
  const std::vector<std::string> lines = Lines(finished.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(message, 0), 0u) << lines[0] << "\nexpected: " << message;
  if (status == 2) {
    ASSERT_EQ(lines.size(), 2u) << finished.err;
    EXPECT_EQ(lines[1].rfind("Try 'kd-dm ", 0), 0u) << lines[1];
  } else {
    EXPECT_EQ(lines.size(), 1u) << finished.err;
  }
}

TEST(KdDm, EachWrongCallEndsWithItsStatusAndOneLine) {
  const std::string dead = DeadUrl();
  const std::string csv = (Scratch("no-such-dir") / "out.csv").string();
  const fs::path plain_file = Scratch("plain-file");
  std::ofstream(plain_file) << "not a directory\n";
  const fs::path not_a_mirror = Scratch("not-a-mirror");
  fs::create_directories(not_a_mirror);
  std::ofstream(not_a_mirror / "notes.txt") << "mine\n";
  const std::string forms = dm::kTimeForms;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 2, "kd-dm: no command given"},
      {{"frobnicate"}, 2, "kd-dm: unknown command 'frobnicate'"},
      {{"sources"}, 2, "kd-dm: sources takes URL, got 0 arguments"},
      {{"scans", Url()}, 2, "kd-dm: scans takes URL SITE, got 1 argument"},
      {{"volumes", Url(), "Harrowfield", "", kStart, kEnd}, 2, "kd-dm: volumes: SCAN is empty"},
      {{"fetch", Url(), "", "PPI_0.5", kStart, kEnd}, 2, "kd-dm: fetch: SITE is empty"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--csv"},
       2,
       "kd-dm: --csv needs FILE"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--georef", "--png", "x.png"},
       2,
       "kd-dm: --georef adds to the rows of --csv or --json; give one of them"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--json"},
       2,
       "kd-dm: --json needs FILE"},
      {{"volumes", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--png", "x.png"},
       2,
       "kd-dm: volumes: unknown option '--png'"},
      {{"sources", Url(), "--jobs", "0"}, 2, "kd-dm: --jobs: '0' is not a number from 1 to 64"},
      {{"sources", Url(), "--retries=-1"}, 2, "kd-dm: --retries: '-1' is not a number from 0"},
      {{"sources", Url(), "--timeout", "soon"},
       2,
       "kd-dm: --timeout: 'soon' is not a number of seconds"},
      {{"sources", Url(), "--json"},
       2,
       "kd-dm: sources: unknown option '--json'; JSON is --format json"},
      {{"sources", Url(), "--format", "yaml"}, 2, "kd-dm: --format: 'yaml' is not table or json"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--georef=yes", "--csv", "-"},
       2,
       "kd-dm: --georef takes no value"},
      {{"--csv", "x.csv", "fetch"},
       2,
       "kd-dm: option '--csv' before the command: only --timeout, --jobs and --retries go there"},
      {{"--timeout", "2"}, 2, "kd-dm: no command given"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--csv", "-", "--png", "-"},
       2,
       "kd-dm: only one of --csv, --json and --png can write to standard output (-)"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--odim", "-"},
       2,
       "kd-dm: --odim needs a directory; standard output (-) takes none"},
      {{"volumes", Url(), "Harrowfield", "PPI_0.5", "yesterday", kEnd},
       2,
       "kd-dm: bad time window: start 'yesterday' is not " + forms},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", "2024-02-30T00:00:00Z", kEnd},
       2,
       "kd-dm: bad time window: start '2024-02-30T00:00:00Z' is not " + forms},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, "2024-06-01T12:15:00"},
       2,
       "kd-dm: bad time window: end '2024-06-01T12:15:00' is not " + forms},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kEnd, kStart},
       2,
       "kd-dm: bad time window: end 2024-06-01T12:00:00Z is before start 2024-06-01T12:15:00Z"},
      {{"sources", "ftp://127.0.0.1:21"},
       2,
       "kd-dm: 'ftp://127.0.0.1:21' is not the URL of a DM: it must start with http:// or "
       "https://"},
      {{"download", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, plain_file.string()},
       2,
       "kd-dm: " + plain_file.string() + " is not a directory"},
      {{"download", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, not_a_mirror.string()},
       2,
       "kd-dm: " + not_a_mirror.string() + " is not a mirror of a DM: it holds 'notes.txt'"},
      {{"sources", dead},
       1,
       "kd-dm: cannot reach the DM at " + dead + " for /lpn/api/v1/sources: "},
      {{"fetch", dead, "Harrowfield", "PPI_0.5", kStart, kEnd},
       1,
       "kd-dm: cannot reach the DM at " + dead + " for /lpn/api/v1/sources: "},
      // A base URL with a wrong path is an error with the DM's status and message.
      {{"sources", Url() + "/dm"},
       1,
       "kd-dm: the DM at " + Url() +
           "/dm answered 404 Not Found for /lpn/api/v1/sources: no such resource: "
           "/dm/lpn/api/v1/sources; is the base URL right?"},
      {{"scans", Url(), "Nowhere"},
       1,
       "kd-dm: the DM at " + Url() + " has no site named 'Nowhere'"},
      {{"volumes", Url(), "Harrow", "PPI_0.5", kStart, kEnd},
       1,
       "kd-dm: the DM at " + Url() + " has no site named 'Harrow'"},
      {{"configs", Url(), "Kestrel Point", "PPI_4.0"},
       1,
       "kd-dm: site 'Kestrel Point' has no scan named 'PPI_4.0' (its scans: PPI_0.5, PPI_1.5)"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kStart, "--png", "x.png"},
       1,
       "kd-dm: no volume of Harrowfield / PPI_0.5 from " + std::string(kStart) + " to " + kStart +
           " to draw"},
      {{"fetch", Url(), "Harrowfield", "PPI_4.0", kStart, kEnd, "--csv", csv},
       1,
       "kd-dm: cannot write " + csv + ": No such file or directory"},
      // Every output is checked before the first request: the DM is not even reached.
      {{"fetch", dead, "Harrowfield", "PPI_4.0", kStart, kEnd, "--json", not_a_mirror.string()},
       1,
       "kd-dm: cannot write " + not_a_mirror.string() + ": Is a directory"},
      {{"fetch", dead, "Harrowfield", "PPI_4.0", kStart, kEnd, "--png", csv},
       1,
       "kd-dm: cannot write " + csv + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectFailureLine(KdDm(c.args), c.status, c.message);
  }
  // A refused directory is left as it was.
  EXPECT_EQ(std::distance(fs::directory_iterator(not_a_mirror), fs::directory_iterator()), 1);
}

// The DM's failures as the Session reports them, and the options that bound them.
TEST(KdDm, BrokenDmGivesTheSessionsErrorUnderTheOptionsLimits) {
  const std::string sources = R"({"sources":[{"id":"s1","name":"Alpha","model":"m","type":"t",)"
                              R"("location":{"type":"Point","coordinates":[1,2,3]}}]})";
  const Reply ok{200, sources};
  const Reply busy{503, R"({"status":503,"message":"busy, come back later"})"};
  const std::string kPage = "<html><body>Welcome</body></html>";
  const struct {
    std::string name;
    std::vector<Reply> replies;
    std::vector<std::string> options;
    int status;
    std::string message;  // after "kd-dm: the DM at <url> "
  } cases[] = {
      {"503 not retried",
       {busy, ok},
       {"--retries", "0"},
       1,
       "answered 503 Service Unavailable for /lpn/api/v1/sources: busy, come back later"},
      {"503 retried", {busy, ok}, {"--retries", "1"}, 0, ""},
      {"404 with the DM's message",
       {{404, R"({"status":404,"message":"sources are elsewhere"})"}},
       {},
       1,
       "answered 404 Not Found for /lpn/api/v1/sources: sources are elsewhere; is the base URL "
       "right?"},
      {"stalled past --timeout",
       {{200, sources, "application/json", Fault::kStallThenClose, std::chrono::seconds(20)}},
       {"--timeout", "0.3"},
       1,
       "sent nothing for 300 ms (the stall limit) while answering /lpn/api/v1/sources"},
      {"a page, not a DM",
       {{200, kPage, "text/html"}},
       {},
       1,
       "answered /lpn/api/v1/sources with " + std::to_string(kPage.size()) +
           " bytes that are not a JSON source list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDm fake;
    fake.ScriptSequence("/lpn/api/v1/sources", c.replies);
    std::vector<std::string> args = {"sources", fake.url()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Finished finished = KdDm(args);
    if (c.status == 0) {
      EXPECT_EQ(finished.status, 0) << finished.err;
      EXPECT_NE(finished.out.find("Alpha"), std::string::npos) << finished.out;
      EXPECT_EQ(fake.targets().size(), 2u);
      continue;
    }
    ExpectFailureLine(finished, c.status, "kd-dm: the DM at " + fake.url() + " " + c.message);
  }
}

// A picture draws a PPI; a DM's RHI scan is refused rather than drawn as one.
TEST(KdDm, PictureOfAnRhiScanIsRefused) {
  FakeDm fake;
  fake.ScriptDefault({200, "[]"});
  fake.Script("/lpn/api/v1/sources",
              {200, R"({"sources":[{"id":"s1","name":"Alpha","model":"m","type":"t",)"
                    R"("location":{"type":"Point","coordinates":[1,2,3]}}]})"});
  fake.Script("/zenda-dm/api/v2/volume-configurations/?sourceId=s1",
              {200, R"([{"uuid":"c1","name":"RHI_90","sourceId":"s1","sweepConfigurations":)"
                    R"({"0":{"0":{"type":"RHI","angle":90.0,"stepScaleStart":0.5,)"
                    R"("stepScaleStep":0.5,"stepScaleCount":60,"moments":["V","DSME","SNR"],)"
                    R"("rayConfigurations":[{"stepScaleStart":100.0,"stepScaleStep":200.0,)"
                    R"("stepScaleCount":400}]}}}}])"});
  const fs::path png = Scratch("rhi.png");
  ExpectFailureLine(
      KdDm({"fetch", fake.url(), "Alpha", "RHI_90", kStart, kEnd, "--png", png.string()}), 1,
      "kd-dm: --png draws PPI sweeps; scan 'RHI_90' sweeps in RHI mode");
  EXPECT_FALSE(fs::exists(png));
}

TEST(KdDm, EveryCommandExplainsItself) {
  for (const std::string command :
       {"", "sources", "scans", "configs", "volumes", "fetch", "download"}) {
    std::vector<std::string> args;
    if (!command.empty())
      args.push_back(command);
    args.emplace_back("--help");
    const Finished finished = KdDm(args);
    EXPECT_EQ(finished.status, 0) << command;
    const std::string usage =
        "Usage: kd-dm " + (command.empty() ? "[GLOBAL OPTIONS] COMMAND" : command);
    EXPECT_EQ(finished.out.rfind(usage, 0), 0u) << finished.out;
    EXPECT_NE(finished.out.find("Exit status: 0 done; 1 failed"), std::string::npos);
    EXPECT_EQ(finished.err, "");
  }
  const Finished version = KdDm({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kd-dm ") + KD_DM_CLIENT_VERSION_STRING + "\n");
}

TEST(KdDm, SourcesAsAlignedTableAndAsJson) {
  const Finished table = KdDm({"sources", Url()});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 1 + TheWorld().sites().size());
  const std::size_t id_column = lines[0].find("ID");
  for (std::size_t i = 0; i < TheWorld().sites().size(); ++i) {
    const Site& site = TheWorld().sites()[i];
    EXPECT_EQ(lines[i + 1].rfind(site.name, 0), 0u);
    EXPECT_EQ(lines[i + 1].find(site.id), id_column) << lines[i + 1];
  }

  const Finished as_json = KdDm({"sources", Url(), "--format", "json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json document = json::parse(as_json.out);
  ASSERT_EQ(document["sources"].size(), TheWorld().sites().size());
  const Site& site = TheWorld().sites()[1];
  EXPECT_EQ(document["sources"][1], (json{{"id", site.id},
                                          {"name", site.name},
                                          {"model", site.model},
                                          {"type", site.type},
                                          {"longitude", site.longitude},
                                          {"latitude", site.latitude},
                                          {"altitude", site.altitude}}));
}

TEST(KdDm, ScansOfASiteAndThoseOfOneName) {
  const Finished scans = KdDm({"scans", Url(), "Harrowfield", "--format=json"});
  ASSERT_EQ(scans.status, 0) << scans.err;
  std::vector<const Scan*> expected;
  for (const Scan& scan : TheWorld().scans()) {
    if (TheWorld().sites()[scan.site].name == "Harrowfield")
      expected.push_back(&scan);
  }
  const json listed = json::parse(scans.out)["scans"];
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Scan& scan = *expected[i];
    SCOPED_TRACE(scan.name);
    EXPECT_EQ(listed[i]["id"], scan.uuid);
    EXPECT_EQ(listed[i]["name"], scan.name);
    // A PPI's fixed angle is its elevation, an RHI's its azimuth.
    const bool ppi = scan.kind == tolmera::kd::dm_emulator::SweepKind::kPpi;
    EXPECT_EQ(listed[i]["type"], ppi ? "PPI" : "RHI");
    EXPECT_EQ(listed[i]["angle"], ppi ? scan.elevation : scan.azimuth);
    EXPECT_EQ(listed[i]["rays"], scan.rays);
    EXPECT_EQ(listed[i]["bins"], scan.bins);
    EXPECT_EQ(listed[i]["rangeStart"], scan.range_start);
    EXPECT_EQ(listed[i]["rangeStep"], scan.range_step);
    EXPECT_EQ(listed[i]["moments"], (json{"V", "DSME", "SNR"}));
  }

  const Finished table = KdDm({"scans", Url(), "Harrowfield"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 1 + expected.size());
  EXPECT_EQ(lines[0].rfind("NAME ", 0), 0u) << lines[0];
  for (const std::string column : {"ID", "TYPE", "ANGLE", "RAYS", "BINS", "RANGE STEP (m)"})
    EXPECT_NE(lines[0].find(column), std::string::npos) << column;
  EXPECT_EQ(lines[1].rfind("PPI_0.5  " + expected[0]->uuid + "  PPI", 0), 0u) << lines[1];

  const Finished named = KdDm({"configs", Url(), "Kestrel Point", "PPI_1.5", "--format", "json"});
  ASSERT_EQ(named.status, 0) << named.err;
  const json configs = json::parse(named.out)["scans"];
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["id"], ScanNamed("Kestrel Point", "PPI_1.5").uuid);
}

TEST(KdDm, VolumesInAcquisitionOrderWithTheirTimes) {
  const Scan& scan = ScanNamed("Kestrel Point", "PPI_1.5");
  const std::vector<const Volume*> expected = VolumesBetween(scan, kStart, kEnd);
  ASSERT_EQ(expected.size(), 3u);
  const Finished as_json =
      KdDm({"volumes", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, "--format", "json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json document = json::parse(as_json.out);
  EXPECT_EQ(document["scanId"], scan.uuid);
  ASSERT_EQ(document["volumes"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& volume = document["volumes"][i];
    EXPECT_EQ(volume["id"], expected[i]->uuid);
    EXPECT_EQ(volume["sweepId"], expected[i]->sweep_id);
    EXPECT_EQ(volume["acquisitionStarted"],
              dm::FormatTime(dm::TimePoint(std::chrono::nanoseconds(expected[i]->started))));
    EXPECT_EQ(volume["acquisitionFinished"],
              dm::FormatTime(dm::TimePoint(std::chrono::nanoseconds(expected[i]->finished))));
  }

  const Finished table = KdDm({"volumes", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 2 + expected.size());
  EXPECT_EQ(lines[0], "3 volumes of Kestrel Point / PPI_1.5 (" + scan.uuid + ") from " + kStart +
                          " to " + kEnd);
  EXPECT_EQ(lines[1].rfind("ACQUISITION STARTED", 0), 0u) << lines[1];
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[2 + i].rfind(document["volumes"][i]["acquisitionStarted"].get<std::string>()),
              0u);
    EXPECT_NE(lines[2 + i].find(expected[i]->uuid), std::string::npos);
  }
}

// Site and scan names in another case find the one site and scan named so.
TEST(KdDm, NamesInAnotherCaseFindTheOnlyOneNamedSo) {
  const Finished exact =
      KdDm({"volumes", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, "--format", "json"});
  const Finished other_case =
      KdDm({"volumes", Url(), "KESTREL point", "ppi_1.5", kStart, kEnd, "--format", "json"});
  ASSERT_EQ(exact.status, 0) << exact.err;
  ASSERT_EQ(other_case.status, 0) << other_case.err;
  EXPECT_EQ(other_case.out, exact.out);
}

TEST(KdDm, TimeWindowsInEveryAcceptedForm) {
  const Scan& scan = ScanNamed("Marsh End", "PPI_1.5");
  const struct {
    std::string start, end;
    std::string from, to;  // the window in UTC
  } cases[] = {
      {kStart, kEnd, kStart, kEnd},
      {"2024-06-01T14:00:00+02:00", "2024-06-01T09:15:00-03:00", kStart, kEnd},
      {"2024-06-01T12:00:00.5Z", "2024-06-01T12:15:00.123456789Z", "2024-06-01T12:00:00.500Z",
       "2024-06-01T12:15:00.123456789Z"},
      {"2024-06-01", "2024-06-01", "2024-06-01T00:00:00Z", "2024-06-02T00:00:00Z"},
      {"2024-05-31", "2024-06-01T00:30:00Z", "2024-05-31T00:00:00Z", "2024-06-01T00:30:00Z"},
      {kStart, kStart, kStart, kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " " + c.end);
    const Finished finished =
        KdDm({"volumes", Url(), "Marsh End", "PPI_1.5", c.start, c.end, "--format", "json"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    const json document = json::parse(finished.out);
    EXPECT_EQ(document["start"], c.from);
    EXPECT_EQ(document["end"], c.to);
    std::vector<std::string> ids;
    for (const json& volume : document["volumes"])
      ids.push_back(volume["id"]);
    std::vector<std::string> expected;
    for (const Volume* volume : VolumesBetween(scan, c.from, c.to))
      expected.push_back(volume->uuid);
    EXPECT_EQ(ids, expected);
  }
}

// The text a ray time is written as: seconds since the epoch and the fraction's digits.
std::string EpochText(std::int64_t nanos) {
  std::string text = std::to_string(nanos / 1'000'000'000);
  std::string fraction = std::to_string(nanos % 1'000'000'000);
  fraction.insert(0, 9 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  return fraction.empty() ? text : text + "." + fraction;
}

double Parsed(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
  return value;
}

// The shortest text that reads back as the same double, as the rows must hold it.
std::string Shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// One fetch with every output, checked against the world's own samples.
class Fetch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    result_ = new Finished(
        KdDm({"fetch", Url(), "Harrowfield", "PPI_4.0", kStart, kWindowEnd, "--csv", Csv().string(),
              "--json", Json().string(), "--georef", "--png", Png().string()}));
  }
  static void TearDownTestSuite() { delete result_; }
  static constexpr const char* kWindowEnd = "2024-06-01T12:10:00Z";
  static fs::path Csv() { return Scratch("fetch.csv"); }
  static fs::path Json() { return Scratch("fetch.json"); }
  static fs::path Png() { return Scratch("fetch.png"); }
  static const Scan& TheScan() { return ScanNamed("Harrowfield", "PPI_4.0"); }
  static const Site& TheSite() { return TheWorld().sites()[TheScan().site]; }
  static std::vector<const Volume*> Volumes() {
    return VolumesBetween(TheScan(), kStart, kWindowEnd);
  }

  // The value of each column of every row, in the order of the columns of the CSV, as the
  // world and the library's geometry give them; nothing where a bin has no value.
  struct ExpectedRow {
    std::string volume;
    std::string ray_start;
    std::vector<std::optional<double>> numbers;  // v, range, dsme, snr, azimuth, elevation,
                                                 // x, y, z, lat, lon
  };
  static std::vector<ExpectedRow> ExpectedRows() {
    std::vector<ExpectedRow> rows;
    const dm::Site site{TheSite().id,       TheSite().name,    "", "", TheSite().longitude,
                        TheSite().latitude, TheSite().altitude};
    for (const Volume* volume : Volumes()) {
      const SweepSamples samples = TheWorld().Samples(*volume);
      const Eigen::MatrixXd table = ExpectedTable(TheWorld(), *volume);
      const auto bins = static_cast<std::size_t>(TheScan().bins);
      for (Eigen::Index i = 0; i < table.rows(); ++i) {
        const auto& ray = samples.rays[static_cast<std::size_t>(i) / bins];
        const double azimuth = std::fmod(ray.azimuth_start + 180.0 / TheScan().rays, 360.0);
        const auto value = [&](int column) -> std::optional<double> {
          if (table(i, column) == kNoData)
            return std::nullopt;
          return table(i, column);
        };
        const dm::GatePosition gate =
            dm::LocateGate(site, azimuth, TheScan().elevation, table(i, 2));
        rows.push_back({volume->uuid,
                        EpochText(ray.started / 1000 * 1000),
                        {value(1), table(i, 2), value(3), value(4), azimuth, TheScan().elevation,
                         gate.x, gate.y, gate.z, gate.latitude, gate.longitude}});
      }
    }
    return rows;
  }

  static inline Finished* result_ = nullptr;
};

constexpr const char* kColumns[] = {"volume", "ray_start", "v",         "range", "dsme",
                                    "snr",    "azimuth",   "elevation", "x",     "y",
                                    "z",      "lat",       "lon"};

// The moments' columns: the step of their samples, and the decimals that step needs.
struct SampleStep {
  double step;
  int decimals;
};
std::optional<SampleStep> StepOf(std::size_t column) {
  switch (column) {
    case 2:
      return SampleStep{0.01, 2};
    case 4:
      return SampleStep{360.0 / 65534, 3};
    case 5:
      return SampleStep{0.005, 3};
    default:
      return std::nullopt;
  }
}

// Each number as expected: a moment's value nearer its own sample than any other, with no
// more decimals than its step needs; exactly where kd-dm passes the library's value on;
// within a nanometre or a billionth of a degree for the positions.
void ExpectNumber(const std::optional<double>& expected, std::optional<double> written,
                  std::size_t column) {
  ASSERT_EQ(expected.has_value(), written.has_value()) << kColumns[column];
  if (!expected)
    return;
  if (const std::optional<SampleStep> step = StepOf(column))
    EXPECT_LE(std::abs(*written - *expected), step->step / 2 * (1 + 1e-9)) << kColumns[column];
  else if (column >= 8)
    EXPECT_NEAR(*written, *expected, 1e-9) << kColumns[column];
  else
    EXPECT_EQ(*written, *expected) << kColumns[column];
}

// The decimals of a number's text.
int DecimalsOf(const std::string& text) {
  const std::size_t point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

TEST_F(Fetch, PrintsEveryVolumeInAcquisitionOrder) {
  ASSERT_EQ(result_->status, 0) << result_->err;
  const std::vector<std::string> lines = Lines(result_->out);
  const std::vector<const Volume*> expected = Volumes();
  ASSERT_EQ(lines.size(), 2 + expected.size()) << result_->out;
  EXPECT_EQ(lines[1].rfind("ACQUIRED (UTC)", 0), 0u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Volume& volume = *expected[i];
    SCOPED_TRACE(volume.uuid);
    const SweepSamples samples = TheWorld().Samples(volume);
    std::size_t with_v = 0;
    std::uint16_t low = 65535;
    std::uint16_t high = 1;
    for (const std::uint16_t v : samples.v) {
      if (v != 0) {
        ++with_v;
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    std::istringstream cells(lines[2 + i]);
    std::vector<std::string> cell;
    for (std::string text; cells >> text;)
      cell.push_back(text);
    ASSERT_EQ(cell.size(), 10u) << lines[2 + i];
    EXPECT_EQ(cell[0], dm::FormatTime(dm::TimePoint(std::chrono::nanoseconds(volume.started))));
    EXPECT_EQ(cell[1], volume.uuid);
    EXPECT_EQ(cell[2], std::to_string(TheScan().rays));
    EXPECT_EQ(cell[3], std::to_string(TheScan().bins));
    // Rounded to the table's decimals.
    EXPECT_NEAR(Parsed(cell[4]), 100.0 * with_v / samples.v.size(), 0.05);
    EXPECT_NEAR(Parsed(cell[5]), VValue(low), 0.005);
    EXPECT_NEAR(Parsed(cell[6]), VValue(high), 0.005);
    // The mean of every bin's SNR, with or without a velocity.
    double snr_sum = 0;
    for (const std::uint16_t snr : samples.snr)
      snr_sum += SnrValue(snr);
    EXPECT_NEAR(Parsed(cell[7]), snr_sum / static_cast<double>(samples.snr.size()), 0.005);
  }
}

TEST_F(Fetch, ReportsProgressAndWhatItWrote) {
  const std::vector<std::string> lines = Lines(result_->err);
  const std::vector<const Volume*> volumes = Volumes();
  ASSERT_EQ(lines.size(), volumes.size() + 3) << result_->err;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("kd-dm: fetched " + std::to_string(i + 1) + "/" +
                                 std::to_string(volumes.size()) + " " + volumes[i]->uuid + " ",
                             0),
              0u)
        << lines[i];
  }
  EXPECT_EQ(lines[volumes.size()], "kd-dm: wrote " + Csv().string());
  EXPECT_EQ(lines[volumes.size() + 1], "kd-dm: wrote " + Json().string());
  EXPECT_EQ(lines[volumes.size() + 2],
            "kd-dm: wrote " + Png().string() + " (volume " + volumes.back()->uuid + ")");
  // Only the files asked for are in the directory: no temporary file is left.
  for (const fs::directory_entry& entry : fs::directory_iterator(Csv().parent_path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(Fetch, CsvHoldsEveryBinWithItsPositionInShortestNumbers) {
  std::ifstream in(Csv());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "volume,ray_start,v,range,dsme,snr,azimuth,elevation,x,y,z,lat,lon");
  const std::vector<ExpectedRow> expected = ExpectedRows();
  std::size_t row = 0;
  for (; std::getline(in, line); ++row) {
    ASSERT_LT(row, expected.size());
    const std::vector<std::string> fields = CsvFields(line);
    ASSERT_EQ(fields.size(), 13u) << line;
    SCOPED_TRACE(line);
    ASSERT_EQ(fields[0], expected[row].volume);
    ASSERT_EQ(fields[1], expected[row].ray_start);
    for (std::size_t column = 2; column < 13; ++column) {
      const std::string& field = fields[column];
      std::optional<double> written;
      if (!field.empty()) {
        written = Parsed(field);
        ASSERT_EQ(Shortest(*written), field) << kColumns[column];
        if (const std::optional<SampleStep> step = StepOf(column)) {
          ASSERT_LE(DecimalsOf(field), step->decimals) << kColumns[column];
        }
      }
      ExpectNumber(expected[row].numbers[column - 2], written, column);
      if (HasFailure())
        return;
    }
  }
  EXPECT_EQ(row, expected.size());
}

TEST_F(Fetch, JsonHoldsTheSameRows) {
  // The whole file is one JSON document.
  std::ifstream whole(Json());
  ASSERT_TRUE(json::accept(whole));
  // Rows follow one per line. The CSV's test checks every value; the same writer writes these,
  // so every row is counted and every 13th read member by member.
  std::ifstream in(Json());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "[");
  const std::vector<ExpectedRow> expected = ExpectedRows();
  std::size_t row = 0;
  for (; std::getline(in, line) && line != "]"; ++row) {
    ASSERT_LT(row, expected.size());
    if (row % 13 != 0)
      continue;
    if (line.back() == ',')
      line.pop_back();
    const json object = json::parse(line);
    ASSERT_EQ(object.size(), 13u) << line;
    ASSERT_EQ(object["volume"], expected[row].volume);
    ASSERT_EQ(Shortest(object["ray_start"].get<double>()),
              Shortest(Parsed(expected[row].ray_start)));
    for (std::size_t column = 2; column < 13; ++column) {
      const json& member = object[kColumns[column]];
      std::optional<double> written;
      if (!member.is_null())
        written = member.get<double>();
      ExpectNumber(expected[row].numbers[column - 2], written, column);
      if (HasFailure())
        return;
    }
  }
  EXPECT_EQ(row, expected.size());
}

// The rays do not start at north: a ray's velocities appear at its own azimuth in the picture.
TEST_F(Fetch, PictureDrawsEachRayAtItsAzimuth) {
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
      cairo_image_surface_create_from_png(Png().c_str()), &cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(image.get()), kd_dm_tool::kPictureWidth);
  ASSERT_EQ(cairo_image_surface_get_height(image.get()), kd_dm_tool::kPictureHeight);
  const unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());

  const Volume& latest = *Volumes().back();
  const SweepSamples samples = TheWorld().Samples(latest);
  const Scan& scan = TheScan();
  ASSERT_NE(std::fmod(samples.rays[0].azimuth_start, 360.0), 0.0) << "rays start at north";
  const double max_range = scan.range_start + scan.range_step * (scan.bins - 0.5);
  int matching = 0;
  int checked = 0;
  for (int ray = 0; ray < scan.rays; ray += 3) {
    for (int bin = 20; bin < scan.bins; bin += 7) {
      // A bin well inside an echo: its neighbours in range move the same way, fast.
      const auto v_at = [&](int r, int b) {
        const std::uint16_t v = samples.v[static_cast<std::size_t>(r) * scan.bins + b];
        return v == 0 ? 0.0 : VValue(v);
      };
      const double v = v_at(ray, bin);
      if (std::abs(v) < 8 || v_at(ray, bin - 2) * v < 16 || v_at(ray, bin + 2) * v < 16)
        continue;
      const double azimuth =
          (samples.rays[ray].azimuth_start + 180.0 / scan.rays) * 3.14159265358979 / 180;
      const double pixels =
          (scan.range_start + scan.range_step * bin) / max_range * kd_dm_tool::kDiscRadius;
      const int x = static_cast<int>(kd_dm_tool::kDiscCentreX + pixels * std::sin(azimuth));
      const int y = static_cast<int>(kd_dm_tool::kDiscCentreY - pixels * std::cos(azimuth));
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
      const int red = static_cast<int>((pixel >> 16) & 0xFF);
      const int blue = static_cast<int>(pixel & 0xFF);
      ++checked;
      // Away from the radar is drawn red, towards it blue: pale near 0 on a scale that spans
      // the Nyquist velocity, so only the hue is asked for.
      matching += v > 0 ? red > blue + 10 : blue > red + 10;
    }
  }
  ASSERT_GT(checked, 100);
  EXPECT_GT(matching, checked * 95 / 100) << matching << " of " << checked;
}

TEST(KdDm, FetchWithoutFilesPrintsOnlyItsTable) {
  const Finished finished = KdDm({"fetch", Url(), "Marsh End", "PPI_1.5", kStart, kEnd});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::vector<std::string> lines = Lines(finished.out);
  const std::vector<const Volume*> volumes =
      VolumesBetween(ScanNamed("Marsh End", "PPI_1.5"), kStart, kEnd);
  ASSERT_EQ(lines.size(), 2 + volumes.size()) << finished.out;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_NE(lines[i + 2].find(volumes[i]->uuid), std::string::npos) << lines[i + 2];
    EXPECT_NE(lines[i + 2].find("  360   800  "), std::string::npos) << lines[i + 2];
  }
  for (const std::string& line : Lines(finished.err))
    EXPECT_EQ(line.rfind("kd-dm: fetched ", 0), 0u) << line;
}

// The Nyquist velocity and the PRFs of each volume where the DM sends them (or they follow
// from what it sends), in the table and in its JSON form; the emulator's programmes are the
// oracle (docs/emulator.md).
TEST(KdDm, FetchSummaryShowsNyquistVelocityAndPrf) {
  const struct {
    const char* site;
    const char* scan;
    std::optional<double> nyquist;  // m/s, rounded as the table rounds it
    bool derived;
    std::vector<double> prf;  // Hz
    const char* nyquist_cell;
    const char* prf_cell;
  } cases[] = {
      // Staggered PRT 1.8 and 2.1 ms, no Nyquist velocity sent: the extended one derived.
      {"Harrowfield", "PPI_0.5", 44.41, true, {1 / 1.8e-3, 1 / 2.1e-3}, "44.41", "555.56/476.19"},
      {"Harrowfield", "PPI_4.0", 63.96, false, {1200, 960}, "63.96", "1200/960"},
      // A DM that sends no radar parameters: nothing made up.
      {"Marsh End", "PPI_1.5", std::nullopt, false, {}, "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " / " + c.scan);
    const std::vector<const Volume*> volumes =
        VolumesBetween(ScanNamed(c.site, c.scan), kStart, kEnd);
    ASSERT_FALSE(volumes.empty());

    const Finished as_json =
        KdDm({"fetch", Url(), c.site, c.scan, kStart, kEnd, "--format", "json"});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    const json document = json::parse(as_json.out);
    ASSERT_EQ(document["volumes"].size(), volumes.size());
    for (const json& volume : document["volumes"]) {
      if (c.nyquist) {
        EXPECT_NEAR(volume["nyquistVelocity"].get<double>(), *c.nyquist, 0.005);
        EXPECT_EQ(volume["nyquistVelocityDerived"], c.derived);
      } else {
        EXPECT_TRUE(volume["nyquistVelocity"].is_null()) << volume;
        EXPECT_TRUE(volume["nyquistVelocityDerived"].is_null()) << volume;
      }
      const std::vector<double> prf = volume["prf"];
      ASSERT_EQ(prf.size(), c.prf.size());
      for (std::size_t i = 0; i < prf.size(); ++i)
        EXPECT_NEAR(prf[i], c.prf[i], 1e-9 * c.prf[i]);
    }

    const Finished table = KdDm({"fetch", Url(), c.site, c.scan, kStart, kEnd});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 2 + volumes.size()) << table.out;
    EXPECT_NE(lines[1].find("NYQUIST (m/s)  PRF (Hz)"), std::string::npos) << lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) {
      std::istringstream cells(lines[i]);
      std::vector<std::string> cell;
      for (std::string text; cells >> text;)
        cell.push_back(text);
      ASSERT_EQ(cell.size(), 10u) << lines[i];
      EXPECT_EQ(cell[8], c.nyquist_cell);
      EXPECT_EQ(cell[9], c.prf_cell);
    }
  }
}

// "-" is standard output: the rows go there, the table of volumes to standard error, and the
// options every command takes may come before the command.
TEST(KdDm, RowsOnStandardOutputAndGlobalOptionsFirst) {
  const fs::path csv = Scratch("to-file.csv");
  const Finished to_file =
      KdDm({"fetch", Url(), "Marsh End", "PPI_1.5", kStart, kEnd, "--csv", csv.string()});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const Finished piped = KdDm({"--timeout", "20", "--jobs=2", "fetch", Url(), "Marsh End",
                               "PPI_1.5", kStart, kEnd, "--csv", "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == ReadWholeFile(csv));
  // The table, then what was written, on standard error.
  const std::vector<std::string> table = Lines(to_file.out);
  std::vector<std::string> errors;
  for (const std::string& line : Lines(piped.err)) {
    if (line.rfind("kd-dm: fetched ", 0) != 0)
      errors.push_back(line);
  }
  std::vector<std::string> expected = table;
  expected.push_back("kd-dm: wrote standard output");
  EXPECT_EQ(errors, expected);
  EXPECT_FALSE(fs::exists("-"));
}

}  // namespace
