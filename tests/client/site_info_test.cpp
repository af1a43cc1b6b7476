// SPDX-License-Identifier: Apache-2.0
// The site information file: what it holds survives writing and reading back, what is not the
// format is refused with a message that finds the fault, and a site is found by its id or by
// its name only where the name is unique.
#include "support/case_name.h"
#include "support/temp_dir.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/site_info.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

namespace {

using tolmera::kd::dm_client::DmError;
using tolmera::kd::dm_client::Site;
using tolmera::kd::dm_client::SiteInformation;
using tolmera::kd::dm_client::SiteInformationFile;

SiteInformation EveryMember() {
  SiteInformation s;
  s.name = "Harrowfield \xc3\x85";  // a name outside ASCII stays as it is
  s.source = {{"NOD", "zzhaf"}, {"WMO", "99101"}, {"WIGOS", "0-999-0-ZZHAF"}, {"CMT", "a: b"}};
  s.manufacturer = "Kestrel Dynamics";
  s.model = "KD-C250";
  s.simulated = false;
  s.beam_width_h = 0.95;
  s.beam_width_v = 1.0 / 3.0;  // every bit must come back
  s.antenna_gain_h = 45.2;
  s.antenna_gain_v = -0.0;
  s.rx_loss_h = 1.5;
  s.rx_loss_v = 1.6;
  s.tx_loss_h = 1.2;
  s.tx_loss_v = 1.3;
  s.nominal_power = 250000.0;
  s.radar_constant_h = 71.25;
  s.radar_constant_v = 71.5;
  s.frequency = 5.625e9;
  return s;
}

TEST(SiteInformationFile, WhatIsWrittenReadsBackEqual) {
  SiteInformationFile file;
  file.Set("2f0c-site", EveryMember());
  SiteInformation sparse;
  sparse.simulated = true;
  file.Set("sparse \"quoted\" id", sparse);
  file.Set("empty", {});

  const std::string text = file.Write();
  const SiteInformationFile again = SiteInformationFile::Parse(text, "the written text");
  EXPECT_EQ(again.sites(), file.sites());
  EXPECT_EQ(again.Write(), text);
  // Absent stays absent: an entry without members writes none.
  EXPECT_NE(text.find("\"empty\": {}"), std::string::npos) << text;
  EXPECT_EQ(text.find("beam_width", text.find("\"sparse")), std::string::npos) << text;

  const kd_test::TempDir dir("site_info");
  const auto path = dir.path() / "sites.json";
  std::ofstream(path) << text;
  EXPECT_EQ(SiteInformationFile::Read(path).sites(), file.sites());
}

TEST(SiteInformationFile, MembersAreWrittenInTheDocumentedOrder) {
  SiteInformationFile file;
  file.Set("a", EveryMember());
  const std::string text = file.Write();
  std::size_t at = 0;
  for (const char* member :
       {"kd_dm_site_information", "sites", "name", "source", "manufacturer", "model", "simulated",
        "beam_width_h", "beam_width_v", "antenna_gain_h", "antenna_gain_v", "rx_loss_h",
        "rx_loss_v", "tx_loss_h", "tx_loss_v", "nominal_power", "radar_constant_h",
        "radar_constant_v", "frequency"}) {
    const std::size_t next = text.find(std::string("\"") + member + "\"", at);
    ASSERT_NE(next, std::string::npos) << member << " in\n" << text;
    at = next;
  }
  EXPECT_LT(text.find("\"NOD\""), text.find("\"WMO\""));
  EXPECT_LT(text.find("\"WMO\""), text.find("\"WIGOS\""));
  EXPECT_LT(text.find("\"WIGOS\""), text.find("\"CMT\""));
  EXPECT_EQ(text.substr(0, 31), "{\n  \"kd_dm_site_information\": 1");
  EXPECT_EQ(text.back(), '\n');
}

struct Malformed {
  const char* name;
  std::string json;
  const char* message;  // what the error's text must hold besides the origin
};

class MalformedFile : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedFile, IsRefusedNamingTheMemberAndTheFault) {
  try {
    SiteInformationFile::Parse(GetParam().json, "sites.json");
    FAIL() << "accepted";
  } catch (const DmError& e) {
    EXPECT_EQ(e.kind(), DmError::Kind::kInvalidArgument);
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("sites.json: ", 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
  }
}

std::string Entry(const std::string& members) {
  return R"({"kd_dm_site_information": 1, "sites": {"s1": {)" + members + "}}}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    testing::Values(
        Malformed{"not_json", "{\"sites\": ", "not valid JSON: parse error at line 1, column 11"},
        Malformed{"empty_text", "", "not valid JSON"},
        Malformed{"an_array", "[]",
                  "not a site information file: a JSON object expected, found array"},
        Malformed{"no_version", R"({"sites": {}})", "no member \"kd_dm_site_information\""},
        Malformed{
            "version_as_text", R"({"kd_dm_site_information": "1", "sites": {}})",
            ".kd_dm_site_information: the format version, a whole number expected, found string"},
        Malformed{"newer_version", R"({"kd_dm_site_information": 2, "sites": {}})",
                  "format version 2, but this library reads version 1"},
        Malformed{"no_sites", R"({"kd_dm_site_information": 1})", "no member \"sites\""},
        Malformed{"sites_as_array", R"({"kd_dm_site_information": 1, "sites": []})",
                  ".sites: an object of sites by id expected, found array"},
        Malformed{"unknown_top_member", R"({"kd_dm_site_information": 1, "sites": {}, "site": {}})",
                  ".site: not a member of a site information file"},
        Malformed{"entry_as_number", R"({"kd_dm_site_information": 1, "sites": {"s1": 3}})",
                  ".sites[\"s1\"]: an object expected, found number"},
        Malformed{"empty_site_id", R"({"kd_dm_site_information": 1, "sites": {"": {}}})",
                  ".sites[\"\"]: an empty site id"},
        Malformed{
            "misspelt_member", Entry(R"("beam_widht_h": 1.0)"),
            ".sites[\"s1\"].beam_widht_h: not a member of a site's entry, which may have name, "},
        Malformed{"number_as_text", Entry(R"("frequency": "5.6e9")"),
                  ".sites[\"s1\"].frequency: a number expected, found string"},
        Malformed{"null_number", Entry(R"("rx_loss_h": null)"),
                  ".sites[\"s1\"].rx_loss_h: a number expected, found null"},
        Malformed{"simulated_as_text", Entry(R"("simulated": "True")"),
                  ".sites[\"s1\"].simulated: true or false expected, found string"},
        Malformed{"name_as_number", Entry(R"("name": 7)"),
                  ".sites[\"s1\"].name: a text expected, found number"},
        Malformed{"empty_model", Entry(R"("model": "")"),
                  ".sites[\"s1\"].model: an empty text; leave the member out instead"},
        Malformed{"source_as_text", Entry(R"("source": "NOD:zzhaf")"),
                  ".sites[\"s1\"].source: an object of identifiers expected, found string"},
        Malformed{"unknown_identifier", Entry(R"("source": {"NOD": "zzhaf", "XYZ": "1"})"),
                  ".sites[\"s1\"].source[\"XYZ\"]: not an ODIM source identifier"},
        Malformed{"identifier_as_number", Entry(R"("source": {"WMO": 99101})"),
                  ".sites[\"s1\"].source[\"WMO\"]: a text expected, found number"},
        Malformed{"comma_in_identifier", Entry(R"("source": {"PLC": "Harrowfield, North"})"),
                  ".sites[\"s1\"].source[\"PLC\"]: a comma, which would split"},
        Malformed{"zero_beam_width", Entry(R"("beam_width_v": 0)"),
                  ".sites[\"s1\"].beam_width_v: degrees above 0 and below 360 expected, found 0"},
        Malformed{"full_circle_beam_width", Entry(R"("beam_width_h": 360)"),
                  ".sites[\"s1\"].beam_width_h: degrees above 0 and below 360 expected, found 360"},
        Malformed{"negative_frequency", Entry(R"("frequency": -5.6e9)"),
                  ".sites[\"s1\"].frequency: a number above 0 expected, found -5600000000.0"},
        Malformed{"zero_power", Entry(R"("nominal_power": 0.0)"),
                  ".sites[\"s1\"].nominal_power: a number above 0 expected"},
        Malformed{"deep_nesting",
                  Entry(R"("name": )" + std::string(100000, '[') + std::string(100000, ']')),
                  R"(.sites["s1"].name: a text expected, found array)"},
        Malformed{"overflowing_number", Entry(R"("antenna_gain_h": 1e999)"), "not valid JSON"},
        Malformed{"repeated_member", Entry(R"("rx_loss_h": 1.5, "rx_loss_h": 2.5)"),
                  ".sites[\"s1\"]: the member \"rx_loss_h\" appears twice"},
        Malformed{"repeated_site",
                  R"({"kd_dm_site_information": 1, "sites": {"s1": {}, "s1": {}}})",
                  ".sites: the member \"s1\" appears twice"}),
    kd_test::CaseName());

