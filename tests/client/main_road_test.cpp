// SPDX-License-Identifier: Apache-2.0
// The whole road a caller walks: site name, source id, configurations, the volumes of a time
// window, and their decoded tables, checked against the samples the DM served.
#include <kd_dm_client/kd_dm_client.h>

#include "fixtures/fake_dm.h"
#include "support/scripted_moments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace dm = tolmera::kd::dm_client;

TEST(MainRoad, FromSiteNameToDecodedTables) {
  constexpr std::size_t kRays = 4;
  constexpr std::size_t kBins = 5;
  constexpr double kR0 = 2125.0;
  constexpr double kDr = 250.0;
  kd_test::FakeDm server;
  server.Script(
      "/lpn/api/v1/sources",
      {200, json{{"sources",
                  {{{"id", "src-7"},
                    {"name", "Kumpula"},
                    {"model", "WRM200"},
                    {"type", "radar"},
                    {"location", {{"type", "Point"}, {"coordinates", {24.96, 60.2, 52}}}}}}}}
                .dump()});
  const json sweep = {
      {"type", "PPI"},
      {"angle", 0.5},
      {"stepScaleStart", 0},
      {"stepScaleStep", 90},
      {"stepScaleCount", kRays},
      {"moments", {"V", "DSME", "SNR"}},
      {"rayConfigurations",
       {{{"stepScaleCount", kBins}, {"stepScaleStart", kR0}, {"stepScaleStep", kDr}}}}};
  server.Script("/zenda-dm/api/v2/volume-configurations/?sourceId=src-7&name=PPI1_A",
                {200, json::array({{{"name", "PPI1_A"},
                                    {"sourceId", "src-7"},
                                    {"uuid", "cfg-1"},
                                    {"sweepConfigurations", {{"0", {{"0", sweep}}}}}}})
                          .dump()});
  server.Script(
      "/zenda-dm/api/v2/volume-configurations/cfg-1/times/"
      "?sourceId=src-7&start=2021-03-04T05:00:00Z&end=2021-03-04T06:00:00Z",
      {200, R"([{"uuid":"vol-2"},{"uuid":"vol-1"}])"});
  json volume_list = json::array();
  const std::vector<std::string> uuids = {"vol-0", "vol-1", "vol-2"};
  std::vector<kd_test::Moments> moments;
  for (std::size_t n = 0; n < uuids.size(); ++n) {
    volume_list.push_back(
        {{"uuid", uuids[n]},
         {"acquisitionStarted", "2021-03-04T05:0" + std::to_string(n * 3) + ":00.250Z"},
         {"acquisitionFinished", "2021-03-04T05:0" + std::to_string(n * 3 + 2) + ":59.999Z"},
         {"volumeConfigurationId", "cfg-1"},
         {"sweeps", {{"0", {{"0", "sweep-" + uuids[n]}}}}}});
    moments.push_back(kd_test::PatternMoments(static_cast<std::uint16_t>(n + 1), kRays, kBins));
    kd_test::ScriptMoments(server, uuids[n], "sweep-" + uuids[n], moments.back());
  }
  server.Script("/zenda-dm/api/v2/volumes/", {200, volume_list.dump()});

  std::string source_id;
  dm::DMRestClientGetSourceID(server.url(), "Kumpula", source_id);
  ASSERT_EQ(source_id, "src-7");
  std::vector<VolumeConfig> configs;
  dm::DMRestClientGetVolumeConfigs(server.url(), source_id, "PPI1_A", configs);
  ASSERT_EQ(configs.size(), 1u);
  std::set<std::string> ids;
  dm::DMRestClientFilterVolumes(server.url(), source_id, configs[0], "2021-03-04T05:00:00Z",
                                "2021-03-04T06:00:00Z", ids);
  std::vector<VolumeData> volumes;
  dm::DMRestClientGetVolumes(server.url(), ids, configs[0], volumes);

  ASSERT_EQ(volumes.size(), 2u);
  for (std::size_t n = 1; n <= 2; ++n) {
    VolumeData& volume = volumes[n - 1];
    SCOPED_TRACE(uuids[n]);
    EXPECT_EQ(volume.getVolumeUuid(), uuids[n]);
    // 2021-03-04T05:00:00Z is 1614834000.
    EXPECT_EQ(volume.getAcquisitionStarted(), 1614834000u + n * 180);
    EXPECT_EQ(volume.getAcquisitionFinished(), 1614834000u + (n * 3 + 2) * 60 + 59);
    EXPECT_EQ(volume.getSweepId(), "sweep-" + uuids[n]);
    EXPECT_EQ(volume.getVolumeConfig().getName(), "PPI1_A");
    EXPECT_EQ(volume.getSweepData().getDataMatrix(),
              kd_test::ExpectedTable(moments[n], kBins, kR0, kDr));
  }
}

}  // namespace
