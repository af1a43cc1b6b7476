// SPDX-License-Identifier: Apache-2.0
// Fetching volume configurations by id and by source and scan name from a scripted DM.
#include <kd_dm_client/kd_dm_client.h>

#include "fixtures/fake_dm.h"
#include "support/case_name.h"
#include "support/raised.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using kd_test::FakeDm;
using nlohmann::json;
using tolmera::kd::dm_client::DMRestClientGetVolumeConfig;
using tolmera::kd::dm_client::DMRestClientGetVolumeConfigs;

const std::string kById = "/zenda-dm/api/v2/volume-configurations/";

json SweepConfigurationJson() {
  return {{"type", "RHI"},
          {"angle", 2.5},
          {"stepScaleStart", -1.5},
          {"stepScaleStep", 1},
          {"stepScaleCount", 360.9},
          {"moments", {"V", "DSME", "SNR"}},
          {"rayConfigurations",
           {{{"stepScaleCount", 1000}, {"stepScaleStart", 500}, {"stepScaleStep", 250.0}},
            {{"stepScaleCount", 7}, {"stepScaleStart", 0}, {"stepScaleStep", 0}}}}};
}

json ConfigurationJson(const std::string& uuid, const std::string& name = "PPI_0.5") {
  return {{"name", name},
          {"sourceId", "source-1"},
          {"uuid", uuid},
          {"sweepConfigurations", {{"0", {{"0", SweepConfigurationJson()}}}}}};
}

// The text of the request error `call` raises; any other outcome fails the test.
template <class Call>
std::string RequestError(Call call) {
  const kd_test::Raised raised = kd_test::RaisedBy(call);
  EXPECT_EQ(raised.type, "dm_client_runtime_error 2") << raised;
  return raised.text;
}

TEST(GetVolumeConfig, ReadsTheConfigurationAtZeroZero) {
  FakeDm dm;
  json document = ConfigurationJson("cfg-1");
  document["sweepConfigurations"]["1"] = {{"0", {{"type", "PPI"}}}};
  document["sweepConfigurations"]["0"]["1"] = {{"type", "PPI"}};
  dm.Script(kById + "cfg-1", {200, document.dump()});

  VolumeConfig config;
  DMRestClientGetVolumeConfig(dm.url(), "cfg-1", config);
  EXPECT_EQ(config.getName(), "PPI_0.5");
  EXPECT_EQ(config.getSourceId(), "source-1");
  EXPECT_EQ(config.getUuid(), "cfg-1");
  const SweepConfigurations& sweep = config.getSweepConfigurations();
  EXPECT_EQ(sweep.getSweepType(), tkd::pb::input::SweepConfig::RHI);
  EXPECT_EQ(sweep.getAngle(), 2.5);
  EXPECT_EQ(sweep.getStepScaleStart(), -1.5);
  EXPECT_EQ(sweep.getStepScaleStep(), 1.0);
  EXPECT_EQ(sweep.getStepScaleCount(), 360u);  // fraction truncated
  EXPECT_EQ(sweep.getMoments(), (std::vector<std::string>{"V", "DSME", "SNR"}));
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleCount(), 1000u);
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleStart(), 500.0);
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleStep(), 250.0);
}

TEST(GetVolumeConfig, ArgumentsAreCheckedBeforeAnyRequest) {
  FakeDm dm;
  VolumeConfig config;
  struct Case {
    std::string url, id, text;
  };
  for (const Case& c : {Case{"", "", "Got empty DM URL!"}, Case{"", "cfg", "Got empty DM URL!"},
                        Case{dm.url(), "", "Got empty volume config id!"}}) {
    try {
      DMRestClientGetVolumeConfig(c.url, c.id, config);
      ADD_FAILURE() << "nothing raised for " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text.c_str());
    }
  }
  EXPECT_TRUE(dm.targets().empty());
}

struct ReplyCase {
  const char* name;
  std::optional<std::string> body;  // std::nullopt: no DM at all
  std::string error;                // the message, or a part of the JSON library's message
  bool exact;
};

class GetVolumeConfigFailures : public testing::TestWithParam<ReplyCase> {};

