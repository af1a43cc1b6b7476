// SPDX-License-Identifier: Apache-2.0
// The Session against scripted DMs on 127.0.0.1: what its queries read, and what every kind of
// broken DM or network makes of a query and of a fetch of several volumes.
#include "fixtures/fake_dm.h"
#include "fixtures/test_server.h"
#include "support/sweep_builder.h"

#include <kd_dm_client/kd_dm_client.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tolmera::kd::dm_client;
using kd_test::FakeDm;
using kd_test::Fault;
using kd_test::Reply;
using std::chrono::milliseconds;
using Kind = DmError::Kind;

const char* const kSourcesPath = "/lpn/api/v1/sources";
const char* const kListPath = "/zenda-dm/api/v2/volumes/";

// Short waits, so that the faults that wait end quickly; retries come at once.
SessionOptions QuickOptions() {
  SessionOptions options;
  options.connect_timeout = milliseconds(2000);
  options.stall_timeout = milliseconds(2000);
  options.retry_delay = milliseconds(5);
  options.max_retry_wait = milliseconds(50);
  return options;
}

std::string SourceJson(const std::string& id, const std::string& name) {
  return R"({"id": ")" + id + R"(", "name": ")" + name +
         R"(", "model": "m", "type": "t", "location": {"type": "Point", "coordinates": [24.87, 60.9, 139.0]}})";
}

const std::string kSources = "{\"sources\": [" + SourceJson("s1", "Harrowfield") + ", " +
                             SourceJson("s2", "Marsh End") + "]}";

std::string ConfigJson(const std::string& id, const std::string& name, const std::string& site) {
  return R"({"uuid": ")" + id + R"(", "name": ")" + name + R"(", "sourceId": ")" + site +
         R"(", "sweepConfigurations": {"0": {"0": {"type": "PPI", "angle": 0.5,
         "stepScaleStart": 0, "stepScaleStep": 1, "stepScaleCount": 2, "moments": ["V"],
         "rayConfigurations": [{"stepScaleCount": 3, "stepScaleStart": 125.0,
         "stepScaleStep": 250.0}]}}}})";
}

std::string ListedJson(const std::string& id, const std::string& started) {
  return R"({"uuid": ")" + id + R"(", "acquisitionStarted": ")" + started +
         R"(", "acquisitionFinished": "2024-06-01T12:59:59Z", "volumeConfigurationId": "c1",
         "sweeps": {"0": {"0": "7"}}})";
}

std::string TimesPath(const std::string& start, const std::string& end) {
  return "/zenda-dm/api/v2/volume-configurations/c1/times/?sourceId=s1&start=" + start +
         "&end=" + end;
}

Scan TwoRaysOfThreeBins() {
  Scan scan;
  scan.id = "c1";
  scan.name = "PPI_0.5";
  scan.site_id = "s1";
  scan.rays = 2;
  scan.bins = 3;
  scan.range_start = 125.0;
  scan.range_step = 250.0;
  return scan;
}

// The reply for one moment of a volume of TwoRaysOfThreeBins, its samples starting at `first`.
std::string MomentReply(std::uint16_t first) {
  tkd::pb::input::Sweep sweep = kd_test::BuildSweep(
      {{first, static_cast<std::uint16_t>(first + 1), static_cast<std::uint16_t>(first + 2),
        static_cast<std::uint16_t>(first + 3), static_cast<std::uint16_t>(first + 4),
        static_cast<std::uint16_t>(first + 5)},
       {1717243200, 1717243201},
       std::nullopt,
       std::nullopt});
  return sweep.SerializeAsString();
}

std::string MomentPath(const std::string& volume, const char* moment) {
  return std::string(kListPath) + volume + "/sweeps/7/moments/" + moment;
}

Volume VolumeNamed(const std::string& id) {
  return Volume{id, TimePoint(), TimePoint(), "7", "c1"};
}

// Scripts the three moments of `volume` as well-formed replies.
void ScriptVolume(FakeDm& dm, const std::string& volume, std::uint16_t first) {
  for (const char* moment : {"V", "DSME", "SNR"})
    dm.Script(MomentPath(volume, moment), {200, MomentReply(first), "application/octet-stream"});
}

// Scripts volumes v0, v1, ... whose first samples are 0, 10, 20, ..., and returns them.
std::vector<Volume> ScriptVolumes(FakeDm& dm, int count) {
  std::vector<Volume> volumes;
  for (int i = 0; i < count; ++i) {
    const std::string id = "v" + std::to_string(i);
    ScriptVolume(dm, id, static_cast<std::uint16_t>(i * 10));
    volumes.push_back(VolumeNamed(id));
  }
  return volumes;
}

DmError ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DmError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return DmError(Kind::kInvalidArgument, "nothing raised");
}

// ---------------------------------------------------------------------------------------------
// Queries

