// SPDX-License-Identifier: Apache-2.0
// libkd_dm_export: ODIM_H5 and CfRadial files of real sweep records (fetched from dm-emulator
// through the Session, or decoded from sweeps built here), read back by independent readers
// (h5py; netCDF4 and xarray) run as processes; and what happens when a file cannot be written.
#include <kd_dm_client/session.h>
#include <kd_dm_client/sweep_table.h>
#include <kd_dm_export/kd_dm_export.h>

#include "fixtures/fake_dm.h"
#include "support/child_process.h"
#include "support/emulator_process.h"
#include "support/scripted_moments.h"
#include "support/sweep_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;
namespace ex = tolmera::kd::dm_export;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kJune1 = 1717200000;  // 2024-06-01T00:00:00Z

dm::TimePoint Time(const char* text) {
  return *dm::ParseTime(text);
}

std::set<std::string> Entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Records ------------------------------------------------------------------------------

// The records of a scan programme acquired in [start, end), fetched from the emulator.
std::vector<dm::SweepRecord> FetchRecords(const std::string& url, const char* site_name,
                                          const char* scan_name, const char* start,
                                          const char* end) {
  dm::Session session(url);
  const dm::Site site = session.FindSite(site_name);
  const dm::Scan scan = session.FindScan(site, scan_name);
  std::vector<dm::SweepRecord> records;
  session.Fetch(site, scan, session.Volumes(scan, Time(start), Time(end)),
                [&](dm::Fetched<dm::SweepRecord>& fetched) {
                  if (fetched.value)
                    records.push_back(std::move(*fetched.value));
                  else
                    ADD_FAILURE() << fetched.error->what();
                  return true;
                });
  return records;
}

struct BuiltRay {
  double azimuth_start, azimuth_stop;
  double elevation_start, elevation_stop;
};

// A sweep built here: rays one second apart from 2024-06-01T12:00:00Z, samples given per
// field (rays x bins).
struct BuiltSweep {
  std::string site = "Harrowfield";
  std::string scan = "PPI_0.5";
  dm::SweepMode mode = dm::SweepMode::kPpi;
  double fixed_angle = 0.5;
  std::vector<BuiltRay> rays;
  std::size_t bins = 0;
  std::vector<std::uint16_t> v, dsme, snr;
  dm::TimePoint started = Time("2024-06-01T12:00:00Z");
};

