// SPDX-License-Identifier: Apache-2.0
// Moment retrieval and the volume queries against a scripted DM: requests, selection, the
// error each failure becomes, and what survives it.
#include <kd_dm_client/kd_dm_client.h>

#include "fixtures/fake_dm.h"
#include "support/log_capture.h"
#include "support/raised.h"
#include "support/scripted_moments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kd_test::FakeDm;
using kd_test::Fault;
using kd_test::Moments;
using kd_test::MomentTarget;
using kd_test::PatternMoments;
using kd_test::Raised;
using kd_test::RaisedBy;
using kd_test::ScriptMoments;
using nlohmann::json;
using tolmera::kd::dm_client::DMRestClientFilterVolumes;
using tolmera::kd::dm_client::DMRestClientGetMoments;
using tolmera::kd::dm_client::DMRestClientGetVolumes;

constexpr std::size_t kRays = 2, kBins = 3;
constexpr double kR0 = 1000.0, kDr = 500.0;

VolumeConfig Configuration(const std::string& uuid = "cfg-1") {
  RayConfigurations range_scale;
  range_scale.setStepScaleCount(kBins);
  range_scale.setStepScaleStart(kR0);
  range_scale.setStepScaleStep(kDr);
  SweepConfigurations sweep;
  sweep.setStepScaleCount(kRays);
  sweep.setRayConfigurations(range_scale);
  VolumeConfig config;
  config.setUuid(uuid);
  config.setSweepConfigurations(sweep);
  return config;
}

TEST(GetMoments, DecodesTheThreeMomentsIntoTheVolume) {
  FakeDm dm;
  const Moments moments = PatternMoments(1, kRays, kBins);
  ScriptMoments(dm, "vol-1", "sw-1", moments);
  VolumeData volume;
  volume.setVolumeConfig(Configuration());
  DMRestClientGetMoments(dm.url(), "vol-1", "sw-1", volume);
  EXPECT_EQ(volume.getSweepData().getDataMatrix(),
            kd_test::ExpectedTable(moments, kBins, kR0, kDr));
  EXPECT_EQ(dm.targets(), (std::vector<std::string>{MomentTarget("vol-1", "sw-1", "V"),
                                                    MomentTarget("vol-1", "sw-1", "DSME"),
                                                    MomentTarget("vol-1", "sw-1", "SNR")}));
}

TEST(GetMoments, EmptyIdsDoubleTheSlashesAndUrlIsChecked) {
  FakeDm dm;
  VolumeData volume;
  kd_test::LogCapture quiet;  // the unscripted replies are not sweeps
  DMRestClientGetMoments(dm.url(), "", "", volume);
  EXPECT_EQ(dm.targets().front(), "/zenda-dm/api/v2/volumes//sweeps//moments/V");
  EXPECT_EQ(RaisedBy([&] { DMRestClientGetMoments("", "v", "s", volume); }),
            (Raised{"std::invalid_argument", "Got empty DM URL!"}));
  EXPECT_EQ(dm.targets().size(), 3u);
}

TEST(GetMoments, IdsArePercentEncoded) {
  FakeDm dm;
  VolumeData volume;
  kd_test::LogCapture quiet;
  DMRestClientGetMoments(dm.url(), "x/y", "a b", volume);
  EXPECT_EQ(dm.targets().front(), "/zenda-dm/api/v2/volumes/x%2Fy/sweeps/a%20b/moments/V");
}

