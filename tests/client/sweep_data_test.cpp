// SPDX-License-Identifier: Apache-2.0
// Decoding three served moments into the five-column sweep table.
#include <kd_dm_client/kd_dm_client.h>

#include "support/expected_table.h"
#include "support/log_capture.h"
#include "support/sweep_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kd_test::ExpectedTable;
using kd_test::FirstDifference;
using kd_test::kNoData;
using kd_test::LogCapture;
using kd_test::Moments;
using kd_test::SweepSpec;

SweepConfigurations Geometry(std::uint64_t rays, std::uint64_t bins, double r0 = 0.0,
                             double dr = 1.0) {
  RayConfigurations range_scale;
  range_scale.setStepScaleCount(bins);
  range_scale.setStepScaleStart(r0);
  range_scale.setStepScaleStep(dr);
  SweepConfigurations sweep;
  sweep.setStepScaleCount(rays);
  sweep.setRayConfigurations(range_scale);
  return sweep;
}

void Decode(SweepData& data, const std::string& v, const SweepConfigurations& geometry,
            const std::string& dsme, const std::string& snr) {
  std::istringstream v_stream(v);
  std::istringstream dsme_stream(dsme);
  std::istringstream snr_stream(snr);
  data.setSweepData(v_stream, geometry, dsme_stream, snr_stream);
}

std::vector<std::optional<std::int64_t>> RaySeconds(std::initializer_list<std::int64_t> seconds) {
  return {seconds.begin(), seconds.end()};
}

TEST(SweepDecode, RowsRunOverTheBinsOfEachRayInTurn) {
  const std::uint64_t rays = 2;
  const std::uint64_t bins = 3;
  const double r0 = 2000.0;
  const double dr = 250.0;
  const std::vector<std::uint16_t> v = {100, 200, 300, 400, 500, 600};
  const std::vector<std::uint16_t> dsme = {1, 2, 3, 4, 5, 6};
  const std::vector<std::uint16_t> snr = {32768, 32868, 32968, 33068, 33168, 33268};
  SweepData data;
  Decode(data, kd_test::SerializedSweep({v, RaySeconds({1614834367, 1614834368})}),
         Geometry(rays, bins, r0, dr), kd_test::SerializedSweep({dsme}),
         kd_test::SerializedSweep({snr}));

  const auto& table = data.getDataMatrix();
  ASSERT_EQ(table.rows(), 6);
  ASSERT_EQ(table.cols(), 5);
  EXPECT_EQ(FirstDifference(table, ExpectedTable(Moments{v, dsme, snr, {1614834367, 1614834368}},
                                                 bins, r0, dr)),
            "");
  EXPECT_EQ(table(0, 0), 1614834367.0);
  EXPECT_EQ(table(3, 0), 1614834368.0);
  EXPECT_EQ(table(4, 2), r0 + dr);
}

struct ValueCase {
  std::uint16_t v, dsme, snr;
  double v_value, dsme_value, snr_value;
};

class SweepValues : public testing::TestWithParam<ValueCase> {};