std::string BuiltReply(const BuiltSweep& built, const std::vector<std::uint16_t>& samples) {
  tkd::pb::input::Sweep sweep = kd_test::BuildSweep({samples});
  for (std::size_t k = 0; k < built.rays.size(); ++k) {
    auto* ray = sweep.add_ray();
    const std::int64_t second = kJune1 + std::int64_t{12} * 3600 + static_cast<std::int64_t>(k);
    ray->mutable_start_time()->set_esec(second);
    ray->mutable_start_time()->set_usec(250'000);
    ray->mutable_end_time()->set_esec(second + 1);
    ray->mutable_end_time()->set_usec(0);
    ray->mutable_az_range()->set_start(built.rays[k].azimuth_start);
    ray->mutable_az_range()->set_stop(built.rays[k].azimuth_stop);
    ray->mutable_el_range()->set_start(built.rays[k].elevation_start);
    ray->mutable_el_range()->set_stop(built.rays[k].elevation_stop);
  }
  return sweep.SerializeAsString();
}

dm::SweepRecord BuiltRecord(const BuiltSweep& built) {
  const dm::Site site{"site-1", built.site, "KD-C250", "WEATHER_RADAR", 24.87, 60.9, 139.0};
  dm::Scan scan;
  scan.id = "scan-1";
  scan.name = built.scan;
  scan.site_id = site.id;
  scan.mode = built.mode;
  scan.fixed_angle = built.fixed_angle;
  scan.rays = built.rays.size();
  scan.bins = built.bins;
  scan.range_start = 125.0;
  scan.range_step = 250.0;
  const dm::Volume volume{"volume-1", built.started, built.started + std::chrono::seconds(30),
                          "sweep-1", scan.id};
  return dm::SweepRecord::Decode(site, scan, volume, BuiltReply(built, built.v),
                                 BuiltReply(built, built.dsme), BuiltReply(built, built.snr));
}

// Eight rays of 45 degrees, the DM's first starting east of south, one of them across north.
BuiltSweep RaysAcrossNorth() {
  BuiltSweep built;
  built.bins = 5;
  for (int k = 0; k < 8; ++k) {
    const double start = std::fmod(112.5 + 45.0 * k, 360.0);
    built.rays.push_back({start, std::fmod(start + 45.0, 360.0), 0.5, 0.5});
  }
  for (std::size_t i = 0; i < built.rays.size() * built.bins; ++i) {
    built.v.push_back(i % 3 == 0 ? 0 : static_cast<std::uint16_t>(30000 + 17 * i));
    built.dsme.push_back(static_cast<std::uint16_t>(1 + 811 * i));
    built.snr.push_back(static_cast<std::uint16_t>(33000 + 5 * i));
  }
  return built;
}

// Samples on the values a file would otherwise take to mark bins without a value: DSME 0 in a
// bin with a velocity, SNR 0 and 65535; the files mark with values no bin holds instead.
BuiltSweep SamplesOnTheUsualMarks() {
  BuiltSweep built = RaysAcrossNorth();
  built.started = Time("2024-06-01T13:00:00Z");
  built.rays.clear();
  for (int k = 0; k < 4; ++k)
    built.rays.push_back({90.0 * k, 90.0 * (k + 1), 0.5, 0.5});
  built.v.resize(20);
  built.dsme.resize(20);
  built.snr.resize(20);
  built.v[0] = 1;  // the lowest velocity, -327.67 m/s
  built.dsme[0] = 0;
  built.dsme[1] = 65535;
  built.snr[2] = 0;
  built.snr[3] = 65535;
  built.snr[4] = 1;
  return built;
}

// --- Reading the files back ---------------------------------------------------------------

// What the readers compare a file with: the record's own site, scan, rays and ranges, and the
// legacy table's V, DSME and SNR columns as raw doubles.
json Expectation(const std::string& name, const dm::SweepRecord& record, const fs::path& odim,
                 const fs::path& cfradial, const fs::path& directory,
                 const dm::SiteInformation* information, const json& entry, bool from_emulator) {
  json rays = json::array();
  for (const dm::Ray& ray : record.ray_list()) {
    rays.push_back(
        {{"start_ns", ray.start.time_since_epoch().count()},
         {"end_ns", ray.end.time_since_epoch().count()},
         {"azimuth", {ray.azimuth.start, ray.azimuth.centre, ray.azimuth.stop}},
         {"elevation", {ray.elevation.start, ray.elevation.centre, ray.elevation.stop}}});
  }
  const SweepData::Matrix table = ToTable(record);
  json columns;
  for (const auto& [field, column] :
       {std::pair{"V", dm::TableColumn::kV}, std::pair{"DSME", dm::TableColumn::kDsme},
        std::pair{"SNR", dm::TableColumn::kSnr}}) {
    const fs::path file = directory / (name + "." + field + ".f64");
    std::ofstream out(file, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(table.col(column).data()),
        static_cast<std::streamsize>(sizeof(double) * static_cast<std::size_t>(table.rows())));
    columns[field] = file.string();
  }
  const dm::Site& site = record.site();
  const dm::Volume& volume = record.volume();
  json unfilled = json::array();
  for (const ex::UnfilledAttribute& attribute :
       ex::UnfilledAttributes(record, ex::Format::kOdim, information))
    unfilled.push_back(attribute.name);
  return {{"name", name},
          {"odim", odim.string()},
          {"cfradial", cfradial.string()},
          {"mode", dm::SweepModeName(record.scan().mode)},
          {"site",
           {{"id", site.id},
            {"name", site.name},
            {"latitude", site.latitude},
            {"longitude", site.longitude},
            {"altitude", site.altitude}}},
          {"scan",
           {{"name", record.scan().name},
            {"fixed_angle", record.scan().fixed_angle},
            {"range_step", record.scan().range_step}}},
          {"volume",
           {{"id", volume.id},
            {"started", dm::FormatTime(volume.started)},
            {"started_ns", volume.started.time_since_epoch().count()},
            {"finished_ns", volume.finished.time_since_epoch().count()}}},
          {"rays", rays},
          {"ranges", record.ranges()},
          {"table", columns},
          {"no_data", dm::kNoData},
          {"site_information", entry},
          {"from_emulator", from_emulator},
          {"unfilled_odim", unfilled}};
}

// Writes each record in both formats once for the suite, with the emulator's site information
// (`dm-emulator --write-site-info`) or, into a directory of their own, without; and what the
// readers expect of them.
class ReadBack : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Directory() = std::make_unique<kd_test::TempDir>("kd_dm_export");
    const fs::path sites = path() / "sites.json";
    const kd_test::Finished written =
        kd_test::RunToEnd({KD_DM_EMULATOR, "--write-site-info", sites.string()});
    ASSERT_EQ(written.status, 0) << written.err;
    const dm::SiteInformationFile information = dm::SiteInformationFile::Read(sites);
    const json entries = json::parse(ReadAll(sites))["sites"];
    const fs::path without = path() / "without-site-information";
    fs::create_directory(without);
    const kd_test::Emulator emulator;
    const auto fetch = [&](const char* site, const char* scan) {
      return [&, site, scan] {
        return FetchRecords(emulator.url(), site, scan, "2024-06-01T12:00:00Z",
                            "2024-06-01T12:05:00Z");
      };
    };
    const struct {
      const char* name;
      std::function<std::vector<dm::SweepRecord>()> records;
      bool with_site_information = true;
    } cases[] = {
        {"Harrowfield PPI_0.5 at noon",
         [&] {
           return FetchRecords(emulator.url(), "Harrowfield", "PPI_0.5", "2024-06-01T12:00:00Z",
                               "2024-06-01T12:05:00Z");
         }},
        {"Kestrel Point PPI_1.5",
         [&] {
           return FetchRecords(emulator.url(), "Kestrel Point", "PPI_1.5", "2024-06-01T12:00:00Z",
                               "2024-06-01T12:05:00Z");
         }},
        // Slot 144 climbs, slot 145 comes down: the file's rows go up either way.
        {"RHI climbing and descending",
         [&] {
           return FetchRecords(emulator.url(), "Harrowfield", "RHI_225", "2024-06-01T12:00:00Z",
                               "2024-06-01T12:10:00Z");
         }},
        {"rays across north", [] { return std::vector{BuiltRecord(RaysAcrossNorth())}; }},
        {"samples on the usual marks",
         [] { return std::vector{BuiltRecord(SamplesOnTheUsualMarks())}; }},
        // Rays with configurations of their own: a PRF, pulses and unambiguous range each.
        {"Harrowfield PPI_1.5", fetch("Harrowfield", "PPI_1.5")},
        // Its DM sends no radar parameters: the site information's are the only ones.
        {"Marsh End PPI_0.5", fetch("Marsh End", "PPI_0.5")},
        {"Marsh End PPI_0.5 without site information", fetch("Marsh End", "PPI_0.5"), false},
        {"Harrowfield PPI_0.5 without site information", fetch("Harrowfield", "PPI_0.5"), false},
    };
    json expected = json::array();
    for (const auto& c : cases) {
      const std::vector<dm::SweepRecord> records = c.records();
      ASSERT_FALSE(records.empty()) << c.name;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string name = std::string(c.name) + " " + std::to_string(i);
        const dm::SweepRecord& record = records[i];
        const dm::SiteInformation* entry =
            c.with_site_information ? information.Find(record.site()) : nullptr;
        const fs::path directory = c.with_site_information ? path() : without;
        const fs::path odim = ex::WriteToDirectory(record, ex::Format::kOdim, directory, entry);
        const fs::path cfradial =
            ex::WriteToDirectory(record, ex::Format::kCfRadial, directory, entry);
        // The entry Find took (by id, or by the site's name), as the file holds it.
        json entry_json;
        for (const auto& [key, value] : information.sites()) {
          if (&value == entry)
            entry_json = entries[key];
        }
        // The emulator's world is the sites of its site information file.
        const bool from_emulator = entries.contains(record.site().id);
        expected.push_back(
            Expectation(name, record, odim, cfradial, path(), entry, entry_json, from_emulator));
      }
    }
    std::ofstream(path() / "expected.json") << expected.dump();
  }
  static void TearDownTestSuite() { Directory().reset(); }

  static const fs::path& path() { return Directory()->path(); }

  static void ExpectReadBack(const char* script) {
    const kd_test::Finished run =
        kd_test::RunToEnd({KD_DM_PYTHON, std::string(KD_DM_EXPORT_TESTS) + "/" + script,
                           (path() / "expected.json").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

 private:
  // The suite's files, made by SetUpTestSuite.
  static std::unique_ptr<kd_test::TempDir>& Directory() {
    static std::unique_ptr<kd_test::TempDir> directory;
    return directory;
  }
};

TEST_F(ReadBack, OdimFilesReadBackWithH5py) {
  ExpectReadBack("read_odim.py");
}

TEST_F(ReadBack, CfRadialFilesReadBackWithNetcdf4AndXarray) {
  ExpectReadBack("read_cfradial.py");
}

// The radar parameters are the emulator's, the site facts the site information's; each file
// meets its standard's list but for what UnfilledAttributes names; a site that sends no radar
// parameters leaves no trace of them.
TEST_F(ReadBack, RadarAndSiteMetadataAreWhatTheEmulatorSent) {
  ExpectReadBack("read_radar_metadata.py");
}

TEST_F(ReadBack, FilesAreNamedBySiteScanAndAcquisitionTime) {
  std::set<std::string> files;
  for (const std::string& name : Entries(path())) {
    const std::string extension = fs::path(name).extension().string();
    if (extension == ".h5" || extension == ".nc")
      files.insert(name);
  }
  // The emulator's volumes start a fraction of a second into their slot; no temporary file is
  // left.
  std::set<std::string> expected;
  for (const char* name :
       {"Harrowfield_PPI_0.5_20240601T120000.113Z", "Kestrel-Point_PPI_1.5_20240601T120047.049Z",
        "Harrowfield_PPI_1.5_20240601T120040.374Z", "Marsh-End_PPI_0.5_20240601T120014.733Z",
        "Harrowfield_RHI_225_20240601T120200.654Z", "Harrowfield_RHI_225_20240601T120700.696Z",
        "Harrowfield_PPI_0.5_20240601T120000Z", "Harrowfield_PPI_0.5_20240601T130000Z"}) {
    expected.insert(std::string(name) + ".h5");
    expected.insert(std::string(name) + ".nc");
  }
  EXPECT_EQ(files, expected);
}

// --- Names, options, the atomic write ----------------------------------------------------

TEST(FileName, KeepsPortableCharactersAndTheFraction) {
  const struct {
    const char* site;
    const char* scan;
    const char* started;
    const char* name;
  } cases[] = {
      {"Kestrel Point", "PPI_1.5", "2024-06-01T12:00:07.25Z",
       "Kestrel-Point_PPI_1.5_20240601T120007.250Z"},
      {"../etc", "a/b", "2024-06-01T12:00:07Z", "-.-etc_a-b_20240601T120007Z"},
      {"J\xC3\xA4rvi+1", "RHI_225", "2024-06-01T00:00:00.000001Z",
       "J--rvi+1_RHI_225_20240601T000000.000001Z"},
  };
  for (const auto& c : cases) {
    BuiltSweep built = RaysAcrossNorth();
    built.site = c.site;
    built.scan = c.scan;
    built.started = Time(c.started);
    const dm::SweepRecord record = BuiltRecord(built);
    EXPECT_EQ(ex::FileName(record, ex::Format::kOdim), std::string(c.name) + ".h5");
    EXPECT_EQ(ex::FileName(record, ex::Format::kCfRadial), std::string(c.name) + ".nc");
  }
}

TEST(WriteAtomically, ReplacesTheFileOnlyOnceItIsComplete) {
  const kd_test::TempDir directory;
  const fs::path path = directory.path() / "volume.h5";
  std::ofstream(path) << "old";
  EXPECT_THROW(ex::WriteAtomically(path,
                                   [](const fs::path& temporary) {
                                     std::ofstream(temporary) << "half";
                                     throw std::runtime_error("cut short");
                                   }),
               std::runtime_error);
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(Entries(directory.path()), std::set<std::string>{"volume.h5"});

  fs::path written_to;
  ex::WriteAtomically(path, [&](const fs::path& temporary) {
    written_to = temporary;
    EXPECT_EQ(temporary.parent_path(), directory.path());
    EXPECT_EQ(temporary.filename().string().rfind(".volume.h5.", 0), 0u) << temporary;
    std::ofstream(temporary) << "new";
  });
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(Entries(directory.path()), std::set<std::string>{"volume.h5"});
  EXPECT_FALSE(fs::exists(written_to));
}

// Threads only share out the compression, writers on several threads wait for each other only
// for HDF5 and NetCDF, and the files record no times of their own: the same record gives the
// same bytes.
TEST(WriteFile, SameBytesWhateverTheThreads) {
  const kd_test::TempDir directory;
  BuiltSweep built = RaysAcrossNorth();
  built.bins = 3000;  // several chunks
  built.v.resize(built.rays.size() * built.bins, 33000);
  built.dsme.resize(built.rays.size() * built.bins, 100);
  built.snr.resize(built.rays.size() * built.bins, 40000);
  const dm::SweepRecord record = BuiltRecord(built);
  const auto path = [&](const std::string& name, ex::Format format) {
    return directory.path() / (name + ex::FileExtension(format));
  };
  for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial})
    ex::WriteFile(record, format, path("one", format), nullptr, {1, 1});
  std::vector<std::thread> writers;
  for (const int threads : {2, 3, 4}) {
    writers.emplace_back([&, threads] {
      for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial})
        ex::WriteFile(record, format, path(std::to_string(threads), format), nullptr, {1, threads});
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial}) {
    const std::string one = ReadAll(path("one", format));
    for (const char* name : {"2", "3", "4"})
      EXPECT_EQ(ReadAll(path(name, format)), one) << name << ex::FileExtension(format);
  }
}