TEST(GetMoments, FailedRequestEndsTheCallAndLeavesTheVolumeAsItWas) {
  FakeDm dm;
  const Moments first = PatternMoments(1, kRays, kBins);
  ScriptMoments(dm, "vol-1", "sw-1", first);
  VolumeData volume;
  volume.setVolumeConfig(Configuration());
  DMRestClientGetMoments(dm.url(), "vol-1", "sw-1", volume);

  ScriptMoments(dm, "vol-2", "sw-1", PatternMoments(2, kRays, kBins));
  dm.Script(MomentTarget("vol-2", "sw-1", "DSME"), {200, "", "", Fault::kCloseWithoutReply});
  EXPECT_EQ(RaisedBy([&] { DMRestClientGetMoments(dm.url(), "vol-2", "sw-1", volume); }),
            (Raised{"std::logic_error",
                    "DM_CURL_RUNTIME_ERROR"
                    "Empty reply from server"}));
  EXPECT_EQ(dm.targets().back(), MomentTarget("vol-2", "sw-1", "DSME"));
  EXPECT_EQ(volume.getSweepData().getDataMatrix(), kd_test::ExpectedTable(first, kBins, kR0, kDr));
  EXPECT_EQ(volume.getSweepData().getVSweep().ray(0).start_time().esec(), first.ray_seconds[0]);
}

TEST(GetMoments, ErrorStatusBodyGoesToTheDecoder) {
  FakeDm dm;
  dm.ScriptDefault({404, R"({"error":"no such sweep"})"});
  VolumeData volume;
  volume.setVolumeConfig(Configuration());
  kd_test::LogCapture log;
  DMRestClientGetMoments(dm.url(), "vol-9", "sw-1", volume);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(volume.getSweepData().getDataMatrix().size(), 0);
}

const std::string kTimes =
    "/zenda-dm/api/v2/volume-configurations/cfg-1/times/?sourceId=src&start=2021-03-04T05:00:00Z"
    "&end=2021-03-04T06:00:00.000Z";

void FilterInto(FakeDm& dm, std::set<std::string>& ids) {
  DMRestClientFilterVolumes(dm.url(), "src", Configuration(), "2021-03-04T05:00:00Z",
                            "2021-03-04T06:00:00.000Z", ids);
}