TEST(SiteInformationFile, UnreadableFilesAreRefusedNamingThem) {
  const kd_test::TempDir dir("site_info");
  for (const auto& path : {dir.path() / "missing.json", dir.path()}) {
    SCOPED_TRACE(path);
    try {
      SiteInformationFile::Read(path);
      FAIL() << "accepted";
    } catch (const DmError& e) {
      EXPECT_EQ(e.kind(), DmError::Kind::kInvalidArgument);
      EXPECT_EQ(std::string(e.what()).rfind("site information file " + path.string() + ": ", 0), 0u)
          << e.what();
    }
  }
}

TEST(SiteInformationFile, SetRefusesWhatReadWouldRefuseAndKeepsTheOldEntry) {
  SiteInformationFile file;
  file.Set("s1", EveryMember());
  SiteInformation bad = EveryMember();
  bad.beam_width_h = std::numeric_limits<double>::quiet_NaN();
  SiteInformation bad_text;
  bad_text.model = "\xff";
  SiteInformation bad_source;
  bad_source.source["nod"] = "zzhaf";
  for (const auto& [site_id, entry, message] :
       {std::tuple{"s1", bad, R"(.sites["s1"].beam_width_h: a finite number expected, found NaN)"},
        std::tuple{"s1", bad_text, R"(.sites["s1"].model: a text that is not UTF-8)"},
        std::tuple{"s1", bad_source, R"(.sites["s1"].source["nod"]: not an ODIM source)"},
        std::tuple{"", SiteInformation{}, R"(.sites[""]: an empty site id)"}}) {
    try {
      file.Set(site_id, entry);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const DmError& e) {
      EXPECT_EQ(e.kind(), DmError::Kind::kInvalidArgument);
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(file.sites().at("s1"), EveryMember());
  EXPECT_EQ(file.sites().size(), 1u);
}

TEST(SiteInformationFile, FindsASiteByItsIdElseByAUniqueName) {
  const SiteInformationFile file = SiteInformationFile::Parse(R"({
    "kd_dm_site_information": 1,
    "sites": {
      "id-harrowfield": {"name": "Harrowfield", "model": "by id"},
      "harrowfield-by-name": {"name": "Harrowfield", "model": "by name"},
      "kestrel": {"name": "Kestrel Point", "model": "kestrel"},
      "marsh-1": {"name": "Marsh End", "model": "one"},
      "marsh-2": {"name": "Marsh End", "model": "two"}
    }})",
                                                              "table");
  const struct {
    const char* id;
    const char* name;
    const char* model;  // of the entry found, nullptr for none
  } cases[] = {
      {"id-harrowfield", "Harrowfield", "by id"},
      {"id-harrowfield", "Kestrel Point", "by id"},  // the id wins over another entry's name
      {"another-id", "Kestrel Point", "kestrel"},
      {"another-id", "Marsh End", nullptr},      // two entries have that name
      {"another-id", "Harrowfield", nullptr},    // so do these, one of them keyed by an id
      {"marsh-2", "Marsh End", "two"},           // an id makes the name irrelevant
      {"another-id", "kestrel point", nullptr},  // names are compared exactly
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.name);
    Site site;
    site.id = c.id;
    site.name = c.name;
    const SiteInformation* found = file.Find(site);
    if (c.model == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->model, c.model);
    }
  }
}

}  // namespace