// A run of volumes through a DirectoryWriter gives the files WriteToDirectory gives.
TEST(DirectoryWriter, WritesTheSameFilesAsWriteToDirectory) {
  const kd_test::TempDir directory;
  std::vector<dm::SweepRecord> records;
  for (const char* started :
       {"2024-06-01T12:00:00Z", "2024-06-01T12:05:00Z", "2024-06-01T12:10:00Z"}) {
    BuiltSweep built = RaysAcrossNorth();
    built.started = Time(started);
    records.push_back(BuiltRecord(built));
  }
  dm::SiteInformation information;
  information.source = {{"NOD", "zzhar"}};
  information.beam_width_h = 0.95;
  for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial}) {
    SCOPED_TRACE(ex::FormatName(format));
    const fs::path one_by_one = directory.path() / "one-by-one";
    const fs::path pipelined = directory.path() / "pipelined";
    fs::create_directories(one_by_one);
    fs::create_directories(pipelined);
    ex::DirectoryWriter writer(format, pipelined);
    for (const dm::SweepRecord& record : records) {
      const fs::path written = writer.Write(record, &information);
      EXPECT_EQ(written, pipelined / ex::FileName(record, format));
      ex::WriteToDirectory(record, format, one_by_one, &information);
    }
    writer.Finish();
    EXPECT_EQ(Entries(pipelined), Entries(one_by_one));
    for (const std::string& name : Entries(one_by_one))
      EXPECT_EQ(ReadAll(pipelined / name), ReadAll(one_by_one / name)) << name;
    fs::remove_all(one_by_one);
    fs::remove_all(pipelined);
  }
}