TEST(FilterVolumes, InsertsTheListedIdsOnce) {
  FakeDm dm;
  dm.Script(kTimes, {200, R"([{"uuid":"u1","start":1},{"uuid":"u2"},{"uuid":"u1"}])"});
  std::set<std::string> ids{"u3"};
  FilterInto(dm, ids);
  EXPECT_EQ(ids, (std::set<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(dm.targets(), std::vector<std::string>{kTimes});
}

TEST(FilterVolumes, EmptyRepliesInsertNothing) {
  for (const char* body : {"[]", "null", "{}"}) {
    FakeDm dm;
    dm.Script(kTimes, {200, body});
    std::set<std::string> ids{"u3"};
    FilterInto(dm, ids);
    EXPECT_EQ(ids, std::set<std::string>{"u3"}) << body;
  }
}

TEST(FilterVolumes, EveryLaterFailureIsTheSameArgumentError) {
  struct Case {
    const char* body;
    Fault fault;
    std::set<std::string> kept;
  };
  for (const Case& c :
       {Case{R"([{"uuid":"u1"},{"id":"u2"}])", Fault::kNone, {"u1"}},
        Case{R"([{"uuid":"u1"},{"uuid":2}])", Fault::kNone, {"u1"}}, Case{"", Fault::kNone, {}},
        Case{"<html/>", Fault::kNone, {}}, Case{R"("u1")", Fault::kNone, {}},
        Case{R"([{"uuid":"u1"}])", Fault::kCloseMidBody, {}}}) {
    FakeDm dm;
    dm.Script(kTimes, {200, c.body, "application/json", c.fault});
    std::set<std::string> ids;
    EXPECT_EQ(RaisedBy([&] { FilterInto(dm, ids); }),
              (Raised{"std::invalid_argument", "DM_CURL_RUNTIME_ERROR"}))
        << c.body;
    EXPECT_EQ(ids, c.kept) << c.body;
  }
}

TEST(FilterVolumes, EmptyUrlIsRefusedBeforeAnyRequest) {
  std::set<std::string> ids;
  EXPECT_EQ(RaisedBy([&] { DMRestClientFilterVolumes("", "src", Configuration(), "a", "b", ids); }),
            (Raised{"std::invalid_argument", "Got empty DM URL!"}));
}

TEST(FilterVolumes, CallerValuesArePercentEncoded) {
  FakeDm dm;
  dm.ScriptDefault({200, "[]"});
  std::set<std::string> ids;
  DMRestClientFilterVolumes(dm.url(), "a&b=c", Configuration("x/y"), "", "2021-03-04T05:06:07Z",
                            ids);
  EXPECT_EQ(dm.targets(),
            std::vector<std::string>{"/zenda-dm/api/v2/volume-configurations/x%2Fy/times/"
                                     "?sourceId=a%26b%3Dc&start=&end=2021-03-04T05:06:07Z"});
}

const std::string kVolumeList = "/zenda-dm/api/v2/volumes/";

json VolumeJson(const std::string& uuid, const std::string& sweep = "sw-1") {
  return {{"uuid", uuid},
          {"acquisitionStarted", "2021-03-04T05:06:07.123Z"},
          {"acquisitionFinished", "2021-03-04T05:11:07Z"},
          {"volumeConfigurationId", "cfg-of-" + uuid},
          {"sweeps", {{"0", {{"0", sweep}, {"1", "other-sweep"}}}}}};
}

class GetVolumesTest : public testing::Test {
 protected:
  // Lists the volumes and scripts moments for each, with samples seeded by position.
  void List(const json& volumes) {
    dm_.Script(kVolumeList, {200, volumes.dump()});
    std::uint16_t seed = 1;
    for (const json& volume : volumes) {
      if (!volume.contains("sweeps") || !volume["sweeps"].is_object())
        continue;
      moments_[volume["uuid"]] = PatternMoments(seed++, kRays, kBins);
      ScriptMoments(dm_, volume["uuid"], volume["sweeps"]["0"]["0"], moments_[volume["uuid"]]);
    }
  }
  std::vector<std::string> Uuids() const {
    std::vector<std::string> uuids;
    for (const VolumeData& volume : volumes_)
      uuids.push_back(volume.getVolumeUuid());
    return uuids;
  }
  std::size_t MomentRequests() const {
    const std::vector<std::string> targets = dm_.targets();
    return static_cast<std::size_t>(std::count_if(
        targets.begin(), targets.end(),
        [](const std::string& target) { return target.find("/moments/") != std::string::npos; }));
  }

  FakeDm dm_;
  std::map<std::string, Moments> moments_;
  std::vector<VolumeData> volumes_;
};

TEST_F(GetVolumesTest, BuildsRecordsOfTheSelectedVolumesInListOrder) {
  List(json::array({VolumeJson("vol-a"), VolumeJson("vol-b", "sw-9"), VolumeJson("vol-c")}));
  DMRestClientGetVolumes(dm_.url(), {"vol-c", "vol-a", "VOL-B", "vol-absent"}, Configuration(),
                         volumes_);
  EXPECT_EQ(Uuids(), (std::vector<std::string>{"vol-a", "vol-c"}));
  const VolumeData& first = volumes_[0];
  EXPECT_EQ(first.getAcquisitionStarted(), 1614834367u);
  EXPECT_EQ(first.getAcquisitionFinished(), 1614834667u);
  EXPECT_EQ(first.getVolumeConfigurationId(), "cfg-of-vol-a");
  EXPECT_EQ(first.getSweepId(), "sw-1");
  EXPECT_EQ(first.getVolumeConfig().getUuid(), "cfg-1");
  EXPECT_EQ(volumes_[1].getSweepData().getDataMatrix(),
            kd_test::ExpectedTable(moments_["vol-c"], kBins, kR0, kDr));
  EXPECT_EQ(dm_.targets().front(), kVolumeList);
  EXPECT_EQ(MomentRequests(), 6u);
}

TEST_F(GetVolumesTest, AVolumeListedTwiceIsFetchedTwice) {
  List(json::array({VolumeJson("vol-a"), VolumeJson("vol-a")}));
  DMRestClientGetVolumes(dm_.url(), {"vol-a"}, Configuration(), volumes_);
  EXPECT_EQ(Uuids(), (std::vector<std::string>{"vol-a", "vol-a"}));
  EXPECT_EQ(MomentRequests(), 6u);
}

TEST_F(GetVolumesTest, EmptySelectionStillListsButFetchesNothing) {
  List(json::array({VolumeJson("vol-a")}));
  DMRestClientGetVolumes(dm_.url(), {}, Configuration(), volumes_);
  EXPECT_TRUE(volumes_.empty());
  EXPECT_EQ(dm_.targets(), std::vector<std::string>{kVolumeList});
}

TEST_F(GetVolumesTest, DecodeProblemsStillAppendTheRecord) {
  List(json::array({VolumeJson("vol-a")}));
  dm_.Script(MomentTarget("vol-a", "sw-1", "SNR"), {200, "not a sweep"});
  kd_test::LogCapture log(spdlog::level::err);
  DMRestClientGetVolumes(dm_.url(), {"vol-a"}, Configuration(), volumes_);
  ASSERT_EQ(volumes_.size(), 1u);
  EXPECT_EQ(volumes_[0].getSweepData().getDataMatrix().size(), 0);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(GetVolumesTest, FailureWhileFetchingTheSecondVolumeKeepsTheFirst) {
  List(json::array({VolumeJson("vol-a"), VolumeJson("vol-b"), VolumeJson("vol-c")}));
  dm_.Script(MomentTarget("vol-b", "sw-1", "V"), {200, "x", "", Fault::kCloseMidBody});
  EXPECT_EQ(
      RaisedBy([&] {
        DMRestClientGetVolumes(dm_.url(), {"vol-a", "vol-b", "vol-c"}, Configuration(), volumes_);
      }),
      (Raised{"std::invalid_argument", "DM_CURL_RUNTIME_ERROR"}));
  EXPECT_EQ(Uuids(), std::vector<std::string>{"vol-a"});
}

TEST_F(GetVolumesTest, SelectedElementWithoutSweepsFailsAfterTheEarlierRecords) {
  json without_sweeps = VolumeJson("vol-b");
  without_sweeps.erase("sweeps");
  List(json::array({VolumeJson("vol-a"), without_sweeps, VolumeJson("vol-c")}));
  EXPECT_EQ(
      RaisedBy([&] {
        DMRestClientGetVolumes(dm_.url(), {"vol-a", "vol-b", "vol-c"}, Configuration(), volumes_);
      }),
      (Raised{"std::invalid_argument", "DM_CURL_RUNTIME_ERROR"}));
  EXPECT_EQ(Uuids(), std::vector<std::string>{"vol-a"});
}

TEST_F(GetVolumesTest, UnselectedElementsAreReadOnlyForTheirUuid) {
  List(json::array({{{"uuid", "skipped"}, {"sweeps", 5}}, VolumeJson("vol-a")}));
  DMRestClientGetVolumes(dm_.url(), {"vol-a"}, Configuration(), volumes_);
  EXPECT_EQ(Uuids(), std::vector<std::string>{"vol-a"});
}

TEST_F(GetVolumesTest, EmptyBodyAndEmptyUrl) {
  dm_.Script(kVolumeList, {200, ""});
  EXPECT_EQ(
      RaisedBy([&] { DMRestClientGetVolumes(dm_.url(), {"vol-a"}, Configuration(), volumes_); }),
      (Raised{"std::invalid_argument", "DM_CURL_RUNTIME_ERROR"}));
  EXPECT_EQ(RaisedBy([&] { DMRestClientGetVolumes("", {"vol-a"}, Configuration(), volumes_); }),
            (Raised{"std::invalid_argument", "Got empty DM URL!"}));
  EXPECT_EQ(dm_.targets().size(), 1u);
}

}  // namespace
