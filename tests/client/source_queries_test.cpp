// SPDX-License-Identifier: Apache-2.0
// The source list and the site lookups against a scripted DM: failures are reported on
// standard error and never raised, and what was read before a failure stays.
#include <kd_dm_client/kd_dm_client.h>

#include "fixtures/fake_dm.h"
#include "support/case_name.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kd_test::FakeDm;
using kd_test::LogCapture;
using tolmera::kd::dm_client::DMRestClientGetSource;
using tolmera::kd::dm_client::DMRestClientGetSourceID;
using tolmera::kd::dm_client::DMRestClientGetSources;

constexpr char kSourcesTarget[] = "/lpn/api/v1/sources";

std::string SourceJson(const std::string& id, const std::string& name,
                       const std::string& coordinates = "[24.9, 60.2, 30]") {
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","model":"WRM200","type":"radar","location":{"type":"Point","coordinates":)" +
         coordinates + "}}";
}

// Fetches the sources of `body` and returns what standard error received.
std::string FetchSources(FakeDm& dm, const std::string& body, std::vector<Source>& sources) {
  dm.Script(kSourcesTarget, {200, body});
  testing::internal::CaptureStderr();
  DMRestClientGetSources(dm.url(), sources);
  return testing::internal::GetCapturedStderr();
}

struct DocumentCase {
  const char* name;
  std::string body;
  std::vector<std::string> appended_ids;
  std::string reported;  // a part of the one line on standard error; empty: nothing reported
};

class SourceDocuments : public testing::TestWithParam<DocumentCase> {};

TEST_P(SourceDocuments, AppendWhatReadsAndReportTheRest) {
  const DocumentCase& c = GetParam();
  FakeDm dm;
  std::vector<Source> sources;
  const std::string reported = FetchSources(dm, c.body, sources);

  std::vector<std::string> ids;
  ids.reserve(sources.size());
  for (const Source& source : sources)
    ids.push_back(source.getSourceID());
  EXPECT_EQ(ids, c.appended_ids);
  if (c.reported.empty()) {
    EXPECT_EQ(reported, "");
  } else {
    EXPECT_NE(reported.find(c.reported), std::string::npos) << reported;
    EXPECT_EQ(reported.back(), '\n');
    EXPECT_EQ(reported.find('\n'), reported.size() - 1) << "one line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceDocuments,
    testing::Values(
        DocumentCase{"empty object", "{}", {}, ""},
        DocumentCase{"null sources", R"({"sources": null})", {}, ""},
        DocumentCase{"null document", "null", {}, ""},
        DocumentCase{"array document", "[]", {}, "type_error.305"},
        DocumentCase{"html page", "<html><body>502 Bad Gateway</body></html>", {}, "parse_error"},
        DocumentCase{"empty body", "", {}, "parse_error"},
        DocumentCase{"numeric name in the middle",
                     R"({"sources": [)" + SourceJson("1", "A") +
                         R"(, {"id":"2","name":7,"model":"m","type":"t"}, )" +
                         SourceJson("3", "C") + "]}",
                     {"1"},
                     "type must be string, but is number"},
        DocumentCase{"missing model",
                     R"({"sources": [)" + SourceJson("1", "A") +
                         R"(, {"id":"2","name":"B","type":"t","location":{}}]})",
                     {"1"},
                     "key 'model' not found"},
        DocumentCase{"two coordinates",
                     R"({"sources": [)" + SourceJson("1", "A") + ", " +
                         SourceJson("2", "B", "[24.9, 60.2]") + "]}",
                     {"1"},
                     "out_of_range"},
        DocumentCase{"sources as an object, read in key order",
                     R"({"sources": {"b": )" + SourceJson("under-b", "B") + R"(, "a": )" +
                         SourceJson("under-a", "A") + "}}",
                     {"under-a", "under-b"},
                     ""}),
    kd_test::CaseName());

TEST(SourceQueries, ReadsEveryFieldAndKeepsWhatTheVectorHeld) {
  FakeDm dm;
  std::vector<Source> sources{Source("old-1", "x", "m", "t"), Source("old-2", "y", "m", "t")};
  const std::string body = R"({"sources": [)" + SourceJson("1", "Alpha") + ", " +
                           SourceJson("2", "Beta", "[-70.5, -33, 812.25, 99]") + ", " +
                           SourceJson("3", "Gamma") + "]}";
  EXPECT_EQ(FetchSources(dm, body, sources), "");

  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0].getSourceID(), "old-1");
  EXPECT_EQ(sources[1].getSourceID(), "old-2");
  const Source& alpha = sources[2];
  EXPECT_EQ(alpha.getSourceName(), "Alpha");
  EXPECT_EQ(alpha.getSourceModel(), "WRM200");
  EXPECT_EQ(alpha.getSourceType(), "radar");
  EXPECT_EQ(alpha.getSourceLocation().getLongitude(), 24.9);
  EXPECT_EQ(alpha.getSourceLocation().getLatitude(), 60.2);
  EXPECT_EQ(alpha.getSourceLocation().getAltitude(), 30.0);
  EXPECT_EQ(sources[3].getSourceLocation().getLongitude(), -70.5);
  EXPECT_EQ(sources[3].getSourceLocation().getAltitude(), 812.25);
  EXPECT_EQ(dm.targets(), std::vector<std::string>{kSourcesTarget});
}

