// SPDX-License-Identifier: Apache-2.0
// kd-dm fetch --odim and --cfradial: one file per volume, the export library's file for the
// volume's record, and a directory that cannot take them refused before any transfer.
#include "fixtures/fake_dm.h"
#include "kd_dm_run.h"
#include "support/emulator_process.h"

#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/session.h>
#include <kd_dm_export/kd_dm_export.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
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
    const Finished finished = KdDm({"fetch", emulator.url(), c.site, c.scan, kStart, kEnd, "--odim",
                                    odim.string(), "--cfradial", cfradial.string()});
    ASSERT_EQ(finished.status, 0) << finished.err;

    const std::vector<dm::SweepRecord> records = Records(emulator.url(), c.site, c.scan);
    ASSERT_GE(records.size(), 2u);
    const std::vector<std::string> lines = Lines(finished.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "kd-dm: wrote " + std::to_string(records.size()) +
                                           " ODIM_H5 files into " + odim.string());
    EXPECT_EQ(lines.back(), "kd-dm: wrote " + std::to_string(records.size()) +
                                " CfRadial files into " + cfradial.string());

    const fs::path reference = Scratch(std::string("reference-") + c.scan);
    fs::create_directories(reference);
    for (const auto& [format, directory] : {std::pair{dm_export::Format::kOdim, odim},
                                            std::pair{dm_export::Format::kCfRadial, cfradial}}) {
      SCOPED_TRACE(dm_export::FormatName(format));
      std::set<std::string> expected;
      for (const dm::SweepRecord& record : records) {
        const std::string name = dm_export::FileName(record, format);
        expected.insert(name);
        // Written alike: kd-dm passes the record on as the library decoded it.
        const fs::path own = dm_export::WriteToDirectory(record, format, reference);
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

}  // namespace
