// SPDX-License-Identifier: Apache-2.0
// Logging set-up from LOG_LEVEL and the conversion of DM timestamps.
#include <kd_dm_client/kd_dm_client.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using tolmera::kd::dm_client::DMRestClientLibraryInit;
using tolmera::kd::dm_client::zulu2epoch;

struct LevelCase {
  std::optional<std::string> log_level;
  spdlog::level::level_enum expected;
};

class LibraryInit : public testing::TestWithParam<LevelCase> {
 protected:
  void TearDown() override {
    unsetenv("LOG_LEVEL");
    spdlog::set_level(spdlog::level::info);
  }
};

TEST_P(LibraryInit, SetsInfoUnlessLogLevelIsExactlyDebug) {
  const LevelCase& c = GetParam();
  if (c.log_level) {
    setenv("LOG_LEVEL", c.log_level->c_str(), 1);
  } else {
    unsetenv("LOG_LEVEL");
  }
  spdlog::set_level(spdlog::level::off);  // init overrides whatever the host set
  DMRestClientLibraryInit();
  EXPECT_EQ(spdlog::get_level(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, LibraryInit,
                         testing::Values(LevelCase{std::nullopt, spdlog::level::info},
                                         LevelCase{"debug", spdlog::level::info},
                                         LevelCase{"DEBUG ", spdlog::level::info},
                                         LevelCase{"", spdlog::level::info},
                                         LevelCase{"TRACE", spdlog::level::info},
                                         LevelCase{"DEBUG", spdlog::level::debug}));

struct ZuluCase {
  const char* text;
  std::time_t seconds;
};

// Runs under several TZ settings (see CMakeLists.txt): the results never depend on the zone.
class Zulu2Epoch : public testing::TestWithParam<ZuluCase> {};

TEST_P(Zulu2Epoch, ReadsTheFieldsAsUtc) {
  EXPECT_EQ(zulu2epoch(GetParam().text), GetParam().seconds) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Zulu2Epoch,
    testing::Values(ZuluCase{"2021-03-04T05:06:07.123Z", 1614834367},
                    ZuluCase{"2021-03-04T05:06:07Z", 1614834367},
                    ZuluCase{"2021-03-04T05:06:07.999Z", 1614834367},
                    // Matches the whole pattern, literal letters included; still UTC.
                    ZuluCase{"2021-03-04T05:06:07.sssZ", 1614834367},
                    // Summer: a zone's daylight offset must not leak in.
                    ZuluCase{"2021-07-01T12:00:00.000Z", 1625140800},
                    ZuluCase{"1970-01-01T00:00:00.000Z", 0},
                    // Fields after the point of failure count as zero.
                    ZuluCase{"2021-03-04", 1614816000}, ZuluCase{"2021-03", 1614470400},
                    ZuluCase{"", -2209075200}, ZuluCase{"garbage", -2209075200}));

}  // namespace