TEST(SourceQueries, ErrorStatusWithJsonBodyIsReadLikeSuccess) {
  FakeDm dm;
  dm.Script(kSourcesTarget, {404, R"({"sources": [)" + SourceJson("1", "Alpha") + "]}"});
  std::vector<Source> sources;
  DMRestClientGetSources(dm.url(), sources);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].getSourceName(), "Alpha");
}

TEST(SourceQueries, EmptyUrlIsReportedAndNothingIsSent) {
  std::vector<Source> sources{Source("kept", "k", "m", "t")};
  std::string id = "unchanged";
  Source source("unchanged", "u", "m", "t");
  testing::internal::CaptureStderr();
  DMRestClientGetSources("", sources);
  DMRestClientGetSourceID("", "Alpha", id);
  DMRestClientGetSource("", "Alpha", source);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Got empty DM URL!\nGot empty DM URL!\nGot empty DM URL!\n");
  EXPECT_EQ(sources.size(), 1u);
  EXPECT_EQ(id, "unchanged");
  EXPECT_EQ(source.getSourceID(), "unchanged");
}

TEST(SourceQueries, UnreachableDmIsOneLineOnStandardError) {
  std::string url;
  {
    FakeDm stopped;
    url = stopped.url();
  }  // nothing listens on its port any more
  std::vector<Source> sources;
  testing::internal::CaptureStderr();
  DMRestClientGetSources(url, sources);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sources.empty());
  EXPECT_NE(reported.find("onnect"), std::string::npos) << reported;
  EXPECT_EQ(reported.find('\n'), reported.size() - 1);
}

TEST(SourceQueries, TrailingSlashInTheBaseUrlIsSentAsItIs) {
  FakeDm dm;
  dm.ScriptDefault({200, "{}"});
  std::vector<Source> sources;
  DMRestClientGetSources(dm.url() + "/", sources);
  EXPECT_EQ(dm.targets(), std::vector<std::string>{"//lpn/api/v1/sources"});
}

TEST(SourceQueries, DebugLinesCarryTheUrlAndTheBody) {
  FakeDm dm;
  dm.Script(kSourcesTarget, {200, "{}"});
  LogCapture log(spdlog::level::debug);
  std::vector<Source> sources;
  DMRestClientGetSources(dm.url(), sources);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "debug|DMRestClientGetSources DM_URL - " + dm.url(), "debug|{}"}));
}

class SiteLookup : public testing::Test {
 protected:
  void SetUp() override {
    dm_.Script(kSourcesTarget,
               {200, R"({"sources": [)" + SourceJson("1", "Alpha") + ", " + SourceJson("e", "") +
                         ", " + SourceJson("2", "Alpha", "[1, 2, 3]") + "]}"});
  }
  FakeDm dm_;
};

TEST_F(SiteLookup, LastMatchWinsAndEachMatchIsLogged) {
  LogCapture log(spdlog::level::debug);
  std::string id;
  DMRestClientGetSourceID(dm_.url(), "Alpha", id);
  EXPECT_EQ(id, "2");
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "debug|Site ID founded. Site Name:Alpha - Source ID :1 "),
            1);
  EXPECT_EQ(lines.back(), "debug|Site ID founded. Site Name:Alpha - Source ID :2 ");
  EXPECT_EQ(lines.front(),
            "debug|DMRestClientGetSourceID DM_URL - site_name : " + dm_.url() + " - Alpha");

  Source source;
  DMRestClientGetSource(dm_.url(), "Alpha", source);
  EXPECT_EQ(source.getSourceID(), "2");
  EXPECT_EQ(source.getSourceLocation().getAltitude(), 3.0);
}

TEST_F(SiteLookup, NamesMatchWholeAndCaseSensitively) {
  struct Case {
    const char* site;
    const char* id;
  };
  for (const Case& c : {Case{"alpha", "unchanged"}, Case{"Alpha ", "unchanged"},
                        Case{"Alph", "unchanged"}, Case{"", "e"}}) {
    std::string id = "unchanged";
    DMRestClientGetSourceID(dm_.url(), c.site, id);
    EXPECT_EQ(id, c.id) << "site '" << c.site << "'";
    Source source("unchanged", "", "", "");
    DMRestClientGetSource(dm_.url(), c.site, source);
    EXPECT_EQ(source.getSourceID(), c.id) << "site '" << c.site << "'";
  }
}

}  // namespace
