// kd-dm as users run it, against a real dm-emulator: what each command prints, what it writes,
// and how it fails (exit status and one line of text).
#include "support/child_process.h"
#include "support/emulator_process.h"
#include "support/synthetic_world.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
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

Finished KdDm(std::vector<std::string> args) {
  args.insert(args.begin(), KD_DM_TOOL);
  return RunToEnd(args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A path in a directory of this run's own, removed when the tests end.
fs::path Scratch(const std::string& name) {
  static const TempDir kDirectory("kd_dm_tests");
  return kDirectory.path() / name;
}

TEST(KdDm, FailuresGiveOneLineAndTheirExitStatus) {
  const std::string dead = DeadUrl();
  const std::string csv = (Scratch("no-such-dir") / "out.csv").string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 2, "kd-dm: no command given"},
      {{"frobnicate"}, 2, "kd-dm: unknown command 'frobnicate'"},
      {{"sources"}, 2, "kd-dm: sources takes URL, got 0 arguments"},
      {{"configs", Url(), "Harrowfield"}, 2, "kd-dm: configs takes URL SITE SCAN, got 2 arguments"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--csv"},
       2,
       "kd-dm: --csv needs a file name"},
      {{"volumes", Url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--png", "x.png"},
       2,
       "kd-dm: volumes: unknown option '--png'"},
      {{"volumes", Url(), "Harrowfield", "PPI_0.5", "yesterday", kEnd},
       2,
       "kd-dm: bad time window: START 'yesterday' is not a UTC time such as 2024-06-01T10:00:00Z"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", "2024-02-30T00:00:00Z", kEnd},
       2,
       "kd-dm: bad time window: START '2024-02-30T00:00:00Z' is not a UTC time"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, "2024-06-01T12:15:00"},
       2,
       "kd-dm: bad time window: END '2024-06-01T12:15:00' is not a UTC time"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kEnd, kStart},
       2,
       "kd-dm: bad time window: END 2024-06-01T12:00:00Z is before START 2024-06-01T12:15:00Z"},
      {{"sources", dead}, 1, "kd-dm: cannot read the sources of the DM at " + dead + ": "},
      {{"fetch", dead, "Harrowfield", "PPI_0.5", kStart, kEnd},
       1,
       "kd-dm: cannot read the sources of the DM at " + dead + ": "},
      {{"configs", Url(), "Nowhere", "PPI_0.5"},
       1,
       "kd-dm: the DM at " + Url() + " has no source named 'Nowhere'"},
      {{"volumes", Url(), "harrowfield", "PPI_0.5", kStart, kEnd},
       1,
       "kd-dm: the DM at " + Url() + " has no source named 'harrowfield'"},
      {{"configs", Url(), "Kestrel Point", "PPI_4.0"},
       1,
       "kd-dm: source 'Kestrel Point' has no scan named 'PPI_4.0' (DM_NO_VOLUME_CONFIG)"},
      {{"fetch", Url(), "Harrowfield", "PPI_0.5", kStart, kStart, "--png", "x.png"},
       1,
       "kd-dm: no volume of Harrowfield / PPI_0.5 from " + std::string(kStart) + " to " + kStart +
           " to draw"},
      {{"fetch", Url(), "Harrowfield", "PPI_4.0", kStart, kEnd, "--csv", csv},
       1,
       "kd-dm: cannot write " + csv},
  };
  for (const auto& c : cases) {
    std::string command;
    for (const auto& arg : c.args)
      command += arg + " ";
    SCOPED_TRACE(command);
    const Finished finished = KdDm(c.args);
    EXPECT_EQ(finished.status, c.status);
    EXPECT_EQ(finished.out, "");
    const std::vector<std::string> lines = Lines(finished.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.message, 0), 0u) << lines[0];
    // One line of text; a usage error adds where to find help. Never a stack trace.
    if (c.status == 2) {
      ASSERT_EQ(lines.size(), 2u) << finished.err;
      EXPECT_EQ(lines[1].rfind("Try 'kd-dm ", 0), 0u) << lines[1];
    } else {
      EXPECT_EQ(lines.size(), 1u) << finished.err;
    }
  }
}