TEST(SessionQueries, ReadSitesAndScans) {
  FakeDm dm;
  dm.Script(kSourcesPath, {200, kSources});
  dm.Script(
      "/zenda-dm/api/v2/volume-configurations/?sourceId=s1",
      {200, "[" + ConfigJson("c1", "PPI_0.5", "s1") + ", " + ConfigJson("c9", "PPI_0.5", "s9") +
                ", " + ConfigJson("c2", "RHI_1", "s1") + "]"});
  dm.Script("/zenda-dm/api/v2/volume-configurations/?sourceId=s1&name=PPI_0.5",
            {200, "[" + ConfigJson("c1", "PPI_0.5", "s1") + "]"});
  dm.Script("/zenda-dm/api/v2/volume-configurations/?sourceId=s1&name=PPI_9", {200, "[]"});
  Session session(dm.url() + "/", QuickOptions());
  EXPECT_EQ(session.base_url(), dm.url());

  const std::vector<Site> sites = session.Sites();
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[1].name, "Marsh End");
  EXPECT_DOUBLE_EQ(sites[0].longitude, 24.87);
  EXPECT_DOUBLE_EQ(sites[0].latitude, 60.9);
  EXPECT_DOUBLE_EQ(sites[0].altitude, 139.0);

  const Site site = session.FindSite("Harrowfield");
  EXPECT_EQ(site.id, "s1");
  const DmError no_site = ErrorOf([&] { session.FindSite("Nowhere"); });
  EXPECT_EQ(no_site.kind(), Kind::kNotFound);
  EXPECT_NE(std::string(no_site.what()).find("its sites: Harrowfield, Marsh End"),
            std::string::npos)
      << no_site.what();

  // Only the site's own programmes, whatever else the DM lists.
  const std::vector<Scan> scans = session.Scans(site);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[1].name, "RHI_1");
  const Scan scan = session.FindScan(site, "PPI_0.5");
  EXPECT_EQ(scan.id, "c1");
  EXPECT_EQ(scan.rays, 2u);
  EXPECT_EQ(scan.bins, 3u);
  EXPECT_DOUBLE_EQ(scan.range_step, 250.0);
  const DmError no_scan = ErrorOf([&] { session.FindScan(site, "PPI_9"); });
  EXPECT_EQ(no_scan.kind(), Kind::kNotFound);
  EXPECT_NE(std::string(no_scan.what()).find("its scans: PPI_0.5, RHI_1"), std::string::npos)
      << no_scan.what();

  // Every call on one connection.
  EXPECT_EQ(dm.connections(), 1);
}

// The Session's own readers: a list that does not read as one is kMalformedReply saying where
// and why; an empty list of scans is no scan, not a failure.
TEST(SessionQueries, ListsThatDoNotReadAsListsSayWhere) {
  const std::string scans_path = "/zenda-dm/api/v2/volume-configurations/?sourceId=s1";
  const std::string good_scan = ConfigJson("c1", "PPI_0.5", "s1");
  struct Case {
    std::string path, body, cause;
  };
  for (
      const Case& c : {
          Case{kSourcesPath, "{\"sources\": [", "it is not JSON"},
          Case{kSourcesPath, "[]", "the document is not a JSON object"},
          Case{kSourcesPath, R"({"sources": {}})",
               "the document's \"sources\" is not a JSON array"},
          Case{kSourcesPath, R"({"sources": [{"id": "s1"}]})",
               "source 1 has no \"location\" member"},
          Case{
              kSourcesPath,
              "{\"sources\": [" + SourceJson("s1", "A") + ", " +
                  R"({"id": 7, "name": "B", "model": "m", "type": "t", "location": {"coordinates": [1, 2, 3]}}]})",
              "source 2's \"id\" is not a text"},
          Case{
              kSourcesPath,
              R"({"sources": [{"id": "s1", "name": "A", "model": "m", "type": "t", "location": {"coordinates": [1, 2]}}]})",
              "source 1's \"location\"'s \"coordinates\" is not an array of at least 3 elements"},
          Case{scans_path, "{}", "the document is not a JSON array"},
          Case{scans_path, "[{}]", "configuration 1 has no \"sweepConfigurations\" member"},
          Case{scans_path,
               "[" + good_scan + ", " +
                   [&] {
                     std::string bad = good_scan;
                     bad.replace(bad.find("\"PPI\""), 5, "\"SPIRAL\"");
                     return bad;
                   }() +
                   "]",
               "configuration 2's \"sweepConfigurations\"'s \"0\"'s \"0\"'s \"type\" names no "
               "sweep mode this library knows: 'SPIRAL'"},
          Case{scans_path,
               [&] {
                 std::string bad = "[" + good_scan + "]";
                 bad.replace(bad.find("\"stepScaleCount\": 3"), 19, "\"stepScaleCount\": -3");
                 return bad;
               }(),
               "\"rayConfigurations\"[0]'s \"stepScaleCount\" is not a whole number from 0 up"},
      }) {
    FakeDm dm;
    dm.Script(c.path, {200, c.body});
    Session session(dm.url(), QuickOptions());
    const DmError error = ErrorOf([&] {
      if (c.path == kSourcesPath)
        session.Sites();
      else
        session.Scans(Site{"s1", "A"});
    });
    EXPECT_EQ(error.kind(), Kind::kMalformedReply) << c.body;
    EXPECT_NE(std::string(error.what()).find(c.cause), std::string::npos) << error.what();
  }

  FakeDm dm;
  dm.Script(scans_path, {200, "[]"});
  Session session(dm.url(), QuickOptions());
  EXPECT_TRUE(session.Scans(Site{"s1", "A"}).empty());
  // Counts above what 16 bits hold are read as they are.
  std::string wide = "[" + good_scan + "]";
  wide.replace(wide.find("\"stepScaleCount\": 3"), 19, "\"stepScaleCount\": 40000");
  dm.Script(scans_path, {200, wide});
  EXPECT_EQ(session.Scans(Site{"s1", "A"}).at(0).bins, 40000u);
}

