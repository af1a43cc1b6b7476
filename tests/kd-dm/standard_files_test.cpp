// SPDX-License-Identifier: Apache-2.0
// kd-dm fetch --odim and --cfradial: one file per volume, the export library's file for the
// volume's record, and a directory that cannot take them refused before any transfer.
#include "fixtures/fake_dm.h"
#include "kd_dm_run.h"
#include "support/emulator_process.h"

#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/site_info.h>
#include <kd_dm_export/kd_dm_export.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dm = tolmera::kd::dm_client;
namespace dm_export = tolmera::kd::dm_export;
using namespace kd_test;

constexpr const char* kStart = "2024-06-01T12:00:00Z";
constexpr const char* kEnd = "2024-06-01T12:12:00Z";

std::set<std::string> FileNames(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// The emulator's site information file, as `dm-emulator --write-site-info` writes it.
const fs::path& EmulatorSiteInformation() {
  static const fs::path path = [] {
    const fs::path file = Scratch("emulator-sites.json");
    const Finished finished = RunToEnd({KD_DM_EMULATOR, "--write-site-info", file.string()});
    if (finished.status != 0)
      throw std::runtime_error("dm-emulator --write-site-info failed: " + finished.err);
    return file;
  }();
  return path;
}

// The records of the window as the library fetches them.
std::vector<dm::SweepRecord> Records(const std::string& url, const std::string& site_name,
                                     const std::string& scan_name) {
  dm::Session session(url);
  const dm::Site site = session.FindSite(site_name);
  const dm::Scan scan = session.FindScan(site, scan_name);
  const std::vector<dm::Volume> volumes =
      session.Volumes(scan, *dm::ParseTime(kStart), *dm::ParseTime(kEnd));
  std::vector<dm::SweepRecord> records;
  session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    records.push_back(std::move(fetched.value.value()));
    return true;
  });
  return records;
}

TEST(KdDmStandardFiles, OneFilePerVolumeAsTheExportLibraryWritesIt) {
  const Emulator emulator;
  const struct {
    const char* site;
    const char* scan;
  } cases[] = {{"Harrowfield", "PPI_4.0"}, {"Harrowfield", "RHI_225"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scan);
    const fs::path odim = Scratch(std::string("odim-") + c.scan);
    const fs::path cfradial = Scratch(std::string("cfradial-") + c.scan) / "made-by-kd-dm";
    const Finished finished =
        KdDm({"fetch", emulator.url(), c.site, c.scan, kStart, kEnd, "--odim", odim.string(),
              "--cfradial", cfradial.string(), "--site-info", EmulatorSiteInformation().string()});
    ASSERT_EQ(finished.status, 0) << finished.err;

    const std::vector<dm::SweepRecord> records = Records(emulator.url(), c.site, c.scan);
    ASSERT_GE(records.size(), 2u);
    const dm::SiteInformationFile sites = dm::SiteInformationFile::Read(EmulatorSiteInformation());
    const dm::SiteInformation* information = sites.Find(records.front().site());
    ASSERT_NE(information, nullptr);
    const std::vector<std::string> lines = Lines(finished.err);
    const auto has_line = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has_line("kd-dm: wrote " + std::to_string(records.size()) + " ODIM_H5 files into " +
                         odim.string()))
        << finished.err;
    EXPECT_TRUE(has_line("kd-dm: wrote " + std::to_string(records.size()) +
                         " CfRadial files into " + cfradial.string()))
        << finished.err;

    const fs::path reference = Scratch(std::string("reference-") + c.scan);
    fs::create_directories(reference);
    for (const auto& [format, directory] : {std::pair{dm_export::Format::kOdim, odim},
                                            std::pair{dm_export::Format::kCfRadial, cfradial}}) {
      SCOPED_TRACE(dm_export::FormatName(format));
      std::set<std::string> expected;
      for (const dm::SweepRecord& record : records) {
        const std::string name = dm_export::FileName(record, format);
        expected.insert(name);
        // Written alike: kd-dm passes the record on as the library decoded it, with its
        // site's entry.
        const fs::path own = dm_export::WriteToDirectory(record, format, reference, information);
        EXPECT_EQ(ReadWholeFile(directory / name), ReadWholeFile(own)) << name;
      }
      // Nothing else: no temporary file is left.
      EXPECT_EQ(FileNames(directory), expected);
    }
  }
}