TEST(KdDm, PictureWithoutItsDrawingModuleIsOneFailureLine) {
  // A copy of the program with no module beside it, nor where an installation keeps it.
  const fs::path alone = Scratch("alone");
  fs::create_directories(alone);
  fs::copy_file(KD_DM_TOOL, alone / "kd-dm", fs::copy_options::overwrite_existing);
  const Finished finished =
      RunToEnd({(alone / "kd-dm").string(), "fetch", Url(), "Harrowfield", "PPI_0.5", kStart,
                "2024-06-01T12:05:00Z", "--png", (alone / "x.png").string()});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "");
  const std::vector<std::string> lines = Lines(finished.err);
  ASSERT_EQ(lines.size(), 1u) << finished.err;
  EXPECT_EQ(lines[0].rfind("kd-dm: cannot load the drawing module: ", 0), 0u) << lines[0];
}

TEST(KdDm, EveryCommandExplainsItself) {
  for (const std::string command : {"", "sources", "configs", "volumes", "fetch"}) {
    std::vector<std::string> args;
    if (!command.empty())
      args.push_back(command);
    args.emplace_back("--help");
    const Finished finished = KdDm(args);
    EXPECT_EQ(finished.status, 0) << command;
    const std::string usage = "Usage: kd-dm " + (command.empty() ? "COMMAND" : command);
    EXPECT_EQ(finished.out.rfind(usage, 0), 0u) << finished.out;
    EXPECT_EQ(finished.err, "");
  }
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

  const Finished as_json = KdDm({"sources", Url(), "--json"});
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

TEST(KdDm, ConfigsAndVolumesOfAScanProgramme) {
  const Scan& scan = ScanNamed("Kestrel Point", "PPI_1.5");
  const Finished configs = KdDm({"configs", Url(), "Kestrel Point", "PPI_1.5", "--json"});
  ASSERT_EQ(configs.status, 0) << configs.err;
  const json config = json::parse(configs.out)["configurations"][0];
  EXPECT_EQ(config["uuid"], scan.uuid);
  EXPECT_EQ(config["sweepType"], "PPI");
  EXPECT_EQ(config["angle"], scan.elevation);
  EXPECT_EQ(config["rays"], scan.rays);
  EXPECT_EQ(config["bins"], scan.bins);
  EXPECT_EQ(config["rangeStep"], scan.range_step);
  EXPECT_EQ(config["moments"], (json{"V", "DSME", "SNR"}));

  const Finished volumes =
      KdDm({"volumes", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd, "--json"});
  ASSERT_EQ(volumes.status, 0) << volumes.err;
  std::set<std::string> expected;
  for (const Volume* volume : VolumesBetween(scan, kStart, kEnd))
    expected.insert(volume->uuid);
  EXPECT_EQ(json::parse(volumes.out)["volumes"].get<std::set<std::string>>(), expected);

  const Finished table = KdDm({"volumes", Url(), "Kestrel Point", "PPI_1.5", kStart, kEnd});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 2 + expected.size());
  EXPECT_EQ(lines[0].rfind("3 volumes of Kestrel Point / PPI_1.5 (" + scan.uuid + ")", 0), 0u);
  EXPECT_EQ(lines[1], "VOLUME");
}

// One fetch with every output, checked against the world's own samples.
class Fetch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    result_ = new Finished(KdDm({"fetch", Url(), "Harrowfield", "PPI_4.0", kStart, kEnd, "--json",
                                 "--csv", Csv().string(), "--png", Png().string()}));
  }
  static void TearDownTestSuite() { delete result_; }
  static fs::path Csv() { return Scratch("fetch.csv"); }
  static fs::path Png() { return Scratch("fetch.png"); }
  static const Scan& TheScan() { return ScanNamed("Harrowfield", "PPI_4.0"); }

  static inline Finished* result_ = nullptr;
};

