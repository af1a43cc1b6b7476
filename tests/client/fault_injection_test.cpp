// SPDX-License-Identifier: Apache-2.0
// Every query against every kind of broken DM: each failure must reach the caller exactly as
// the query's error policy says, keep what the query promises to keep, and leak nothing (the
// sanitizer build runs these under LeakSanitizer).
#include <kd_dm_client/kd_dm_client.h>

#include "fixtures/fake_dm.h"
#include "support/log_capture.h"
#include "support/scripted_moments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using kd_test::FakeDm;
using kd_test::Fault;
using nlohmann::json;
namespace dm = tolmera::kd::dm_client;

enum class Fate { kNormal, kReported, kRuntimeError, kInvalidArgument, kLogicError };

const char* FateName(Fate fate) {
  switch (fate) {
    case Fate::kNormal:
      return "returned";
    case Fate::kReported:
      return "reported on stderr";
    case Fate::kRuntimeError:
      return "dm_client_runtime_error";
    case Fate::kInvalidArgument:
      return "std::invalid_argument";
    default:
      return "std::logic_error";
  }
}

// What a call did: how it ended, its text, and how many records it left.
struct Observed {
  Fate fate = Fate::kNormal;
  std::string text;
  std::size_t kept = 0;
};

enum class Broken {
  kRefused,
  kClosedMidBody,
  kHuge,
  kHtml,
  kNotFoundJson,
  kServerErrorJson,
  kStalled
};

const char* BrokenName(Broken broken) {
  constexpr const char* kNames[] = {
      "refused",  "closed_mid_body", "reply_of_50_MB",     "html_page",
      "404_json", "500_json",        "stalled_then_closed"};
  return kNames[static_cast<int>(broken)];
}

constexpr std::size_t kHugeBytes = 50u << 20;
const char kHtml[] = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>";
const char kErrorJson[] = R"({"error":"volume-configuration not found","status":404})";

// A query under test: the target of its first request, the reply a healthy DM gives there,
// and how to call it.
struct Query {
  const char* name;
  std::string target;
  std::function<std::string()> healthy_body;
  // Pads a healthy body to 50 MB while keeping its meaning.
  std::function<std::string(std::string)> enlarge;
  std::function<Observed(const std::string& url)> call;
};

std::string PadJson(std::string body) {
  body.append(kHugeBytes, ' ');
  return body;
}

constexpr std::size_t kRays = 2, kBins = 3;

VolumeConfig Geometry() {
  RayConfigurations range_scale;
  range_scale.setStepScaleCount(kBins);
  SweepConfigurations sweep;
  sweep.setStepScaleCount(kRays);
  sweep.setRayConfigurations(range_scale);
  VolumeConfig config;
  config.setUuid("cfg");
  config.setSweepConfigurations(sweep);
  return config;
}

const std::string kSourcesBody = R"({"sources":[{"id":"src","name":"Alpha","model":"m","type":"t",)"
                                 R"("location":{"type":"Point","coordinates":[1,2,3]}}]})";

json ConfigurationJson() {
  return {{"name", "scan"},
          {"sourceId", "src"},
          {"uuid", "cfg"},
          {"sweepConfigurations",
           {{"0",
             {{"0",
               {{"type", "PPI"},
                {"angle", 0.5},
                {"stepScaleStart", 0},
                {"stepScaleStep", 1},
                {"stepScaleCount", kRays},
                {"moments", {"V"}},
                {"rayConfigurations",
                 {{{"stepScaleCount", kBins}, {"stepScaleStart", 0}, {"stepScaleStep", 1}}}}}}}}}}};
}

const std::string kVolumeListBody =
    R"([{"uuid":"v1","acquisitionStarted":"2021-03-04T05:06:07.123Z",)"
    R"("acquisitionFinished":"2021-03-04T05:11:07Z","volumeConfigurationId":"cfg",)"
    R"("sweeps":{"0":{"0":"s1"}}}])";

// Runs a call that reports by exception and records how it ended.
template <class Call>
Observed Catch(Call call) {
  Observed observed;
  try {
    observed.kept = call();
  } catch (const dm_client_runtime_error& e) {
    observed.fate = Fate::kRuntimeError;
    observed.text = e.what();
    EXPECT_EQ(e.getCode(), 2);
  } catch (const std::invalid_argument& e) {
    observed.fate = Fate::kInvalidArgument;
    observed.text = e.what();
  } catch (const std::logic_error& e) {
    observed.fate = Fate::kLogicError;
    observed.text = e.what();
  }
  return observed;
}