TEST_P(SweepValues, ConvertSamplesAndMarkBinsWithoutV) {
  const ValueCase& c = GetParam();
  SweepData data;
  Decode(data, kd_test::SerializedSweep({{c.v}, RaySeconds({42})}), Geometry(1, 1, 100.0, 1.0),
         kd_test::SerializedSweep({{c.dsme}}), kd_test::SerializedSweep({{c.snr}}));
  const auto& table = data.getDataMatrix();
  ASSERT_EQ(table.rows(), 1);
  EXPECT_DOUBLE_EQ(table(0, 1), c.v_value);
  EXPECT_DOUBLE_EQ(table(0, 3), c.dsme_value);
  EXPECT_DOUBLE_EQ(table(0, 4), c.snr_value);
  // Time and range never take the marker.
  EXPECT_EQ(table(0, 0), 42.0);
  EXPECT_EQ(table(0, 2), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Table, SweepValues,
                         testing::Values(ValueCase{1, 1, 32768, -327.67, 0.0, -24.0},
                                         ValueCase{32768, 65535, 0, 0.0, 360.0, -187.84},
                                         ValueCase{65535, 0, 65535, 327.67, -360.0 / 65534,
                                                   139.835},
                                         // No V value: the marker in the V and DSME columns only.
                                         ValueCase{0, 12345, 32768, kNoData, kNoData, -24.0}));

TEST(SweepDecode, EverySampleValueConvertsExactlyAsDocumented) {
  // One ray of 65536 bins: V, DSME and SNR each run through every 16-bit value, in different
  // orders so that V = 0 meets many DSME values.
  std::vector<std::uint16_t> v(65536);
  std::vector<std::uint16_t> dsme(65536);
  std::vector<std::uint16_t> snr(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) {
    v[i] = static_cast<std::uint16_t>(i);
    dsme[i] = static_cast<std::uint16_t>(65535 - i);
    snr[i] = static_cast<std::uint16_t>(i * 7);
  }
  SweepData data;
  Decode(data, kd_test::SerializedSweep({v, RaySeconds({5})}), Geometry(1, 65536, -10.0, 0.1),
         kd_test::SerializedSweep({dsme}), kd_test::SerializedSweep({snr}));
  const auto& table = data.getDataMatrix();
  ASSERT_EQ(table.rows(), 65536);
  EXPECT_EQ(FirstDifference(table, ExpectedTable(Moments{v, dsme, snr, {5}}, 65536, -10.0, 0.1)),
            "");
}

TEST(SweepDecode, RayWithoutStartTimeGivesTimeZero) {
  SweepSpec v{{1, 2, 3, 4}, {std::nullopt, 99}};
  SweepData data;
  Decode(data, kd_test::SerializedSweep(v), Geometry(2, 2),
         kd_test::SerializedSweep({{1, 1, 1, 1}}), kd_test::SerializedSweep({{1, 1, 1, 1}}));
  const auto& table = data.getDataMatrix();
  ASSERT_EQ(table.rows(), 4);
  EXPECT_EQ(table(0, 0), 0.0);
  EXPECT_EQ(table(1, 0), 0.0);
  EXPECT_EQ(table(2, 0), 99.0);
}

TEST(SweepDecode, EmptyGeometryWithEmptyBlocksGivesZeroRowsAndFiveColumns) {
  for (const auto& geometry : {Geometry(0, 1000), Geometry(360, 0)}) {
    SweepData data;
    Decode(data, kd_test::SerializedSweep({{}, {}}), geometry, kd_test::SerializedSweep({{}}),
           kd_test::SerializedSweep({{}}));
    EXPECT_EQ(data.getDataMatrix().rows(), 0);
    EXPECT_EQ(data.getDataMatrix().cols(), 5);
  }
}

// A decode that must fail: it logs exactly one error line and keeps the earlier table.
struct FailureCase {
  const char* name;
  SweepConfigurations geometry;
  std::string v, dsme, snr;
  std::string logged;
};

const std::string kGoodV = kd_test::SerializedSweep({{1, 2, 3, 4}, RaySeconds({7, 8})});
const std::string kGoodOther = kd_test::SerializedSweep({{5, 6, 7, 8}});

std::vector<FailureCase> FailureCases() {
  SweepSpec odd_size{{1, 2, 3, 4}, RaySeconds({7, 8}), 7};
  SweepSpec short_block{{1, 2, 3, 4}};
  short_block.raw_override = kd_test::SampleBytes({5, 6, 7});
  SweepSpec long_block{{1, 2, 3, 4}};
  long_block.raw_override = kd_test::SampleBytes({5, 6, 7, 8, 9});
  SweepSpec huge_claim{{1, 2}, RaySeconds({7}), 2147483646};
  tkd::pb::input::Sweep no_moment;
  no_moment.set_index(0);
  no_moment.add_ray();
  no_moment.add_ray();
  SweepSpec corrupt_block{{1, 2, 3, 4}, RaySeconds({7, 8})};
  auto corrupt = kd_test::BuildSweep(corrupt_block);
  corrupt.mutable_sweep_moment(0)->mutable_data()->set_data("\xff\xff\xff");
  // (2^62 + 2) x 2 x 2 wraps to 8 in 64 bits, which equals S of the good V sweep.
  const std::uint64_t huge_rays = (std::uint64_t{1} << 62) + 2;

  return {
      {"size larger than R x B x 2", Geometry(2, 2), kd_test::SerializedSweep({{1, 2, 3, 4, 5}}),
       kGoodOther, kGoodOther, "error|Unexpected uncompressed size!"},
      {"odd size", Geometry(2, 2), kd_test::SerializedSweep(odd_size), kGoodOther, kGoodOther,
       "error|Unexpected uncompressed size!"},
      {"R x B x 2 beyond 64 bits", Geometry(huge_rays, 2), kGoodV, kGoodOther, kGoodOther,
       "error|Unexpected uncompressed size!"},
      {"corrupt V block", Geometry(2, 2), corrupt.SerializeAsString(), kGoodOther, kGoodOther,
       "error|Uncompression error!"},
      {"SNR block too short", Geometry(2, 2), kGoodV, kGoodOther,
       kd_test::SerializedSweep(short_block), "error|Uncompression error!"},
      {"DSME block too long", Geometry(2, 2), kGoodV, kd_test::SerializedSweep(long_block),
       kGoodOther, "error|Uncompression error!"},
      {"tiny block claiming 2 GiB", Geometry(1, (1u << 30) - 1),
       kd_test::SerializedSweep(huge_claim), kGoodOther, kGoodOther, "error|Uncompression error!"},
      {"V without moment", Geometry(2, 2), no_moment.SerializeAsString(), kGoodOther, kGoodOther,
       "error|The V sweep holds no moment data!"},
      {"DSME without moment", Geometry(2, 2), kGoodV, no_moment.SerializeAsString(), kGoodOther,
       "error|The DSME sweep holds no moment data!"},
      {"not a sweep at all", Geometry(2, 2), "<html>502 Bad Gateway</html>", kGoodOther, kGoodOther,
       "error|The V sweep holds no moment data!"},
      {"fewer V rays than R", Geometry(2, 2), kd_test::SerializedSweep({{1, 2, 3, 4}, {7}}),
       kGoodOther, kGoodOther, "error|The V sweep holds 1 rays, fewer than the 2 configured!"},
  };
}

TEST(SweepDecode, FailuresLogOnceAndKeepTheEarlierTable) {
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    SweepData data;
    Decode(data, kGoodV, Geometry(2, 2), kGoodOther, kGoodOther);
    const SweepData::Matrix before = data.getDataMatrix();
    ASSERT_EQ(before.rows(), 4);

    LogCapture log;
    Decode(data, c.v, c.geometry, c.dsme, c.snr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
    EXPECT_EQ(data.getDataMatrix(), before);
  }
}

TEST(SweepDecode, FailedDecodeStillReplacesTheSweeps) {
  SweepData data;
  Decode(data, kGoodV, Geometry(2, 2), kGoodOther, kGoodOther);
  LogCapture log;
  Decode(data, kd_test::SerializedSweep({{9, 9}, RaySeconds({1})}), Geometry(2, 2), kGoodOther,
         kGoodOther);
  EXPECT_EQ(data.getVSweep().ray_size(), 1);
  EXPECT_EQ(data.getDataMatrix().rows(), 4);
}

TEST(SweepDecode, CopiesDecodeIndependently) {
  VolumeData first;
  VolumeData second = first;
  Decode(second.getSweepData(), kGoodV, Geometry(2, 2), kGoodOther, kGoodOther);
  EXPECT_EQ(second.getSweepData().getDataMatrix().rows(), 4);
  EXPECT_EQ(first.getSweepData().getDataMatrix().rows(), 0);
  EXPECT_EQ(first.getSweepData().getVSweep().sweep_moment_size(), 0);
}

}  // namespace
