// SPDX-License-Identifier: Apache-2.0
// dm-emulator --write-site-info: the site information file of its world, read back by the
// client library's reader, found for every site the DM lists; written whole or not at all.
#include "support/child_process.h"
#include "support/synthetic_world.h"
#include "support/temp_dir.h"
#include "world.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/site_info.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace dm = tolmera::kd::dm_client;
namespace fs = std::filesystem;
using kd_test::Finished;
using kd_test::TempDir;

Finished RunToEnd(const std::vector<std::string>& argv) {
  return kd_test::ChildProcess(argv).Wait();
}

dm::Site AsListed(const tolmera::kd::dm_emulator::Site& site) {
  return {site.id, site.name, site.model, site.type, site.longitude, site.latitude, site.altitude};
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(SiteInformation, WrittenForEverySiteOfTheWorldOfTheSeedGiven) {
  const TempDir dir("site_info");
  for (const std::uint64_t seed : {tolmera::kd::dm_emulator::World::kDefaultSeed, 7ul}) {
    SCOPED_TRACE(seed);
    const tolmera::kd::dm_emulator::World world(seed);
    const fs::path file = dir.path() / ("seed-" + std::to_string(seed) + ".json");
    const Finished finished =
        RunToEnd({KD_DM_EMULATOR, "--seed", std::to_string(seed), "--write-site-info", file});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, file.string() +
                                ": site information of 3 sites of the synthetic "
                                "world of seed " +
                                std::to_string(seed) + "\n");

    const dm::SiteInformationFile read = dm::SiteInformationFile::Read(file);
    ASSERT_EQ(read.sites().size(), world.sites().size());
    std::set<std::string> nodes;
    for (const auto& site : world.sites()) {
      SCOPED_TRACE(site.name);
      const dm::SiteInformation* information = read.Find(AsListed(site));
      ASSERT_NE(information, nullptr);
      EXPECT_EQ(information, &read.sites().at(site.id));
      EXPECT_EQ(information->name, site.name);
      EXPECT_EQ(information->simulated, true);
      EXPECT_EQ(information->model, site.model);
      const std::string node = information->source.at("NOD");
      EXPECT_TRUE(std::regex_match(node, std::regex("zz[a-z]{3}"))) << node;
      nodes.insert(node);
      for (const char* identifier : {"WMO", "WIGOS", "RAD", "PLC", "CTY"})
        EXPECT_EQ(information->source.count(identifier), 1u) << identifier;
      for (const auto* member :
           {&information->beam_width_h, &information->beam_width_v, &information->antenna_gain_h,
            &information->antenna_gain_v, &information->rx_loss_h, &information->rx_loss_v,
            &information->radar_constant_h, &information->frequency})
        EXPECT_TRUE(member->has_value());
    }
    EXPECT_EQ(nodes.size(), world.sites().size());
  }
}

TEST(SiteInformation, ReplacesAFileWholeAndLeavesNothingElse) {
  const TempDir dir("site_info");
  const fs::path file = dir.path() / "sites.json";
  std::ofstream(file) << "an older file";
  ASSERT_EQ(RunToEnd({KD_DM_EMULATOR, "--write-site-info", file}).status, 0);
  EXPECT_EQ(dm::SiteInformationFile::Read(file).sites().size(), 3u);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"sites.json"});
}

TEST(SiteInformation, AFileThatCannotBeWrittenFailsNamingIt) {
  const TempDir dir("site_info");
  const fs::path file = dir.path() / "no such directory" / "sites.json";
  const Finished finished = RunToEnd({KD_DM_EMULATOR, "--write-site-info", file});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err,
            "dm-emulator: " + file.string() + ": cannot write: No such file or directory\n");
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(SiteInformation, GoesWithNeitherServingADirectoryNorExporting) {
  for (const char* other : {"--data", "--export"}) {
    const Finished finished =
        RunToEnd({KD_DM_EMULATOR, "--write-site-info", "sites.json", other, "dir"});
    EXPECT_EQ(finished.status, 2) << other;
    EXPECT_NE(finished.err.find("--write-site-info goes with neither --data nor --export"),
              std::string::npos)
        << finished.err;
  }
}

}  // namespace