// Runs a call that reports on standard error and records how it ended.
Observed CatchReported(const std::function<std::size_t()>& call) {
  testing::internal::CaptureStderr();
  Observed observed;
  observed.kept = call();
  observed.text = testing::internal::GetCapturedStderr();
  if (!observed.text.empty())
    observed.fate = Fate::kReported;
  return observed;
}

std::vector<Query> Queries() {
  const std::string moment_v = kd_test::MomentTarget("v1", "s1", "V");
  return {
      {"GetSources", "/lpn/api/v1/sources", [] { return kSourcesBody; }, PadJson,
       [](const std::string& url) {
         return CatchReported([&] {
           std::vector<Source> sources;
           dm::DMRestClientGetSources(url, sources);
           return sources.size();
         });
       }},
      {"GetSourceID", "/lpn/api/v1/sources", [] { return kSourcesBody; }, PadJson,
       [](const std::string& url) {
         return CatchReported([&] {
           std::string id = "unchanged";
           dm::DMRestClientGetSourceID(url, "Alpha", id);
           return static_cast<std::size_t>(id == "src");
         });
       }},
      {"GetVolumeConfig", "/zenda-dm/api/v2/volume-configurations/cfg",
       [] { return ConfigurationJson().dump(); }, PadJson,
       [](const std::string& url) {
         return Catch([&] {
           VolumeConfig config;
           dm::DMRestClientGetVolumeConfig(url, "cfg", config);
           return static_cast<std::size_t>(config.getUuid() == "cfg");
         });
       }},
      {"GetVolumeConfigs", "/zenda-dm/api/v2/volume-configurations/?sourceId=src&name=scan",
       [] { return json::array({ConfigurationJson()}).dump(); }, PadJson,
       [](const std::string& url) {
         return Catch([&] {
           std::vector<VolumeConfig> configs;
           dm::DMRestClientGetVolumeConfigs(url, "src", "scan", configs);
           return configs.size();
         });
       }},
      {"FilterVolumes",
       "/zenda-dm/api/v2/volume-configurations/cfg/times/?sourceId=src&start=a&end=b",
       [] { return std::string(R"([{"uuid":"v1"}])"); }, PadJson,
       [](const std::string& url) {
         return Catch([&] {
           std::set<std::string> ids;
           dm::DMRestClientFilterVolumes(url, "src", Geometry(), "a", "b", ids);
           return ids.size();
         });
       }},
      {"GetVolumes", "/zenda-dm/api/v2/volumes/", [] { return kVolumeListBody; }, PadJson,
       [](const std::string& url) {
         return Catch([&] {
           std::vector<VolumeData> volumes;
           dm::DMRestClientGetVolumes(url, {"v1"}, Geometry(), volumes);
           return volumes.size();
         });
       }},
      {"GetMoments", moment_v,
       [] {
         kd_test::SweepSpec v{kd_test::PatternMoments(1, kRays, kBins).v, {{1}, {2}}};
         return kd_test::SerializedSweep(v);
       },
       [](std::string body) {
         // A second moment the decoder does not read carries the bulk.
         tkd::pb::input::Sweep sweep;
         sweep.ParseFromString(body);
         sweep.add_sweep_moment()->mutable_data()->set_data(std::string(kHugeBytes, 'x'));
         return sweep.SerializeAsString();
       },
       [](const std::string& url) {
         return Catch([&] {
           VolumeData volume;
           volume.setVolumeConfig(Geometry());
           kd_test::LogCapture decoder_log;
           dm::DMRestClientGetMoments(url, "v1", "s1", volume);
           return static_cast<std::size_t>(volume.getSweepData().getDataMatrix().rows());
         });
       }},
  };
}

// The outcome each query's policy prescribes for each kind of broken DM.
struct Expected {
  Fate fate;
  std::string text;  // exact, or with a trailing '*' a prefix, or with a leading '*' a part
  std::size_t kept;
};