TEST_P(GetVolumeConfigFailures, BecomeRequestErrors) {
  const ReplyCase& c = GetParam();
  FakeDm dm;
  std::string url = dm.url();
  if (c.body) {
    dm.Script(kById + "cfg", {200, *c.body});
  } else {
    url = "http://127.0.0.1:1";
  }
  VolumeConfig config;
  const std::string error = RequestError([&] { DMRestClientGetVolumeConfig(url, "cfg", config); });
  if (c.exact) {
    EXPECT_EQ(error, c.error);
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

json Without(json document, const json::json_pointer& where, const std::string& key) {
  document[where].erase(key);
  return document;
}

const json::json_pointer kSweep("/sweepConfigurations/0/0");

INSTANTIATE_TEST_SUITE_P(
    Table, GetVolumeConfigFailures,
    testing::Values(
        ReplyCase{"unreachable", std::nullopt, "onnect", false},
        ReplyCase{"empty body", "", "DM_EMPTY_VOL_CONF", true},
        ReplyCase{"not json", "<html>oops</html>", "parse_error", false},
        ReplyCase{"empty object", "{}", "DM_VOLUME_CONFIG_ID_NOT_FOUND", true},
        ReplyCase{"null", "null", "DM_VOLUME_CONFIG_ID_NOT_FOUND", true},
        ReplyCase{"non-empty array", "[1]", "type_error", false},
        ReplyCase{"no sweep configurations", R"({"name":"x"})", "DM_SWEEP_CONF_NOT_FOUND", true},
        ReplyCase{"empty sweep configurations", R"({"name":"x","sweepConfigurations":{}})",
                  "DM_SWEEP_CONF_NOT_FOUND", true},
        ReplyCase{"sweep configurations as an array",
                  R"({"name":"x","sourceId":"s","uuid":"u","sweepConfigurations":[1]})",
                  "type_error", false},
        ReplyCase{"missing moments", Without(ConfigurationJson("cfg"), kSweep, "moments").dump(),
                  "key 'moments' not found", false},
        ReplyCase{"no ray configuration",
                  [] {
                    json d = ConfigurationJson("cfg");
                    d[kSweep]["rayConfigurations"] = json::array();
                    return d.dump();
                  }(),
                  "out_of_range", false},
        ReplyCase{"boolean angle",
                  [] {
                    json d = ConfigurationJson("cfg");
                    d[kSweep]["angle"] = true;
                    return d.dump();
                  }(),
                  "type must be number, but is boolean", false}),
    kd_test::CaseName());

struct CountCase {
  json sweep_count, ray_count;
  std::uint64_t rays, bins;
};

class CountConversions : public testing::TestWithParam<CountCase> {};

TEST_P(CountConversions, TruncateAndWrapAsStoredIntegersDo) {
  const CountCase& c = GetParam();
  json document = ConfigurationJson("cfg");
  document[kSweep]["stepScaleCount"] = c.sweep_count;
  document[kSweep]["rayConfigurations"][0]["stepScaleCount"] = c.ray_count;
  FakeDm dm;
  dm.Script(kById + "cfg", {200, document.dump()});
  VolumeConfig config;
  DMRestClientGetVolumeConfig(dm.url(), "cfg", config);
  EXPECT_EQ(config.getSweepConfigurations().getStepScaleCount(), c.rays);
  EXPECT_EQ(config.getSweepConfigurations().getRayConfigurations().getStepScaleCount(), c.bins);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountConversions,
    testing::Values(CountCase{360, 1000, 360, 1000},
                    // The bin count passes through 16 signed bits, the ray count does not.
                    CountCase{40000, 40000, 40000, 18446744073709526080u},
                    CountCase{-1, -1, 18446744073709551615u, 18446744073709551615u},
                    CountCase{-1.5, 32767.9, 18446744073709551615u, 32767},
                    CountCase{70000.0, 65536.0, 70000, 0},
                    CountCase{1e30, 1e30, 5076964154930102272u, 0}));

TEST(GetVolumeConfig, UnknownSweepTypesKeepTheDefaultAndEmptyMomentsAreKept) {
  json document = ConfigurationJson("cfg");
  document[kSweep]["type"] = "COPLANE";
  document[kSweep]["moments"] = json::array();
  FakeDm dm;
  dm.Script(kById + "cfg", {200, document.dump()});
  VolumeConfig config;
  DMRestClientGetVolumeConfig(dm.url(), "cfg", config);
  EXPECT_EQ(config.getSweepConfigurations().getSweepType(), tkd::pb::input::SweepConfig::PPI);
  EXPECT_TRUE(config.getSweepConfigurations().getMoments().empty());
}

TEST(GetVolumeConfig, FailureKeepsTheFieldsWrittenBeforeIt) {
  FakeDm dm;
  dm.Script(kById + "good", {200, ConfigurationJson("old-uuid", "old-name").dump()});
  dm.Script(
      kById + "bad",
      {200, Without(ConfigurationJson("new-uuid", "new-name"), kSweep, "stepScaleStep").dump()});
  VolumeConfig config;
  DMRestClientGetVolumeConfig(dm.url(), "good", config);
  EXPECT_NE(RequestError([&] {
              DMRestClientGetVolumeConfig(dm.url(), "bad", config);
            }).find("stepScaleStep"),
            std::string::npos);
  EXPECT_EQ(config.getName(), "new-name");
  EXPECT_EQ(config.getUuid(), "new-uuid");
  // The sweep configuration is written last, whole, so the old one is still there.
  EXPECT_EQ(config.getSweepConfigurations().getMoments().size(), 3u);
  EXPECT_EQ(config.getSweepConfigurations().getSweepType(), tkd::pb::input::SweepConfig::RHI);
}

TEST(GetVolumeConfig, CallerValuesArePercentEncoded) {
  FakeDm dm;
  dm.ScriptDefault({200, ConfigurationJson("x").dump()});
  VolumeConfig config;
  DMRestClientGetVolumeConfig(dm.url(), "x/y?z#w", config);
  DMRestClientGetVolumeConfig(dm.url() + "/", "a-b.c_d~e:f", config);
  EXPECT_EQ(dm.targets(), (std::vector<std::string>{
                              kById + "x%2Fy%3Fz%23w",
                              "/" + kById + "a-b.c_d~e:f",
                          }));
}

const std::string kBySourceAndName = "/zenda-dm/api/v2/volume-configurations/?sourceId=";

TEST(GetVolumeConfigs, AppendsEveryConfigurationInReplyOrder) {
  FakeDm dm;
  dm.Script(kBySourceAndName + "a%26b&name=PPI%200.5",
            {200, json::array({ConfigurationJson("c1"), ConfigurationJson("c2")}).dump()});
  std::vector<VolumeConfig> configs(1);
  DMRestClientGetVolumeConfigs(dm.url(), "a&b", "PPI 0.5", configs);
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[1].getUuid(), "c1");
  EXPECT_EQ(configs[2].getUuid(), "c2");
}

TEST(GetVolumeConfigs, EmptySourceIdIsSentAsAnEmptyValue) {
  FakeDm dm;
  dm.ScriptDefault({200, json::array({ConfigurationJson("c1")}).dump()});
  std::vector<VolumeConfig> configs;
  DMRestClientGetVolumeConfigs(dm.url(), "", "scan", configs);
  EXPECT_EQ(dm.targets(), std::vector<std::string>{kBySourceAndName + "&name=scan"});
  EXPECT_EQ(configs.size(), 1u);
}

struct ListCase {
  const char* name;
  std::string url_suffix, scan, body;
  std::string error;
  bool exact;
  std::size_t appended;
};

class GetVolumeConfigsFailures : public testing::TestWithParam<ListCase> {};

TEST_P(GetVolumeConfigsFailures, BecomeRequestErrorsAndKeepWhatWasAppended) {
  const ListCase& c = GetParam();
  FakeDm dm;
  dm.ScriptDefault({200, c.body});
  const std::string url = c.url_suffix == "none" ? "" : dm.url();
  std::vector<VolumeConfig> configs;
  const std::string error =
      RequestError([&] { DMRestClientGetVolumeConfigs(url, "source", c.scan, configs); });
  if (c.exact) {
    EXPECT_EQ(error, c.error);
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  EXPECT_EQ(configs.size(), c.appended);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetVolumeConfigsFailures,
    testing::Values(
        ListCase{"empty url", "none", "scan", "[]", "Got empty DM URL!", true, 0},
        ListCase{"empty scan name", "", "", "[]", "Got empty scan name!", true, 0},
        ListCase{"empty body", "", "scan", "", "parse_error", false, 0},
        ListCase{"empty array", "", "scan", "[]", "DM_NO_VOLUME_CONFIG", true, 0},
        ListCase{"null", "", "scan", "null", "DM_NO_VOLUME_CONFIG", true, 0},
        ListCase{"first element empty", "", "scan", "[{}]", "DM_NO_VOLUME_CONFIG", true, 0},
        ListCase{"object document", "", "scan", ConfigurationJson("c").dump(), "type_error", false,
                 0},
        ListCase{
            "second without sweeps", "", "scan",
            json::array({ConfigurationJson("c1"), {{"name", "x"}, {"sweepConfigurations", {}}}})
                .dump(),
            "DM_SWEEP_CONF_NOT_FOUND", true, 1},
        ListCase{"second not an object", "", "scan",
                 json::array({ConfigurationJson("c1"), 5}).dump(), "type_error", false, 1}),
    kd_test::CaseName());

}  // namespace