TEST(SessionQueries, VolumesAreSortedAndTheListIsReadOnce) {
  FakeDm dm;
  const std::string list = "[" + ListedJson("v2", "2024-06-01T12:05:00.5Z") + ", " +
                           ListedJson("v1", "2024-06-01T12:00:00.125Z") + ", " +
                           ListedJson("x", "2024-06-01T12:10:00Z") + "]";
  dm.Script(kListPath, {200, list});
  dm.Script(TimesPath("2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z"),
            {200, R"([{"uuid": "v2"}, {"uuid": "v1"}])"});
  dm.Script(TimesPath("2024-06-01T12:00:00Z", "2024-06-01T12:00:00.500Z"),
            {200, R"([{"uuid": "v1"}])"});
  Session session(dm.url(), QuickOptions());
  const Scan scan = TwoRaysOfThreeBins();

  const std::vector<Volume> volumes =
      session.Volumes(scan, *ParseTime("2024-06-01T12:00:00Z"), *ParseTime("2024-06-01T13:00:00Z"));
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].id, "v1");
  EXPECT_EQ(FormatTime(volumes[0].started), "2024-06-01T12:00:00.125Z");
  EXPECT_EQ(FormatTime(volumes[1].finished), "2024-06-01T12:59:59Z");
  EXPECT_EQ(volumes[1].sweep_id, "7");
  EXPECT_EQ(volumes[1].configuration_id, "c1");

  session.Volumes(scan, *ParseTime("2024-06-01T12:00:00Z"), *ParseTime("2024-06-01T12:00:00.5Z"));
  const std::vector<std::string> targets = dm.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), kListPath), 1);

  // A volume the kept list lacks has the list read again, once.
  dm.Script(kListPath, {200, "[" + ListedJson("v3", "2024-06-02T00:00:00Z") + "]"});
  dm.Script(TimesPath("2024-06-02T00:00:00Z", "2024-06-03T00:00:00Z"),
            {200, R"([{"uuid": "v3"}])"});
  const std::vector<Volume> later =
      session.Volumes(scan, *ParseTime("2024-06-02"), *ParseTime("2024-06-03"));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].id, "v3");

  // One the list never holds is an error, not a quiet gap.
  dm.Script(TimesPath("2024-06-04T00:00:00Z", "2024-06-05T00:00:00Z"),
            {200, R"([{"uuid": "v4"}])"});
  const DmError missing =
      ErrorOf([&] { session.Volumes(scan, *ParseTime("2024-06-04"), *ParseTime("2024-06-05")); });
  EXPECT_EQ(missing.kind(), Kind::kMalformedReply);
  EXPECT_NE(std::string(missing.what()).find("v4"), std::string::npos);

  // A window as texts: a date alone as the end is its whole day.
  const std::vector<Volume> by_text = session.Volumes(scan, "2024-06-02", "2024-06-02");
  ASSERT_EQ(by_text.size(), 1u);
  EXPECT_EQ(by_text[0].id, "v3");

  const std::size_t asked = dm.targets().size();
  const DmError reversed = ErrorOf([&] {
    session.Volumes(scan, *ParseTime("2024-06-01T13:00:00Z"), *ParseTime("2024-06-01T12:00:00Z"));
  });
  EXPECT_EQ(reversed.kind(), Kind::kInvalidArgument);
  EXPECT_EQ(dm.targets().size(), asked);
  EXPECT_EQ(ErrorOf([&] { session.Volumes(scan, "2024-06-01", "12:00"); }).kind(),
            Kind::kInvalidArgument);
  EXPECT_EQ(dm.targets().size(), asked);
}