// A file that cannot be written out fails the next Write, which then writes nothing, or
// Finish; its error names it and nothing of it is left.
TEST(DirectoryWriter, RaisesAFailedFileAtTheNextCall) {
  const kd_test::TempDir directory;
  BuiltSweep first = RaysAcrossNorth();
  BuiltSweep second = RaysAcrossNorth();
  second.started = Time("2024-06-01T12:05:00Z");
  const dm::SweepRecord blocked = BuiltRecord(first);
  const dm::SweepRecord next = BuiltRecord(second);
  const ex::Format format = ex::Format::kOdim;
  const fs::path occupied = directory.path() / ex::FileName(blocked, format);
  fs::create_directories(occupied / "occupied");  // the rename fails: a directory holds the name
  for (const bool by_finish : {true, false}) {
    SCOPED_TRACE(by_finish ? "Finish" : "the next Write");
    ex::DirectoryWriter writer(format, directory.path());
    writer.Write(blocked);
    try {
      if (by_finish)
        writer.Finish();
      else
        writer.Write(next);
      ADD_FAILURE() << "the failure went unreported";
    } catch (const ex::ExportError& e) {
      EXPECT_EQ(e.kind(), ex::ExportError::Kind::kWriteFailed) << e.what();
      EXPECT_EQ(e.path(), occupied);
    }
    writer.Finish();
    EXPECT_EQ(Entries(directory.path()), std::set<std::string>{occupied.filename().string()});
  }
  EXPECT_THROW(ex::DirectoryWriter(format, directory.path(), {0, 0}), ex::ExportError);
}