Expected Prescribed(const std::string& query, Broken broken) {
  const bool transfer_failed =
      broken == Broken::kRefused || broken == Broken::kClosedMidBody || broken == Broken::kStalled;
  const std::string curl_text = broken == Broken::kRefused         ? "*onnect"
                                : broken == Broken::kClosedMidBody ? "*transfer closed"
                                                                   : "*Empty reply from server";
  if (broken == Broken::kHuge) {
    return {Fate::kNormal, "", query == "GetMoments" ? kRays * kBins : 1};
  }
  if (query == "GetSources" || query == "GetSourceID") {
    if (transfer_failed)
      return {Fate::kReported, curl_text, 0};
    if (broken == Broken::kHtml)
      return {Fate::kReported, "*parse_error", 0};
    return {Fate::kNormal, "", 0};  // {"error": ...} has no "sources": nothing to read
  }
  if (query == "GetVolumeConfig" || query == "GetVolumeConfigs") {
    if (transfer_failed)
      return {Fate::kRuntimeError, curl_text, 0};
    if (broken == Broken::kHtml)
      return {Fate::kRuntimeError, "*parse_error", 0};
    return query == "GetVolumeConfig" ? Expected{Fate::kRuntimeError, "DM_SWEEP_CONF_NOT_FOUND", 0}
                                      : Expected{Fate::kRuntimeError, "*type_error", 0};
  }
  if (query == "GetMoments") {
    if (transfer_failed)
      return {Fate::kLogicError, "DM_CURL_RUNTIME_ERROR*", 0};
    return {Fate::kNormal, "", 0};  // the decoder logs; the table stays empty
  }
  return {Fate::kInvalidArgument, "DM_CURL_RUNTIME_ERROR", 0};
}

void ExpectText(const std::string& text, const std::string& pattern) {
  if (!pattern.empty() && pattern.front() == '*') {
    EXPECT_NE(text.find(pattern.substr(1)), std::string::npos) << text;
  } else if (!pattern.empty() && pattern.back() == '*') {
    const std::string prefix = pattern.substr(0, pattern.size() - 1);
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the HTTP library's text follows: " << text;
  } else {
    EXPECT_EQ(text, pattern);
  }
}

class BrokenDm : public testing::TestWithParam<std::tuple<int, Broken>> {};

TEST_P(BrokenDm, FailsAsItsPolicySays) {
  const Query query = Queries()[std::get<0>(GetParam())];
  const Broken broken = std::get<1>(GetParam());
  FakeDm server;
  std::string url = server.url();
  const std::string healthy = query.healthy_body();
  kd_test::ScriptMoments(server, "v1", "s1", kd_test::PatternMoments(1, kRays, kBins));
  switch (broken) {
    case Broken::kRefused: {
      FakeDm stopped;
      url = stopped.url();
      break;
    }
    case Broken::kClosedMidBody:
      server.Script(query.target, {200, healthy, "application/json", Fault::kCloseMidBody});
      break;
    case Broken::kHuge:
      server.Script(query.target, {200, query.enlarge(healthy)});
      break;
    case Broken::kHtml:
      server.Script(query.target, {502, kHtml, "text/html"});
      break;
    case Broken::kNotFoundJson:
      server.Script(query.target, {404, kErrorJson});
      break;
    case Broken::kServerErrorJson:
      server.Script(query.target, {500, kErrorJson});
      break;
    case Broken::kStalled:
      server.Script(query.target,
                    {200, "", "", Fault::kStallThenClose, std::chrono::milliseconds(2000)});
      break;
  }

  const Observed observed = query.call(url);
  const Expected expected = Prescribed(query.name, broken);
  EXPECT_EQ(FateName(observed.fate), FateName(expected.fate)) << observed.text;
  ExpectText(observed.text, expected.text);
  EXPECT_EQ(observed.kept, expected.kept);
}

INSTANTIATE_TEST_SUITE_P(
    EveryQuery, BrokenDm,
    testing::Combine(testing::Range(0, static_cast<int>(Queries().size())),
                     testing::Values(Broken::kRefused, Broken::kClosedMidBody, Broken::kHuge,
                                     Broken::kHtml, Broken::kNotFoundJson, Broken::kServerErrorJson,
                                     Broken::kStalled)),
    [](const auto& info) {
      return std::string(Queries()[std::get<0>(info.param)].name) + "_" +
             BrokenName(std::get<1>(info.param));
    });

}  // namespace