TEST_F(Fetch, SummarisesEveryVolumeInTimeOrder) {
  ASSERT_EQ(result_->status, 0) << result_->err;
  const json document = json::parse(result_->out);
  const std::vector<const Volume*> expected = VolumesBetween(TheScan(), kStart, kEnd);
  ASSERT_EQ(document["volumes"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Volume& volume = *expected[i];
    const json& summary = document["volumes"][i];
    SCOPED_TRACE(volume.uuid);
    EXPECT_EQ(summary["uuid"], volume.uuid);
    EXPECT_EQ(summary["acquisitionStartedSeconds"], volume.started / 1'000'000'000);
    EXPECT_EQ(summary["rows"], TheScan().rays * TheScan().bins);
    const SweepSamples samples = TheWorld().Samples(volume);
    const auto with_v =
        std::count_if(samples.v.begin(), samples.v.end(), [](std::uint16_t v) { return v != 0; });
    EXPECT_DOUBLE_EQ(summary["vCoveragePercent"].get<double>(),
                     100.0 * static_cast<double>(with_v) / static_cast<double>(samples.v.size()));
    std::uint16_t low = 65535;
    std::uint16_t high = 1;
    for (const std::uint16_t v : samples.v) {
      if (v != 0) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    EXPECT_EQ(summary["vMin"], VValue(low));
    EXPECT_EQ(summary["vMax"], VValue(high));
  }
}

TEST_F(Fetch, ReportsProgressAndWhatItWrote) {
  const std::vector<std::string> lines = Lines(result_->err);
  ASSERT_EQ(lines.size(), 5u) << result_->err;
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(lines[i].rfind("kd-dm: fetched " + std::to_string(i + 1) + "/3 ", 0), 0u);
  EXPECT_EQ(lines[3], "kd-dm: wrote " + Csv().string());
  const Volume* latest = VolumesBetween(TheScan(), kStart, kEnd).back();
  EXPECT_EQ(lines[4], "kd-dm: wrote " + Png().string() + " (volume " + latest->uuid + ")");
}

TEST_F(Fetch, CsvHoldsEveryDecodedRangeBin) {
  std::ifstream in(Csv());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "volume,ray_time,v,range,dsme,snr");
  std::map<std::string, Eigen::MatrixXd> tables;
  for (const Volume* volume : VolumesBetween(TheScan(), kStart, kEnd))
    tables.emplace(volume->uuid, ExpectedTable(TheWorld(), *volume));
  std::map<std::string, Eigen::Index> rows;
  std::size_t no_data_lines = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string field; std::getline(cells, field, ',');)
      fields.push_back(field);
    if (line.back() == ',')
      fields.emplace_back();
    ASSERT_EQ(fields.size(), 6u) << line;
    ASSERT_EQ(tables.count(fields[0]), 1u) << line;
    const Eigen::MatrixXd& table = tables[fields[0]];
    const Eigen::Index row = rows[fields[0]]++;
    ASSERT_LT(row, table.rows());
    for (int column = 0; column < 5; ++column) {
      const std::string& field = fields[static_cast<std::size_t>(column) + 1];
      if (field.empty()) {
        ++no_data_lines;
        ASSERT_EQ(table(row, column), kNoData) << line;
        continue;
      }
      double value = 0;
      std::from_chars(field.data(), field.data() + field.size(), value);
      ASSERT_EQ(value, table(row, column)) << line;
    }
  }
  for (const auto& [uuid, table] : tables)
    EXPECT_EQ(rows[uuid], table.rows()) << uuid;
  EXPECT_GT(no_data_lines, 0u);
}

TEST_F(Fetch, PictureIsAPngOfTheDocumentedSizeWithBothSignsOfVelocity) {
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
      cairo_image_surface_create_from_png(Png().c_str()), &cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(image.get()), 900);
  ASSERT_EQ(cairo_image_surface_get_height(image.get()), 760);
  const unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  int reddish = 0;
  int greenish = 0;
  for (std::ptrdiff_t y = 0; y < 760; ++y) {
    for (std::ptrdiff_t x = 0; x < 680; ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
      const auto r = static_cast<int>((pixel >> 16) & 0xFF);
      const auto g = static_cast<int>((pixel >> 8) & 0xFF);
      if (r > g + 60)
        ++reddish;
      if (g > r + 40)
        ++greenish;
    }
  }
  // A wind blowing across the radar is seen coming towards it on one side, going on the other.
  EXPECT_GT(reddish, 500);
  EXPECT_GT(greenish, 500);
}

TEST(KdDm, FetchPrintsATableForPeople) {
  const Finished finished = KdDm({"fetch", Url(), "Marsh End", "PPI_1.5", kStart, kEnd});
  ASSERT_EQ(finished.status, 0) << finished.err;
  const std::vector<std::string> lines = Lines(finished.out);
  ASSERT_EQ(lines.size(), 5u) << finished.out;
  EXPECT_EQ(lines[1].rfind("ACQUIRED (UTC)", 0), 0u);
  const std::vector<const Volume*> volumes =
      VolumesBetween(ScanNamed("Marsh End", "PPI_1.5"), kStart, kEnd);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_NE(lines[i + 2].find(volumes[i]->uuid), std::string::npos) << lines[i + 2];
    EXPECT_NE(lines[i + 2].find("  360   800  "), std::string::npos) << lines[i + 2];
  }
}

}  // namespace