TEST(KdDmStandardFiles, DirectoryThatCannotTakeThemIsRefusedBeforeAnyTransfer) {
  FakeDm dm;
  const fs::path plain_file = Scratch("plain-file-for-files");
  std::ofstream(plain_file) << "not a directory\n";
  const struct {
    const char* option;
    std::string directory;
    int status;
    std::string message;
  } cases[] = {
      {"--odim", plain_file.string(), 2, plain_file.string() + " is not a directory"},
      {"--cfradial", plain_file.string(), 2, plain_file.string() + " is not a directory"},
      // The kernel's own files: no directory can be made there, even by root.
      {"--odim", "/proc/kd-dm-files", 1, "cannot create /proc/kd-dm-files: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.directory);
    const Finished finished =
        KdDm({"fetch", dm.url(), "Harrowfield", "PPI_4.0", kStart, kEnd, c.option, c.directory});
    EXPECT_EQ(finished.status, c.status);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err.rfind("kd-dm: " + c.message, 0), 0u) << finished.err;
  }
  EXPECT_TRUE(dm.targets().empty());
}

// Without site information an ODIM_H5 file lacks mandatory attributes only the site's
// operator knows: --strict refuses before the first request and writes nothing, the emulator's
// file fills them, and without --strict a note names what the files lack.
TEST(KdDmStandardFiles, StrictRefusesFilesThatWouldLackMandatoryAttributes) {
  FakeDm dm;
  const fs::path refused = Scratch("odim-strict-refused");
  const Finished finished = KdDm({"fetch", dm.url(), "Harrowfield", "PPI_0.5", kStart, kEnd,
                                  "--odim", refused.string(), "--strict"});
  EXPECT_EQ(finished.status, 2);
  EXPECT_EQ(finished.out, "");
  const std::string first_line = Lines(finished.err).at(0);
  EXPECT_EQ(first_line.rfind("kd-dm: --strict: the ODIM_H5 files would lack mandatory ", 0), 0u)
      << first_line;
  // Named as the standard names them, with how to supply each.
  for (const char* name : {"how/simulated", "how/beamwH", "how/beamwV", "how/antgainH",
                           "how/antgainV", "how/RXlossH", "how/RXlossV", "NOD"})
    EXPECT_NE(first_line.find(name), std::string::npos) << name;
  EXPECT_NE(first_line.find("beam_width_h in the site information file"), std::string::npos);
  EXPECT_NE(first_line.find("--site-info FILE (docs/site-information.md)"), std::string::npos);
  EXPECT_TRUE(dm.targets().empty());
  EXPECT_TRUE(!fs::exists(refused) || fs::is_empty(refused));

  const Emulator emulator;
  const fs::path filled = Scratch("odim-strict-filled");
  const Finished with_file =
      KdDm({"fetch", emulator.url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--odim",
            filled.string(), "--strict", "--site-info", EmulatorSiteInformation().string()});
  EXPECT_EQ(with_file.status, 0) << with_file.err;
  EXPECT_FALSE(fs::is_empty(filled));
  EXPECT_EQ(with_file.err.find("kd-dm: note:"), std::string::npos) << with_file.err;

  const fs::path noted = Scratch("odim-noted");
  const Finished without_strict = KdDm(
      {"fetch", emulator.url(), "Harrowfield", "PPI_0.5", kStart, kEnd, "--odim", noted.string()});
  EXPECT_EQ(without_strict.status, 0) << without_strict.err;
  EXPECT_FALSE(fs::is_empty(noted));
  const std::vector<std::string> lines = Lines(without_strict.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines.back().rfind("kd-dm: note: the ODIM_H5 files lack mandatory what/source NOD (", 0), 0u)
      << without_strict.err;
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.rfind("kd-dm: note:", 0) == 0; }),
      1);
}

// --strict and --site-info are checked before any request too.
TEST(KdDmStandardFiles, StrictAndSiteInformationMistakesAreRefusedBeforeAnyRequest) {
  FakeDm dm;
  const fs::path broken = Scratch("broken-sites.json");
  std::ofstream(broken) << R"({"kd_dm_site_information": 1, "sites": {"x": {"beam_widht_h": 1}}})";
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--strict"}, "kd-dm: --strict checks the files of --odim and --cfradial; give one of them"},
      {{"--odim", Scratch("odim-broken-sites").string(), "--site-info", broken.string()},
       "kd-dm: site information file " + broken.string() + ": .sites[\"x\"].beam_widht_h: "},
      {{"--site-info", Scratch("no-such-sites.json").string()},
       "kd-dm: site information file " + Scratch("no-such-sites.json").string() + ": "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fetch", dm.url(), "Harrowfield", "PPI_0.5", kStart, kEnd};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.front());
    const Finished finished = KdDm(args);
    EXPECT_EQ(finished.status, 2);
    EXPECT_EQ(finished.err.rfind(c.message, 0), 0u) << finished.err;
  }
  EXPECT_TRUE(dm.targets().empty());
}

}  // namespace