// What a site information entry lacks is what ODIM_H5 files will lack, named before any
// sweep is fetched; CfRadial needs nothing of it.
TEST(UnfilledAttributes, NamesWhatOnlyTheSiteInformationSupplies) {
  dm::SiteInformation complete;
  complete.source = {{"NOD", "zzhar"}, {"PLC", "Harrowfield"}};
  complete.simulated = true;
  complete.beam_width_h = complete.beam_width_v = 0.95;
  complete.antenna_gain_h = complete.antenna_gain_v = 45.5;
  complete.rx_loss_h = complete.rx_loss_v = 1.9;
  dm::SiteInformation no_node = complete;
  no_node.source.erase("NOD");
  dm::SiteInformation no_vertical_beam = complete;
  no_vertical_beam.beam_width_v.reset();
  const struct {
    const char* name;
    const dm::SiteInformation* information;
    std::vector<std::string> unfilled;
  } cases[] = {
      {"no entry",
       nullptr,
       {"what/source NOD", "how/simulated", "how/RXlossH", "how/RXlossV", "how/antgainH",
        "how/antgainV", "how/beamwH", "how/beamwV"}},
      {"a complete entry", &complete, {}},
      {"no node code", &no_node, {"what/source NOD"}},
      {"no vertical beam width", &no_vertical_beam, {"how/beamwV"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const ex::UnfilledAttribute& attribute :
         ex::UnfilledAttributes(ex::Format::kOdim, c.information)) {
      names.push_back(attribute.name);
      EXPECT_NE(attribute.supply.find("site information file"), std::string::npos)
          << attribute.supply;
    }
    EXPECT_EQ(names, c.unfilled);
    EXPECT_TRUE(ex::UnfilledAttributes(ex::Format::kCfRadial, c.information).empty());
  }
}

// --- What cannot be written ---------------------------------------------------------------

TEST(CheckDirectory, RefusesWhatCannotTakeFilesAndLeavesTheRestAsItWas) {
  const kd_test::TempDir directory;
  std::ofstream(directory.path() / "a-file") << "x";
  struct Case {
    fs::path path;
    const char* says;
  };
  std::vector<Case> cases = {
      {directory.path() / "missing", "it does not exist"},
      {directory.path() / "a-file", "it is not a directory"},
      {directory.path() / "a-file" / "below", "it does not exist"},
      {"/proc", "no file can be created in it"},
  };
  const fs::path read_only = directory.path() / "read-only";
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0)  // root writes where permissions say no
    cases.push_back({read_only, "no file can be created in it (Permission denied)"});
  for (const Case& c : cases) {
    try {
      ex::CheckDirectory(c.path);
      ADD_FAILURE() << c.path << " passed";
    } catch (const ex::ExportError& e) {
      EXPECT_EQ(e.kind(), ex::ExportError::Kind::kUnwritableDirectory) << e.what();
      EXPECT_EQ(e.path(), c.path);
      const std::string says = "cannot write files into '" + c.path.string() + "': " + c.says;
      EXPECT_EQ(std::string(e.what()).rfind(says, 0), 0u) << e.what();
    }
  }
  fs::permissions(read_only, fs::perms::owner_all);
  EXPECT_NO_THROW(ex::CheckDirectory(directory.path()));
  EXPECT_EQ(Entries(directory.path()), (std::set<std::string>{"a-file", "read-only"}));
}

