// SPDX-License-Identifier: Apache-2.0
// The DM's paths and the encoding of caller values in them (dm_paths.h).
#include <kd_dm_client/dm_paths.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tolmera::kd::dm_client;

TEST(PercentEncode, KeepsUnreservedBytesAndColonEncodesTheRest) {
  struct Case {
    std::string value, encoded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"AZaz09-._~:", "AZaz09-._~:"},
        Case{"2021-03-04T05:06:07.123Z", "2021-03-04T05:06:07.123Z"}, Case{"a&b", "a%26b"},
        Case{"x/y", "x%2Fy"}, Case{"PPI 0.5", "PPI%200.5"}, Case{"?#=+%", "%3F%23%3D%2B%25"},
        Case{std::string("\0\x7f", 2), "%00%7F"}, Case{"\xc3\xa4", "%C3%A4"}}) {
    EXPECT_EQ(PercentEncode(c.value), c.encoded);
  }
}

TEST(DmPaths, FixedPartsAsTheyAreAndEveryCallerValueEncoded) {
  struct Case {
    std::string built, expected;
  };
  for (const Case& c : {
           Case{SitesPath(), "/lpn/api/v1/sources"},
           Case{ScanPath("c/1"), "/zenda-dm/api/v2/volume-configurations/c%2F1"},
           Case{SiteScansPath("s&1"), "/zenda-dm/api/v2/volume-configurations/?sourceId=s%261"},
           Case{NamedScansPath("s1", "PPI 0.5#x"),
                "/zenda-dm/api/v2/volume-configurations/?sourceId=s1&name=PPI%200.5%23x"},
           Case{VolumeTimesPath("c1", "s1", "2024-06-01T12:00:00Z", "2024-06-01T13:00:00+01:00"),
                "/zenda-dm/api/v2/volume-configurations/c1/times/?sourceId=s1"
                "&start=2024-06-01T12:00:00Z&end=2024-06-01T13:00:00%2B01:00"},
           Case{VolumeListPath(), "/zenda-dm/api/v2/volumes/"},
           Case{MomentPath("v?1", "7", "DSME"),
                "/zenda-dm/api/v2/volumes/v%3F1/sweeps/7/moments/DSME"},
       }) {
    EXPECT_EQ(c.built, c.expected);
  }
}

}  // namespace