// The lookup by names gives what FindSite, FindScan and Volumes give one after the other,
// results and errors alike, whichever request fails; the volume list is asked for once.
TEST(SessionQueries, FindVolumesGivesWhatTheThreeCallsGive) {
  const std::string scans_path = "/zenda-dm/api/v2/volume-configurations/?sourceId=s1";
  const std::string times_path = TimesPath("2024-06-01T12:00:00Z", "2024-06-01T13:00:00Z");
  const std::string list = "[" + ListedJson("v2", "2024-06-01T12:05:00Z") + ", " +
                           ListedJson("v1", "2024-06-01T12:00:00Z") + "]";
  const struct {
    const char* name;
    const char* site;
    const char* scan;
    std::string broken_path;  // scripted with `broken`, when not empty
    Reply broken;
  } cases[] = {
      {"AllWell", "Harrowfield", "PPI_0.5", "", {}},
      {"NamesInAnotherCase", "harrowfield", "ppi_0.5", "", {}},
      {"NoSuchSite", "Nowhere", "PPI_0.5", "", {}},
      {"NoSuchScan", "Harrowfield", "RHI", "", {}},
      {"SitesFail", "Harrowfield", "PPI_0.5", kSourcesPath, {404, "{}"}},
      {"SitesUnreadable", "Harrowfield", "PPI_0.5", kSourcesPath, {200, "[1"}},
      {"ScansFail", "Harrowfield", "PPI_0.5", scans_path, {403, "{}"}},
      {"TimesFail", "Harrowfield", "PPI_0.5", times_path, {404, "{}"}},
      {"TimesUnreadable", "Harrowfield", "PPI_0.5", times_path, {200, "{"}},
      {"ListFails", "Harrowfield", "PPI_0.5", kListPath, {503, "{}"}},
      {"ListUnreadable", "Harrowfield", "PPI_0.5", kListPath, {200, "[{"}},
      {"ListLacksAVolume",
       "Harrowfield",
       "PPI_0.5",
       kListPath,
       {200, "[" + ListedJson("v1", "2024-06-01T12:00:00Z") + "]"}},
  };
  const TimePoint start = *ParseTime("2024-06-01T12:00:00Z");
  const TimePoint end = *ParseTime("2024-06-01T13:00:00Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDm dm;
    dm.Script(kSourcesPath, {200, kSources});
    dm.Script(scans_path, {200, "[" + ConfigJson("c1", "PPI_0.5", "s1") + "]"});
    dm.Script(times_path, {200, R"([{"uuid": "v2"}, {"uuid": "v1"}])"});
    dm.Script(kListPath, {200, list});
    if (!c.broken_path.empty())
      dm.Script(c.broken_path, c.broken);

    Session one_by_one(dm.url(), QuickOptions());
    std::optional<FoundVolumes> expected;
    std::optional<DmError> expected_error;
    try {
      const Site site = one_by_one.FindSite(c.site);
      const Scan scan = one_by_one.FindScan(site, c.scan);
      expected = FoundVolumes{site, scan, one_by_one.Volumes(scan, start, end)};
    } catch (const DmError& e) {
      expected_error = e;
    }

    Session session(dm.url(), QuickOptions());
    const std::size_t asked_before = dm.targets().size();
    try {
      const FoundVolumes found = session.FindVolumes(c.site, c.scan, start, end);
      ASSERT_TRUE(expected) << "raised only one by one: " << expected_error->what();
      EXPECT_EQ(found.site.id, expected->site.id);
      EXPECT_EQ(found.scan.id, expected->scan.id);
      ASSERT_EQ(found.volumes.size(), expected->volumes.size());
      for (std::size_t i = 0; i < found.volumes.size(); ++i) {
        EXPECT_EQ(found.volumes[i].id, expected->volumes[i].id);
        EXPECT_EQ(found.volumes[i].started, expected->volumes[i].started);
        EXPECT_EQ(found.volumes[i].sweep_id, expected->volumes[i].sweep_id);
      }
    } catch (const DmError& e) {
      ASSERT_TRUE(expected_error) << "raised only in one call: " << e.what();
      EXPECT_EQ(e.kind(), expected_error->kind());
      EXPECT_STREQ(e.what(), expected_error->what());
      EXPECT_EQ(e.url(), expected_error->url());
    }
    if (!expected)
      continue;
    // Once read, the list is kept: a second lookup asks only for what it cannot know.
    const std::vector<std::string> first = dm.targets();
    EXPECT_EQ(std::count(first.begin() + static_cast<std::ptrdiff_t>(asked_before), first.end(),
                         kListPath),
              1);
    EXPECT_EQ(session.FindVolumes(c.site, c.scan, start, end).volumes.size(),
              expected->volumes.size());
    const std::vector<std::string> second = dm.targets();
    EXPECT_EQ(std::count(second.begin() + static_cast<std::ptrdiff_t>(first.size()), second.end(),
                         kListPath),
              0);
  }
}

// Names and windows the lookup cannot use are refused before any request.
TEST(SessionRefusals, FindVolumesRefusesEmptyNamesAndReversedWindows) {
  FakeDm dm;
  Session session(dm.url(), QuickOptions());
  const TimePoint start = *ParseTime("2024-06-01T12:00:00Z");
  const TimePoint end = *ParseTime("2024-06-01T13:00:00Z");
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { session.FindVolumes("", "PPI_0.5", start, end); },
           [&] { session.FindVolumes("Harrowfield", "", start, end); },
           [&] { session.FindVolumes("Harrowfield", "PPI_0.5", end, start); },
       }) {
    EXPECT_EQ(ErrorOf(call).kind(), Kind::kInvalidArgument);
  }
  EXPECT_TRUE(dm.targets().empty());
}

TEST(SessionQueries, SendUserAgentAndExtraHeaders) {
  FakeDm dm;
  dm.Script(kSourcesPath, {200, kSources});
  SessionOptions options = QuickOptions();
  options.headers = {"Authorization: Bearer t0ken"};
  Session session(dm.url(), options);
  session.Sites();
  EXPECT_EQ(dm.LastHeader("Authorization"), "Bearer t0ken");
  EXPECT_EQ(dm.LastHeader("User-Agent"),
            std::string("kd_dm_client/") + KD_DM_CLIENT_VERSION_STRING);
}

TEST(SessionQueries, RefuseOtherSchemesBeforeAnyRequest) {
  for (const char* url : {"ftp://127.0.0.1:21", "file:///etc/passwd", "127.0.0.1:8080", ""}) {
    const DmError error = ErrorOf([&] { Session session(url); });
    EXPECT_EQ(error.kind(), Kind::kInvalidArgument) << url;
    EXPECT_TRUE(error.url().empty());
  }
  FakeDm dm;
  for (const char* header : {"X-Evil: a\r\nX-More: b", "X-Evil: a\nGET / HTTP/1.1", "No colon"}) {
    SessionOptions options = QuickOptions();
    options.headers = {header};
    EXPECT_EQ(ErrorOf([&] { Session session(dm.url(), options); }).kind(), Kind::kInvalidArgument)
        << header;
  }
  Session session(dm.url(), QuickOptions());
  EXPECT_EQ(ErrorOf([&] { session.Get("lpn"); }).kind(), Kind::kInvalidArgument);
  EXPECT_TRUE(dm.targets().empty());
}

// ---------------------------------------------------------------------------------------------
// Faults, as a query of the sources meets them