// Writes beyond this many bytes fail (EFBIG) while it lives: a disk that fills up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(WriteFile, AFailingWriteLeavesNoFile) {
  BuiltSweep built = RaysAcrossNorth();
  built.bins = 20000;  // about a megabyte of noisy samples per file
  built.v.resize(built.rays.size() * built.bins);
  built.dsme.resize(built.rays.size() * built.bins);
  built.snr.resize(built.rays.size() * built.bins);
  std::uint64_t noise = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < built.v.size(); ++i) {
    noise = noise * 6364136223846793005u + 1442695040888963407u;
    built.v[i] = static_cast<std::uint16_t>(noise >> 48 | 1);
    built.dsme[i] = static_cast<std::uint16_t>(noise >> 32);
    built.snr[i] = static_cast<std::uint16_t>(noise >> 16);
  }
  const dm::SweepRecord record = BuiltRecord(built);
  for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial}) {
    SCOPED_TRACE(ex::FormatName(format));
    const kd_test::TempDir directory;
    {
      const FileSizeLimit limit(rlim_t{64} * 1024);
      try {
        ex::WriteToDirectory(record, format, directory.path());
        ADD_FAILURE() << "the write went through";
      } catch (const ex::ExportError& e) {
        EXPECT_EQ(e.kind(), ex::ExportError::Kind::kWriteFailed) << e.what();
        EXPECT_EQ(e.path(), directory.path() / ex::FileName(record, format));
        EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(Entries(directory.path()).empty());

    // The rename fails: a directory holds the name.
    fs::create_directories(directory.path() / ex::FileName(record, format) / "occupied");
    try {
      ex::WriteToDirectory(record, format, directory.path());
      ADD_FAILURE() << "the write went through";
    } catch (const ex::ExportError& e) {
      EXPECT_EQ(e.kind(), ex::ExportError::Kind::kWriteFailed) << e.what();
      EXPECT_NE(std::string(e.what()).find("renaming the finished file"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(Entries(directory.path()), std::set<std::string>{ex::FileName(record, format)});
  }
}

TEST(WriteFile, RefusesRecordsAndOptionsItCannotWriteBeforeTouchingTheDisk) {
  BuiltSweep manual = RaysAcrossNorth();
  manual.mode = dm::SweepMode::kManual;
  // One ray of 65536 bins whose SNR takes every value.
  BuiltSweep every_value;
  every_value.rays = {{0, 1, 0.5, 0.5}};
  every_value.bins = 65536;
  every_value.v.assign(65536, 33000);
  every_value.dsme.assign(65536, 1);
  for (std::uint32_t s = 0; s < 65536; ++s)
    every_value.snr.push_back(static_cast<std::uint16_t>(s));
  const struct {
    const char* name;
    BuiltSweep sweep;
    ex::WriteOptions options;
    ex::ExportError::Kind kind;
    const char* says;
  } cases[] = {
      {"manual sweep",
       manual,
       {},
       ex::ExportError::Kind::kUnsupportedSweep,
       "sweeps in MANUAL mode; only PPI and RHI sweeps are written"},
      {"every SNR value taken",
       every_value,
       {},
       ex::ExportError::Kind::kUnsupportedSweep,
       "its SNR samples take 65536 of the 65536 16-bit values"},
      {"deflate level 0",
       RaysAcrossNorth(),
       {0, 0},
       ex::ExportError::Kind::kInvalidArgument,
       "the deflate level must be 1 to 9, not 0"},
      {"deflate level 10",
       RaysAcrossNorth(),
       {10, 0},
       ex::ExportError::Kind::kInvalidArgument,
       "the deflate level must be 1 to 9, not 10"},
      {"threads -1",
       RaysAcrossNorth(),
       {1, -1},
       ex::ExportError::Kind::kInvalidArgument,
       "the number of threads must be 0 (one per processor) or more, not -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dm::SweepRecord record = BuiltRecord(c.sweep);
    for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial}) {
      const kd_test::TempDir directory;
      try {
        ex::WriteToDirectory(record, format, directory.path(), nullptr, c.options);
        ADD_FAILURE() << "written as " << ex::FormatName(format);
      } catch (const ex::ExportError& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      EXPECT_TRUE(Entries(directory.path()).empty());
    }
  }
}

// ODIM_H5 keeps values per ray in attributes of at most 64 KiB: up to 8000 rays are written.
TEST(WriteFile, OdimTakesUpTo8000Rays) {
  const kd_test::TempDir directory;
  for (const std::size_t rays : {8000, 8001}) {
    BuiltSweep built;
    built.bins = 1;
    for (std::size_t k = 0; k < rays; ++k)
      built.rays.push_back(
          {0.045 * static_cast<double>(k), 0.045 * static_cast<double>(k + 1), 0.5, 0.5});
    built.v.assign(rays, 33000);
    built.dsme.assign(rays, 1);
    built.snr.assign(rays, 40000);
    built.started = Time("2024-06-01T12:00:00Z") + std::chrono::seconds(rays);
    const dm::SweepRecord record = BuiltRecord(built);
    EXPECT_NO_THROW(ex::WriteToDirectory(record, ex::Format::kCfRadial, directory.path()));
    if (rays == 8000) {
      EXPECT_NO_THROW(ex::WriteToDirectory(record, ex::Format::kOdim, directory.path()));
      continue;
    }
    try {
      ex::WriteToDirectory(record, ex::Format::kOdim, directory.path());
      ADD_FAILURE() << "8001 rays written";
    } catch (const ex::ExportError& e) {
      EXPECT_EQ(e.kind(), ex::ExportError::Kind::kUnsupportedSweep);
      EXPECT_NE(std::string(e.what()).find("its sweep has 8001 rays; an ODIM_H5 file holds up to "
                                           "8000"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(Entries(directory.path()).size(), 3u);
}

// A fetch whose middle volume's V reply does not decode: that volume is reported in one line
// and the others are written.
TEST(FetchLoop, SkipsAVolumeThatDidNotDecodeAndWritesTheOthers) {
  kd_test::FakeDm dm;
  const std::size_t rays = 4;
  const std::size_t bins = 6;
  std::vector<dm::Volume> volumes;
  for (const char* id : {"v1", "v2", "v3"}) {
    volumes.push_back({id, Time("2024-06-01T12:00:00Z") + std::chrono::minutes(volumes.size()),
                       Time("2024-06-01T12:00:30Z"), "s", "scan-1"});
    kd_test::ScriptMoments(dm, id, "s", kd_test::PatternMoments(7, rays, bins));
  }
  kd_test::SweepSpec broken{kd_test::PatternMoments(7, rays, bins).v};
  broken.ray_seconds.assign(rays, 1717243200);
  broken.raw_override = std::string(10, 'x');
  dm.Script(kd_test::MomentTarget("v2", "s", "V"),
            {200, kd_test::SerializedSweep(broken), "application/x-protobuf"});

  const dm::Site site{"site-1", "Harrowfield", "KD-C250", "WEATHER_RADAR", 24.87, 60.9, 139.0};
  dm::Scan scan;
  scan.id = "scan-1";
  scan.name = "PPI_0.5";
  scan.site_id = site.id;
  scan.rays = rays;
  scan.bins = bins;
  scan.range_step = 250;
  const kd_test::TempDir directory;
  ex::CheckDirectory(directory.path());
  std::vector<std::string> lines;
  std::set<std::string> written;
  dm::Session(dm.url()).Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    if (!fetched.value) {
      lines.push_back(ex::SkippedVolumeLine(fetched));
      return true;
    }
    written.insert(ex::WriteToDirectory(*fetched.value, ex::Format::kOdim, directory.path())
                       .filename()
                       .string());
    return true;
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "skipping volume v2 acquired 2024-06-01T12:01:00Z: the V reply of volume v2 holds an "
            "LZ4 block that does not decode to its 48 bytes");
  EXPECT_EQ(written, (std::set<std::string>{"Harrowfield_PPI_0.5_20240601T120000Z.h5",
                                            "Harrowfield_PPI_0.5_20240601T120200Z.h5"}));
  EXPECT_EQ(Entries(directory.path()), written);
}

}  // namespace