struct FaultCase {
  const char* name;
  std::vector<Reply> replies;  // for the sources, in turn
  std::function<void(SessionOptions&)> options;
  std::optional<Kind> kind;  // nothing: the query succeeds
  int http_status;
  const char* dm_message;
  const char* text;  // a part of the error's text
  std::size_t requests;
};

class SessionFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(SessionFaults, EndAsDocumented) {
  const FaultCase& c = GetParam();
  FakeDm dm;
  dm.ScriptSequence(kSourcesPath, c.replies);
  SessionOptions options = QuickOptions();
  if (c.options)
    c.options(options);
  Session session(dm.url(), options);
  if (!c.kind) {
    EXPECT_EQ(session.Sites().size(), 2u);
  } else {
    const DmError error = ErrorOf([&] { session.Sites(); });
    EXPECT_EQ(error.kind(), *c.kind) << error.what();
    EXPECT_EQ(error.http_status(), c.http_status);
    EXPECT_EQ(error.dm_message(), c.dm_message);
    EXPECT_EQ(error.url(), dm.url() + kSourcesPath);
    EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
  }
  EXPECT_EQ(dm.targets().size(), c.requests);
}

const Reply kGood{200, kSources};

Reply Faulty(Fault fault, int stall_ms = 0, std::string body = kSources) {
  return {200, std::move(body), "application/json", fault, milliseconds(stall_ms)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionFaults,
    testing::Values(
        FaultCase{"ResetMidBodyIsRetried",
                  {Faulty(Fault::kCloseMidBody)},
                  nullptr,
                  Kind::kTransport,
                  0,
                  "",
                  "(after 3 attempts)",
                  3},
        FaultCase{"ClosedWithoutReplyThenGood",
                  {Faulty(Fault::kCloseWithoutReply), kGood},
                  nullptr,
                  std::nullopt,
                  0,
                  "",
                  "",
                  2},
        FaultCase{"SilentEndsAtTheStallLimit",
                  {Faulty(Fault::kStallThenClose, 60'000)},
                  [](SessionOptions& o) { o.stall_timeout = milliseconds(200); },
                  Kind::kTimeout,
                  0,
                  "",
                  "sent nothing for 200 ms",
                  1},
        FaultCase{"SilentEndsAtTheOneTimeout",
                  {Faulty(Fault::kStallThenClose, 60'000)},
                  [](SessionOptions& o) { o.SetTimeout(milliseconds(200)); },
                  Kind::kTimeout,
                  0,
                  "",
                  "sent nothing for 200 ms",
                  1},
        FaultCase{"TrickleEndsAtTheDeadline",
                  {Faulty(Fault::kTrickle, 100)},
                  [](SessionOptions& o) {
                    o.stall_timeout = milliseconds(1000);
                    o.deadline = milliseconds(600);
                  },
                  Kind::kTimeout,
                  0,
                  "",
                  "within 600 ms (the deadline)",
                  1},
        FaultCase{"UnavailableThenGood",
                  {{503, R"({"message": "busy"})"}, kGood},
                  nullptr,
                  std::nullopt,
                  0,
                  "",
                  "",
                  2},
        FaultCase{
            "TooManyRequestsWaitsWhatRetryAfterAsks",
            {{429, "{}", "application/json", Fault::kNone, {}, {{"Retry-After", "1"}}}, kGood},
            // Backoff alone would wait a minute: the retry comes after Retry-After's
            // second, capped at 50 ms.
            [](SessionOptions& o) { o.retry_delay = milliseconds(60'000); },
            std::nullopt,
            0,
            "",
            "",
            2},
        FaultCase{"NotFoundIsNotRetried",
                  {{404, R"({"status": 404, "error": "Not Found", "message": "no such path"})"}},
                  nullptr,
                  Kind::kHttpStatus,
                  404,
                  "no such path",
                  "answered 404 Not Found for /lpn/api/v1/sources: no such path; is the base "
                  "URL right?",
                  1},
        FaultCase{"EmptyNotFound",
                  {{404, ""}},
                  nullptr,
                  Kind::kHttpStatus,
                  404,
                  "",
                  "is the base URL right?",
                  1},
        FaultCase{"ServerErrorAfterEveryAttempt",
                  {{500, R"({"message": "disk on fire"})"}},
                  nullptr,
                  Kind::kHttpStatus,
                  500,
                  "disk on fire",
                  "500 Internal Server Error for /lpn/api/v1/sources: disk on fire (after 3 "
                  "attempts)",
                  3},
        FaultCase{"NoRetriesWhenNoneAreAsked",
                  {{502, "{}"}},
                  [](SessionOptions& o) { o.retries = 0; },
                  Kind::kHttpStatus,
                  502,
                  "",
                  "502",
                  1},
        FaultCase{"HtmlPage",
                  {{200, "<html><body>Welcome</body></html>", "text/html"}},
                  nullptr,
                  Kind::kMalformedReply,
                  0,
                  "",
                  "beginning '<html><body>Welcome",
                  1},
        FaultCase{"DocumentWithoutSources",
                  {{200, R"({"status": "ok"})"}},
                  nullptr,
                  Kind::kMalformedReply,
                  0,
                  "",
                  "no \"sources\" member",
                  1},
        FaultCase{"AboveTheSizeCap",
                  {kGood},
                  [](SessionOptions& o) { o.max_reply_bytes = 100; },
                  Kind::kReplyTooLarge,
                  0,
                  "",
                  "more than the 100 bytes",
                  1}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(SessionFaultsOfTheNetwork, NothingListening) {
  std::string url;
  {
    FakeDm stopped;
    url = stopped.url();
  }  // nothing listens on its port any more
  Session session(url, QuickOptions());
  const DmError error = ErrorOf([&] { session.Sites(); });
  EXPECT_EQ(error.kind(), Kind::kTransport);
  EXPECT_NE(std::string(error.what()).find("(after 3 attempts)"), std::string::npos)
      << error.what();
}

TEST(SessionFaultsOfTheNetwork, HttpsToAPlainPort) {
  served::multiplexer routes;
  bool answered = false;
  routes.handle(kSourcesPath).get([&](served::response& res, const served::request&) {
    answered = true;
    res << kSources;
  });
  const kd_test::TestServer server(routes);
  Session session(server.url("").replace(0, 4, "https"), QuickOptions());
  const DmError error = ErrorOf([&] { session.Sites(); });
  EXPECT_EQ(error.kind(), Kind::kTransport) << error.what();
  EXPECT_FALSE(answered);  // no request in clear text went through
}

TEST(SessionFaultsOfTheNetwork, RedirectsAreFollowedOnlyWhenAsked) {
  FakeDm target;
  target.Script(kSourcesPath, kGood);
  FakeDm dm;
  dm.Script(kSourcesPath,
            {302, "", "text/plain", Fault::kNone, {}, {{"Location", target.url() + kSourcesPath}}});

  Session session(dm.url(), QuickOptions());
  const DmError error = ErrorOf([&] { session.Sites(); });
  EXPECT_EQ(error.kind(), Kind::kHttpStatus);
  EXPECT_EQ(error.http_status(), 302);
  EXPECT_NE(std::string(error.what()).find("redirects to " + target.url()), std::string::npos)
      << error.what();
  EXPECT_TRUE(target.targets().empty());

  SessionOptions following = QuickOptions();
  following.follow_redirects = true;
  Session follower(dm.url(), following);
  EXPECT_EQ(follower.Sites().size(), 2u);
  EXPECT_EQ(target.targets().size(), 1u);
}

TEST(SessionFaultsOfTheNetwork, CancelFlagEndsAWaitAndLaterCalls) {
  FakeDm dm;
  dm.Script(kSourcesPath, Faulty(Fault::kStallThenClose, 60'000));
  CancelFlag cancel;
  SessionOptions options = QuickOptions();
  options.stall_timeout = milliseconds(60'000);
  options.cancel = &cancel;
  Session session(dm.url(), options);
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel.Cancel();
  });
  const DmError error = ErrorOf([&] { session.Sites(); });
  canceller.join();
  EXPECT_EQ(error.kind(), Kind::kCancelled);

  const std::size_t asked = dm.targets().size();
  EXPECT_EQ(ErrorOf([&] { session.Sites(); }).kind(), Kind::kCancelled);
  EXPECT_EQ(dm.targets().size(), asked);

  cancel.Reset();
  dm.Script(kSourcesPath, kGood);
  EXPECT_EQ(session.Sites().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// A fetch of several volumes

TEST(SessionFetch, EveryVolumeInOrderAndFailuresAsTheirOwn) {
  FakeDm dm;
  ScriptVolume(dm, "v1", 100);
  ScriptVolume(dm, "v2", 200);
  dm.Script(MomentPath("v2", "DSME"), {404, R"({"message": "no moment 'DSME'"})"});
  ScriptVolume(dm, "v3", 300);
  dm.Script(MomentPath("v3", "SNR"), {200, "<html>proxy error</html>", "text/html"});
  ScriptVolume(dm, "v4", 400);
  dm.Script(MomentPath("v4", "V"), Faulty(Fault::kCloseMidBody, 0, MomentReply(400)));
  ScriptVolume(dm, "v5", 500);
  dm.ScriptSequence(MomentPath("v5", "SNR"),
                    {{503, "{}"}, {200, MomentReply(500), "application/octet-stream"}});
  ScriptVolume(dm, "v6", 600);
  dm.Script(MomentPath("v6", "V"), {200, MomentReply(600).substr(0, 40)});

  SessionOptions options = QuickOptions();
  options.parallel = 3;
  Session session(dm.url(), options);
  const Site site{"s1", "Harrowfield", "m", "t", 24.87, 60.9, 139.0};
  std::vector<Volume> volumes;
  for (const char* id : {"v1", "v2", "v3", "v4", "v5", "v6"})
    volumes.push_back(VolumeNamed(id));

  std::vector<std::string> seen;
  session.Fetch(site, TwoRaysOfThreeBins(), volumes, [&](Fetched<SweepRecord>& fetched) {
    seen.push_back(fetched.volume.id);
    EXPECT_NE(fetched.value.has_value(), fetched.error.has_value());
    if (fetched.value) {
      const std::uint16_t first = fetched.volume.id == "v1" ? 100 : 500;
      EXPECT_EQ(fetched.value->samples(Field::kSnr)[5], first + 5);
      EXPECT_EQ(fetched.value->site().name, "Harrowfield");
      EXPECT_EQ(fetched.value->ray_list()[1].start.time_since_epoch().count(),
                1717243201'000'000'000);
      return true;
    }
    const DmError& error = *fetched.error;
    if (fetched.volume.id == "v2") {
      EXPECT_EQ(error.kind(), Kind::kHttpStatus);
      EXPECT_EQ(error.dm_message(), "no moment 'DSME'");
      EXPECT_EQ(error.url(), dm.url() + MomentPath("v2", "DSME"));
    } else if (fetched.volume.id == "v3") {
      EXPECT_EQ(error.kind(), Kind::kMalformedReply);
      EXPECT_NE(std::string(error.what()).find("the SNR reply of volume v3"), std::string::npos)
          << error.what();
    } else if (fetched.volume.id == "v4") {
      EXPECT_EQ(error.kind(), Kind::kTransport);
    } else {
      EXPECT_EQ(fetched.volume.id, "v6");
      EXPECT_EQ(error.kind(), Kind::kMalformedReply);
    }
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5", "v6"}));
  // The transfers shared their connections; broken ones were replaced.
  EXPECT_LE(dm.connections(), 3 + 3);
}

TEST(SessionFetch, HandlerStopsItAndTheSessionGoesOn) {
  FakeDm dm;
  const std::vector<Volume> volumes = ScriptVolumes(dm, 12);
  dm.Script(kSourcesPath, kGood);
  Session session(dm.url(), QuickOptions());
  const Site site{"s1", "Harrowfield", "m", "t", 0, 0, 0};
  int handled = 0;
  session.Fetch(site, TwoRaysOfThreeBins(), volumes,
                [&](Fetched<SweepRecord>&) { return ++handled < 2; });
  EXPECT_EQ(handled, 2);
  // The window bounds what was asked for beyond what the handler saw.
  EXPECT_LT(dm.targets().size(), 3u * volumes.size());

  EXPECT_THROW(session.Fetch(site, TwoRaysOfThreeBins(), volumes,
                             [&](Fetched<SweepRecord>&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(session.Sites().size(), 2u);
}

TEST(SessionFetch, RepliesComeByteForByte) {
  FakeDm dm;
  ScriptVolume(dm, "v1", 7);
  dm.Script(MomentPath("v1", "DSME"), {200, MomentReply(9), "application/octet-stream"});
  ScriptVolume(dm, "v2", 8);
  dm.Script(MomentPath("v2", "V"), {200, "not a sweep", "application/octet-stream"});
  ScriptVolume(dm, "v3", 11);
  Session session(dm.url(), QuickOptions());
  std::vector<Fetched<MomentReplies>> fetched;
  session.FetchReplies({VolumeNamed("v1"), VolumeNamed("v2"), VolumeNamed("v3")},
                       [&](Fetched<MomentReplies>& each) {
                         fetched.push_back(std::move(each));
                         return true;
                       });
  ASSERT_EQ(fetched.size(), 3u);
  ASSERT_TRUE(fetched[0].value);
  // The views outlive the handler with the record that holds their bytes.
  EXPECT_EQ(fetched[0].value->v, MomentReply(7));
  EXPECT_EQ(fetched[0].value->dsme, MomentReply(9));
  EXPECT_EQ(fetched[0].value->snr, MomentReply(7));
  ASSERT_TRUE(fetched[1].error);
  EXPECT_NE(std::string(fetched[1].error->what()).find("the V reply of volume v2"),
            std::string::npos);
  EXPECT_TRUE(fetched[2].value);
}

TEST(SessionFetch, CancelledWhileWaiting) {
  FakeDm dm;
  ScriptVolume(dm, "v1", 1);
  dm.Script(MomentPath("v1", "V"), Faulty(Fault::kStallThenClose, 60'000));
  CancelFlag cancel;
  SessionOptions options = QuickOptions();
  options.stall_timeout = milliseconds(60'000);
  options.cancel = &cancel;
  Session session(dm.url(), options);
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel.Cancel();
  });
  const DmError error = ErrorOf([&] {
    session.Fetch(Site{"s1", "Harrowfield"}, TwoRaysOfThreeBins(), {VolumeNamed("v1")},
                  [](Fetched<SweepRecord>&) { return true; });
  });
  canceller.join();
  EXPECT_EQ(error.kind(), Kind::kCancelled);
}

// ---------------------------------------------------------------------------------------------
// Misuse, refused before any request

TEST(SessionRefusals, BaseUrlsOptionsAndIdsBeforeAnyRequest) {
  for (const char* url : {"http://", "https://", "http:///lpn", "http://127.0.0.1:1/?x=1",
                          "http://127.0.0.1:1/dm#top"}) {
    const DmError error = ErrorOf([&] { Session session(url); });
    EXPECT_EQ(error.kind(), Kind::kInvalidArgument) << url;
  }
  EXPECT_NE(std::string(ErrorOf([&] { Session session("http://"); }).what()).find("names no host"),
            std::string::npos);

  struct OptionCase {
    const char* name;
    std::function<void(SessionOptions&)> set;
  };
  for (const OptionCase& c : {
           OptionCase{"parallel", [](SessionOptions& o) { o.parallel = 0; }},
           OptionCase{"retries", [](SessionOptions& o) { o.retries = -1; }},
           OptionCase{"connect_timeout",
                      [](SessionOptions& o) { o.connect_timeout = milliseconds(0); }},
           OptionCase{"stall_timeout",
                      [](SessionOptions& o) { o.stall_timeout = milliseconds(-5); }},
           OptionCase{"deadline", [](SessionOptions& o) { o.deadline = milliseconds(0); }},
           OptionCase{"connect_timeout", [](SessionOptions& o) { o.SetTimeout(milliseconds(0)); }},
       }) {
    SessionOptions options = QuickOptions();
    c.set(options);
    const DmError error = ErrorOf([&] { Session session("http://127.0.0.1:1", options); });
    EXPECT_EQ(error.kind(), Kind::kInvalidArgument) << c.name;
    EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
  }

  FakeDm dm;
  Session session(dm.url(), QuickOptions());
  const Site site{"s1", "Harrowfield", "m", "t", 0, 0, 0};
  Scan other_site = TwoRaysOfThreeBins();
  other_site.site_id = "s2";
  Volume other_scan = VolumeNamed("v1");
  other_scan.configuration_id = "c9";
  const auto handler = [](Fetched<SweepRecord>&) { return true; };
  const std::vector<std::function<void()>> calls = {
      [&] { session.FindSite(""); },
      [&] { session.Scans(Site{}); },
      [&] { session.FindScan(site, ""); },
      [&] {
        Scan scan = TwoRaysOfThreeBins();
        scan.id.clear();
        session.Volumes(scan, "2024-06-01", "2024-06-01");
      },
      [&] { session.Fetch(site, other_site, {VolumeNamed("v1")}, handler); },
      [&] {
        session.Fetch(site, TwoRaysOfThreeBins(), {VolumeNamed("v1"), other_scan}, handler);
      },
      [&] { session.Fetch(site, TwoRaysOfThreeBins(), {VolumeNamed("")}, handler); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(ErrorOf(calls[i]).kind(), Kind::kInvalidArgument) << "call " << i;
  EXPECT_TRUE(dm.targets().empty());
}

TEST(SessionRefusals, CredentialsAreNeverShown) {
  FakeDm dm;
  const std::string url = dm.url();  // http://127.0.0.1:PORT
  const std::string with_password = "http://reader:s3cret@" + url.substr(7);
  {
    Session session(with_password, QuickOptions());
    EXPECT_EQ(session.base_url(), "http://reader:***@" + url.substr(7));
    dm.Script(kSourcesPath, {404, ""});
    const DmError error = ErrorOf([&] { session.Sites(); });
    EXPECT_EQ(error.kind(), Kind::kHttpStatus);
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
    EXPECT_EQ(error.url().find("s3cret"), std::string::npos) << error.url();
    // The credentials still go to the DM.
    EXPECT_FALSE(dm.LastHeader("Authorization").empty());
  }
  const DmError refused = ErrorOf([&] { Session session("ftp://reader:s3cret@127.0.0.1:1"); });
  EXPECT_EQ(std::string(refused.what()).find("s3cret"), std::string::npos) << refused.what();
}

TEST(SessionRefusals, AMovedFromSessionRaisesInsteadOfCrashing) {
  FakeDm dm;
  dm.Script(kSourcesPath, kGood);
  Session first(dm.url(), QuickOptions());
  Session second(std::move(first));
  EXPECT_EQ(second.Sites().size(), 2u);
  EXPECT_EQ(ErrorOf([&] { first.Sites(); }).kind(), Kind::kInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { first.base_url(); }).kind(), Kind::kInvalidArgument);
  first = Session(dm.url(), QuickOptions());
  EXPECT_EQ(first.Sites().size(), 2u);
}

TEST(SessionQueries, NamesMatchExactlyElseIgnoringCaseAndOnlyOne) {
  FakeDm dm;
  dm.Script(kSourcesPath,
            {200, "{\"sources\": [" + SourceJson("s1", "Harrowfield") + ", " +
                      SourceJson("s2", "HARROWFIELD") + ", " + SourceJson("s3", "Marsh End") +
                      ", " + SourceJson("s4", "Twice") + ", " + SourceJson("s5", "Twice") + "]}"});
  Session session(dm.url(), QuickOptions());
  struct Case {
    const char* name;
    const char* id;    // of the site found, or nothing
    const char* text;  // a part of the error's text
  };
  for (const Case& c : {
           Case{"Harrowfield", "s1", ""},
           Case{"HARROWFIELD", "s2", ""},
           Case{"marsh end", "s3", ""},
           Case{"harrowfield", nullptr, "2 sites named 'harrowfield' ignoring case (ids s1, s2)"},
           Case{"Twice", nullptr, "2 sites named 'Twice' (ids s4, s5)"},
           Case{"Nowhere", nullptr, "no site named 'Nowhere'"},
       }) {
    if (c.id) {
      EXPECT_EQ(session.FindSite(c.name).id, c.id) << c.name;
      continue;
    }
    const DmError error = ErrorOf([&] { session.FindSite(c.name); });
    EXPECT_EQ(error.kind(), Kind::kNotFound) << c.name;
    EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
  }
}

// The handler runs on the calling thread and may call the Session that runs the fetch.
TEST(SessionFetch, TheHandlerMayCallTheSession) {
  FakeDm dm;
  const std::vector<Volume> volumes = ScriptVolumes(dm, 3);
  dm.Script(kSourcesPath, kGood);
  Session session(dm.url(), QuickOptions());
  const Site site{"s1", "Harrowfield", "m", "t", 0, 0, 0};
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<SweepRecord> kept;
  int nested_replies = 0;
  session.Fetch(site, TwoRaysOfThreeBins(), volumes, [&](Fetched<SweepRecord>& fetched) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(session.Sites().size(), 2u);
    session.FetchReplies({fetched.volume}, [&](Fetched<MomentReplies>& replies) {
      nested_replies += replies.value.has_value();
      return true;
    });
    kept.push_back(std::move(*fetched.value));
    return true;
  });
  EXPECT_EQ(nested_replies, 3);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].samples(Field::kV)[0], 20);
}

}  // namespace
