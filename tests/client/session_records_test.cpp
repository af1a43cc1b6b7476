// SPDX-License-Identifier: Apache-2.0
// The Session's records without a DM: times and their texts, the compact sweep record against
// the table decoded from the same replies, gate positions and the rows clockwise from north.
#include "support/sweep_builder.h"

#include <kd_dm_client/kd_dm_client.h>
#include <kd_dm_client/sweep_table.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tolmera::kd::dm_client;
using std::chrono::nanoseconds;

// ---------------------------------------------------------------------------------------------
// Times

struct TimeCase {
  const char* text;
  std::optional<std::int64_t> nanos;  // since the epoch; nothing when the text is refused
  const char* formatted;              // FormatTime of the instant, when read
};

class TimeTexts : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTexts, ReadAndWrittenBack) {
  const TimeCase& c = GetParam();
  const std::optional<TimePoint> read = ParseTime(c.text);
  ASSERT_EQ(read.has_value(), c.nanos.has_value()) << c.text;
  if (!read)
    return;
  EXPECT_EQ(read->time_since_epoch().count(), *c.nanos) << c.text;
  EXPECT_EQ(FormatTime(*read), c.formatted);
  EXPECT_EQ(ParseTime(FormatTime(*read)), read);
}

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kJune1 = 1717200000;  // 2024-06-01T00:00:00Z

INSTANTIATE_TEST_SUITE_P(
    Forms, TimeTexts,
    testing::Values(
        TimeCase{"2024-06-01T12:00:00Z", (kJune1 + 43200) * kSecond, "2024-06-01T12:00:00Z"},
        TimeCase{"2024-06-01T12:00:00.25Z", (kJune1 + 43200) * kSecond + 250'000'000,
                 "2024-06-01T12:00:00.250Z"},
        TimeCase{"2024-06-01T12:00:00.000125Z", (kJune1 + 43200) * kSecond + 125'000,
                 "2024-06-01T12:00:00.000125Z"},
        TimeCase{"2024-06-01T12:00:00.1000001Z", (kJune1 + 43200) * kSecond + 100'000'100,
                 "2024-06-01T12:00:00.100000100Z"},
        TimeCase{"2024-06-01T12:00:00.000000001Z", (kJune1 + 43200) * kSecond + 1,
                 "2024-06-01T12:00:00.000000001Z"},
        TimeCase{"2024-06-01T14:30:00+02:30", (kJune1 + 43200) * kSecond, "2024-06-01T12:00:00Z"},
        TimeCase{"2024-06-01T00:00:00.5-01:00", (kJune1 + 3600) * kSecond + 500'000'000,
                 "2024-06-01T01:00:00.500Z"},
        TimeCase{"2024-06-01", kJune1* kSecond, "2024-06-01T00:00:00Z"},
        TimeCase{"2024-02-29T23:59:59Z", (kJune1 - 92 * 86400 - 1) * kSecond,
                 "2024-02-29T23:59:59Z"},
        TimeCase{"1969-12-31T23:59:59.9Z", -100'000'000, "1969-12-31T23:59:59.900Z"},
        TimeCase{"2023-02-29T00:00:00Z", std::nullopt, ""},
        TimeCase{"2024-06-01T24:00:00Z", std::nullopt, ""},
        TimeCase{"2024-06-01T12:00:60Z", std::nullopt, ""},
        TimeCase{"2024-06-01T12:00:00", std::nullopt, ""},
        TimeCase{"2024-06-01T12:00:00.Z", std::nullopt, ""},
        TimeCase{"2024-06-01T12:00:00.1234567890Z", std::nullopt, ""},
        TimeCase{"2024-06-01T12:00:00+2:00", std::nullopt, ""},
        TimeCase{"2024-06-01 12:00:00Z", std::nullopt, ""}, TimeCase{"2024-6-1", std::nullopt, ""},
        TimeCase{"", std::nullopt, ""}, TimeCase{"9999-01-01", std::nullopt, ""}));

// Why a text is refused, in words that point at the fault.
TEST(TimeTexts, RefusalsSayWhy) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {
           Case{"", "it is empty"},
           Case{"12:00", "expected a 4-digit year at '12:00'"},
           Case{"2024-6-1", "expected a 2-digit month at '6-1'"},
           Case{"2024-13-01", "there is no month 13"},
           Case{"2023-02-29", "2023-02 has no day 29"},
           Case{"2024-06-01 12:00:00Z",
                "expected 'T' and a time of day after the date at ' 12:00:00Z'"},
           Case{"2024-06-01T24:00:00Z", "there is no time of day 24:00:00"},
           Case{"2024-06-01T12:00:00",
                "expected the zone, Z or an offset such as +02:00, at the end"},
           Case{"2024-06-01T12:00:00.Z", "expected the digits of a fraction after '.' at 'Z'"},
           Case{"2024-06-01T12:00:00.1234567890Z",
                "the fraction of a second has more than 9 digits"},
           Case{"2024-06-01T12:00:00+24:00", "the offset +24:00 does not exist"},
           Case{"2024-06-01T12:00:00Zulu", "unexpected 'ulu' after the time"},
           Case{"9999-01-01", "it lies outside the years 1678 to 2262"},
       }) {
    const ParsedTime parsed = ParseTimeWithReason(c.text);
    EXPECT_FALSE(parsed.time) << c.text;
    EXPECT_EQ(parsed.reason, c.reason) << c.text;
  }
  const ParsedTime date = ParseTimeWithReason("2024-06-01");
  EXPECT_TRUE(date.time && date.date_only && date.reason.empty());
  EXPECT_FALSE(ParseTimeWithReason("2024-06-01T00:00:00Z").date_only);
}

TEST(TimeWindows, DatesAloneAreWholeDaysAndRefusalsNameTheBound) {
  struct Case {
    const char* start;
    const char* end;
    const char* window;  // "start end" as FormatTime writes them, or a part of the refusal
    bool refused;
  };
  for (const Case& c : {
           Case{"2024-06-01", "2024-06-01", "2024-06-01T00:00:00Z 2024-06-02T00:00:00Z", false},
           Case{"2024-06-01", "2024-06-03", "2024-06-01T00:00:00Z 2024-06-04T00:00:00Z", false},
           Case{"2024-06-01T12:00:00Z", "2024-06-01T13:00:00.5Z",
                "2024-06-01T12:00:00Z 2024-06-01T13:00:00.500Z", false},
           Case{"2024-06-01T12:00:00Z", "2024-06-01T12:00:00Z",
                "2024-06-01T12:00:00Z 2024-06-01T12:00:00Z", false},
           Case{"2024-06-01T12:00:00Z", "2024-06-01", "2024-06-01T12:00:00Z 2024-06-02T00:00:00Z",
                false},
           Case{"2024-06-03", "2024-06-01",
                "end 2024-06-02T00:00:00Z is before start 2024-06-03T00:00:00Z", true},
           Case{"2024-06-01T13:00:00Z", "2024-06-01T12:00:00Z",
                "end 2024-06-01T12:00:00Z is before start 2024-06-01T13:00:00Z", true},
           Case{"12:00", "2024-06-01", "start '12:00' is not a UTC time", true},
           Case{"2024-06-01", "2024-02-30", "end '2024-02-30' is not a UTC time such as", true},
           Case{"2024-06-01", "2024-02-30", "2024-02 has no day 30", true},
       }) {
    try {
      const TimeWindow window = ParseTimeWindow(c.start, c.end);
      EXPECT_FALSE(c.refused) << c.start << " " << c.end;
      EXPECT_EQ(FormatTime(window.start) + " " + FormatTime(window.end), c.window);
    } catch (const DmError& e) {
      EXPECT_TRUE(c.refused) << c.start << " " << c.end << ": " << e.what();
      EXPECT_EQ(e.kind(), DmError::Kind::kInvalidArgument);
      EXPECT_NE(std::string(e.what()).find(c.window), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The compact record

constexpr std::size_t kRays = 4;
constexpr std::size_t kBins = 16384;  // with kRays, every 16-bit sample value once

Site TestSite() {
  return Site{"site-1", "Harrowfield", "model", "type", 24.87, 60.90, 139.0};
}

Scan TestScan() {
  Scan scan;
  scan.id = "scan-1";
  scan.name = "PPI_0.5";
  scan.site_id = "site-1";
  scan.fixed_angle = 0.5;
  scan.rays = kRays;
  scan.bins = kBins;
  scan.range_start = 125.0;
  scan.range_step = 250.0;
  return scan;
}

Volume TestVolume() {
  return Volume{"volume-1", TimePoint(nanoseconds(kJune1 * kSecond)),
                TimePoint(nanoseconds((kJune1 + 30) * kSecond)), "0", "scan-1"};
}

// A moment reply whose rays start at 359.5 degrees (the first crossing north) and carry times
// with microseconds.
std::string Reply(const std::vector<std::uint16_t>& samples, bool with_centres = true) {
  tkd::pb::input::Sweep sweep = kd_test::BuildSweep({samples, {}, std::nullopt, std::nullopt});
  for (std::size_t r = 0; r < kRays; ++r) {
    auto* ray = sweep.add_ray();
    ray->mutable_start_time()->set_esec(kJune1 + static_cast<std::int64_t>(r));
    ray->mutable_start_time()->set_usec(250'000 * r + 1);
    ray->mutable_end_time()->set_esec(kJune1 + static_cast<std::int64_t>(r) + 1);
    ray->mutable_end_time()->set_usec(0);
    const double start = std::fmod(359.5 + 90.0 * static_cast<double>(r), 360.0);
    ray->mutable_az_range()->set_start(start);
    ray->mutable_az_range()->set_stop(std::fmod(start + 1.0, 360.0));
    if (with_centres)
      ray->mutable_az_range()->set_between(std::fmod(start + 0.5, 360.0));
    ray->mutable_el_range()->set_start(0.4);
    ray->mutable_el_range()->set_stop(0.6);
  }
  return sweep.SerializeAsString();
}

// Every sample value in V; DSME and SNR the same values in other orders.
struct Samples {
  std::vector<std::uint16_t> v, dsme, snr;
};
Samples EverySample() {
  Samples s;
  for (std::uint32_t i = 0; i < kRays * kBins; ++i) {
    s.v.push_back(static_cast<std::uint16_t>(i));
    s.dsme.push_back(static_cast<std::uint16_t>(i * 40503u));
    s.snr.push_back(static_cast<std::uint16_t>(65535u - i));
  }
  return s;
}

SweepData::Matrix TableOf(const std::string& v, const std::string& dsme, const std::string& snr) {
  SweepConfigurations config;
  config.setStepScaleCount(kRays);
  RayConfigurations range_scale;
  range_scale.setStepScaleCount(kBins);
  range_scale.setStepScaleStart(TestScan().range_start);
  range_scale.setStepScaleStep(TestScan().range_step);
  config.setRayConfigurations(range_scale);
  std::istringstream v_stream(v), dsme_stream(dsme), snr_stream(snr);
  SweepData data;
  data.setSweepData(v_stream, config, dsme_stream, snr_stream);
  return data.getDataMatrix();
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SweepRecord, TableIsTheDecodersBitForBit) {
  const Samples s = EverySample();
  const std::string v = Reply(s.v), dsme = Reply(s.dsme), snr = Reply(s.snr);
  const SweepRecord record =
      SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), v, dsme, snr);
  const SweepData::Matrix expected = TableOf(v, dsme, snr);
  const SweepData::Matrix table = ToTable(record);
  ASSERT_EQ(table.rows(), static_cast<Eigen::Index>(kRays * kBins));
  ASSERT_EQ(table.rows(), expected.rows());
  ASSERT_EQ(table.cols(), TableColumn::kCount);
  for (Eigen::Index column = 0; column < TableColumn::kCount; ++column) {
    for (Eigen::Index row = 0; row < table.rows(); ++row) {
      ASSERT_TRUE(SameBits(table(row, column), expected(row, column)))
          << "row " << row << ", column " << column;
    }
  }
}

TEST(SweepRecord, ValuesAreTheTablesWithNaNForNoData) {
  const Samples s = EverySample();
  const SweepRecord record = SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v),
                                                 Reply(s.dsme), Reply(s.snr));
  const SweepData::Matrix table = ToTable(record);
  const struct {
    Field field;
    Eigen::Index column;
  } fields[] = {{Field::kV, TableColumn::kV},
                {Field::kDsme, TableColumn::kDsme},
                {Field::kSnr, TableColumn::kSnr}};
  for (const auto& [field, column] : fields) {
    const std::vector<double> values = record.Values(field);
    const std::vector<float> floats = record.FloatValues(field);
    const FieldScaling scaling = ScalingOf(field);
    const std::uint16_t* samples = record.samples(field).data();
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double in_table = table(static_cast<Eigen::Index>(i), column);
      if (in_table == kNoData) {
        ASSERT_TRUE(std::isnan(values[i]) && std::isnan(floats[i])) << FieldName(field) << i;
        ASSERT_FALSE(record.HasValue(i));
        continue;
      }
      ASSERT_TRUE(SameBits(values[i], in_table)) << FieldName(field) << " " << i;
      ASSERT_EQ(floats[i], static_cast<float>(in_table));
      // Packing formats store the samples with the scaling; it gives the value back.
      ASSERT_NEAR(scaling.offset + scaling.gain * samples[i], in_table,
                  1e-12 * std::max(1.0, std::fabs(in_table)));
    }
  }
}

TEST(SweepRecord, RaysKeepTheirTimesAndAngles) {
  const Samples s = EverySample();
  for (const bool with_centres : {true, false}) {
    const SweepRecord record =
        SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v, with_centres),
                            Reply(s.dsme), Reply(s.snr));
    ASSERT_EQ(record.rays(), kRays);
    ASSERT_EQ(record.bins(), kBins);
    const Ray& first = record.ray_list()[0];
    EXPECT_EQ(first.start.time_since_epoch().count(), kJune1 * kSecond + 1000);
    EXPECT_EQ(record.ray_list()[3].start.time_since_epoch().count(),
              (kJune1 + 3) * kSecond + 750'001'000);
    EXPECT_EQ(first.end.time_since_epoch().count(), (kJune1 + 1) * kSecond);
    // The interval crossing north has its centre at north, with or without the DM's centre.
    EXPECT_DOUBLE_EQ(first.azimuth.start, 359.5);
    EXPECT_DOUBLE_EQ(first.azimuth.stop, 0.5);
    EXPECT_NEAR(first.azimuth.centre, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(record.ray_list()[1].azimuth.centre, 90.0);
    EXPECT_DOUBLE_EQ(first.elevation.centre, 0.5);
    EXPECT_DOUBLE_EQ(record.ranges()[0], 125.0);
    EXPECT_DOUBLE_EQ(record.ranges()[kBins - 1], 125.0 + 250.0 * (kBins - 1));
  }
}

TEST(SweepRecord, CopiesShareTheSamples) {
  const Samples s = EverySample();
  const SweepRecord record = SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v),
                                                 Reply(s.dsme), Reply(s.snr));
  const SweepRecord copy = record;
  EXPECT_EQ(copy.samples(Field::kSnr).data(), record.samples(Field::kSnr).data());
  EXPECT_EQ(copy.samples(Field::kSnr)[1], 65534);
  EXPECT_EQ(copy.volume().id, "volume-1");
  EXPECT_EQ(copy.site().name, "Harrowfield");
}

TEST(SweepRecord, ValidityFollowsVExceptSnrs) {
  const Samples s = EverySample();
  const SweepRecord record = SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v),
                                                 Reply(s.dsme), Reply(s.snr));
  EXPECT_EQ(ScalingOf(Field::kV).no_data, std::optional<std::uint16_t>(0));
  EXPECT_EQ(ScalingOf(Field::kDsme).no_data, std::nullopt);
  EXPECT_EQ(ScalingOf(Field::kSnr).no_data, std::nullopt);
  for (const Field field : {Field::kV, Field::kDsme, Field::kSnr}) {
    const std::vector<std::uint8_t> mask = record.ValidityMask(field);
    const std::vector<double> values = record.Values(field);
    ASSERT_EQ(mask.size(), kRays * kBins);
    std::size_t without = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const bool expected = field == Field::kSnr || s.v[i] != 0;
      ASSERT_EQ(mask[i], expected ? 1 : 0) << FieldName(field) << " " << i;
      ASSERT_EQ(record.HasValue(field, i), expected) << FieldName(field) << " " << i;
      ASSERT_EQ(std::isnan(values[i]), !expected) << FieldName(field) << " " << i;
      without += expected ? 0 : 1;
    }
    // EverySample has one V sample 0.
    EXPECT_EQ(without, field == Field::kSnr ? 0u : 1u) << FieldName(field);
  }
}

TEST(SweepRecord, SamplesAreAViewByRayAndBin) {
  const Samples s = EverySample();
  const SweepRecord record = SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v),
                                                 Reply(s.dsme), Reply(s.snr));
  const SampleView view = record.samples(Field::kDsme);
  EXPECT_EQ(view.size(), kRays * kBins);
  EXPECT_EQ(view.rays(), kRays);
  EXPECT_EQ(view.bins(), kBins);
  EXPECT_EQ(view.end() - view.begin(), static_cast<std::ptrdiff_t>(kRays * kBins));
  for (const auto& [ray, bin] : {std::pair<std::size_t, std::size_t>{0, 0},
                                 {0, kBins - 1},
                                 {1, 0},
                                 {kRays - 1, kBins - 1}}) {
    EXPECT_EQ(view(ray, bin), s.dsme[ray * kBins + bin]) << ray << " " << bin;
    EXPECT_EQ(view[ray * kBins + bin], view(ray, bin));
  }
}

TEST(IsCompleteSweep, TellsWholeSweepsFromTheRest) {
  const std::string complete = Reply(EverySample().v);
  EXPECT_TRUE(IsCompleteSweep(complete));
  // No `index`, the one required field; cut short; not protobuf at all.
  tkd::pb::input::Sweep without_index;
  without_index.add_ray();
  EXPECT_FALSE(IsCompleteSweep(without_index.SerializePartialAsString()));
  EXPECT_FALSE(IsCompleteSweep(std::string_view(complete).substr(0, complete.size() - 1)));
  EXPECT_FALSE(IsCompleteSweep("<html>Bad gateway</html>"));
  EXPECT_FALSE(IsCompleteSweep(""));
}

struct DamageCase {
  const char* name;
  Field damaged;
  std::string reply;
  const char* message;  // a part of the error's text
};

class DamagedReplies : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedReplies, AreMalformedNamingMomentAndVolume) {
  const DamageCase& c = GetParam();
  const Samples s = EverySample();
  std::string replies[] = {Reply(s.v), Reply(s.dsme), Reply(s.snr)};
  replies[static_cast<int>(c.damaged)] = c.reply;
  try {
    SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), replies[0], replies[1], replies[2]);
    FAIL() << "decoded";
  } catch (const DmError& e) {
    EXPECT_EQ(e.kind(), DmError::Kind::kMalformedReply);
    const std::string text = e.what();
    EXPECT_NE(text.find(std::string("the ") + FieldName(c.damaged) + " reply of volume volume-1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

std::string Truncated(std::string reply) {
  reply.resize(reply.size() / 2);
  return reply;
}

std::string WithoutMoments() {
  tkd::pb::input::Sweep sweep;
  sweep.set_index(0);
  return sweep.SerializeAsString();
}

std::string WithRayTime(std::uint64_t usec) {
  tkd::pb::input::Sweep sweep;
  sweep.ParseFromString(Reply(EverySample().v));
  sweep.mutable_ray(2)->mutable_start_time()->set_usec(usec);
  return sweep.SerializeAsString();
}

std::string WithRays(int rays) {
  tkd::pb::input::Sweep sweep;
  sweep.ParseFromString(Reply(EverySample().v));
  while (sweep.ray_size() > rays)
    sweep.mutable_ray()->RemoveLast();
  return sweep.SerializeAsString();
}

std::string WithBlock(const std::string& raw, int declared) {
  return kd_test::SerializedSweep({{}, {}, declared, raw});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedReplies,
    testing::Values(
        DamageCase{"HtmlPage", Field::kV, "<html>gone</html>", "is not a complete Sweep"},
        DamageCase{"Truncated", Field::kSnr, Truncated(Reply(EverySample().snr)),
                   "is not a complete Sweep"},
        DamageCase{"Empty", Field::kDsme, "", "is not a complete Sweep"},
        DamageCase{"NoMoment", Field::kDsme, WithoutMoments(), "holds no moment data"},
        DamageCase{"OtherSize", Field::kSnr, WithBlock(std::string(100, 'x'), 100),
                   "holds 100 bytes of samples"},
        DamageCase{"ShortBlock", Field::kSnr,
                   WithBlock(std::string(kRays* kBins * 2 - 2, 'x'), kRays* kBins * 2),
                   "LZ4 block"},
        DamageCase{"FewerRays", Field::kV, WithRays(3), "holds 3 rays, fewer than the 4"},
        DamageCase{"NoInstant", Field::kV, WithRayTime(1'000'000), "no instant"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(SweepRecord, GeometryLargerThanASweepIsRefused) {
  const struct {
    std::uint64_t rays, bins;
  } geometries[] = {
      {std::uint64_t{1} << 33, std::uint64_t{1} << 33},  // overflows
      {65536, 65536},                                    // beyond a reply's 32-bit size
      {0, std::uint64_t{3} << 48},                       // no samples, yet no sweep
      {std::uint64_t{1} << 40, 0},
  };
  for (const auto& geometry : geometries) {
    Scan scan = TestScan();
    scan.rays = geometry.rays;
    scan.bins = geometry.bins;
    try {
      SweepRecord::Decode(TestSite(), scan, TestVolume(), "", "", "");
      ADD_FAILURE() << "decoded " << geometry.rays << " x " << geometry.bins;
    } catch (const DmError& e) {
      EXPECT_EQ(e.kind(), DmError::Kind::kInvalidArgument);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Geometry

struct GateCase {
  double latitude, longitude, altitude, azimuth, elevation, range;
  GatePosition expected;
};

class Gates : public testing::TestWithParam<GateCase> {};

// Expected values worked out from the 4/3 Earth radius formulas (Doviak and Zrnic, eqs. 2.28
// and 2.28b) and the great-circle destination on a sphere of 6371 km. Rough checks by hand: at
// 100 km and 0.5 degrees the beam is 100 km sin 0.5 + (100 km)^2 / (2 * 8495 km) = 1461 m above
// the radar, and 0.899 degrees of latitude further north.
INSTANTIATE_TEST_SUITE_P(
    ByHand, Gates,
    testing::Values(
        GateCase{60.9,
                 24.87,
                 139,
                 0,
                 0.5,
                 100000,
                 {0, 99981.303724, 1461.132503, 61.799153, 24.870000, 1600.132503}},
        GateCase{60.9,
                 24.87,
                 139,
                 90,
                 0.5,
                 100000,
                 {99981.303724, 0, 1461.132503, 60.887327, 26.718345, 1600.132503}},
        GateCase{60.9,
                 24.87,
                 139,
                 225,
                 4.0,
                 50000,
                 {-35254.335175, -35254.335175, 3634.197448, 60.581391, 24.224516, 3773.197448}},
        // Across the antimeridian, longitudes wrap into [-180, 180].
        GateCase{
            0, 179.9, 0, 90, 0, 50000, {49999.422586, 0, 147.149879, 0, -179.650344, 147.149879}},
        GateCase{60.9, 24.87, 139, 0, 90, 1000, {0, 0, 1000, 60.9, 24.87, 1139}}));

TEST_P(Gates, LieWhereTheModelPutsThem) {
  const GateCase& c = GetParam();
  Site site;
  site.latitude = c.latitude;
  site.longitude = c.longitude;
  site.altitude = c.altitude;
  const GatePosition gate = LocateGate(site, c.azimuth, c.elevation, c.range);
  EXPECT_NEAR(gate.x, c.expected.x, 1e-4);
  EXPECT_NEAR(gate.y, c.expected.y, 1e-4);
  EXPECT_NEAR(gate.z, c.expected.z, 1e-4);
  EXPECT_NEAR(gate.latitude, c.expected.latitude, 1e-6);
  EXPECT_NEAR(gate.longitude, c.expected.longitude, 1e-6);
  EXPECT_NEAR(gate.height, c.expected.height, 1e-4);
}

TEST(Georeference, PlacesEveryBinAtItsRaysCentre) {
  const Samples s = EverySample();
  const SweepRecord record = SweepRecord::Decode(TestSite(), TestScan(), TestVolume(), Reply(s.v),
                                                 Reply(s.dsme), Reply(s.snr));
  const SweepGeometry geometry = Georeference(record);
  ASSERT_EQ(geometry.x.size(), kRays * kBins);
  for (const std::size_t ray : {std::size_t{0}, std::size_t{1}}) {
    for (const std::size_t bin : {std::size_t{0}, kBins - 1}) {
      const std::size_t i = ray * kBins + bin;
      const Ray& r = record.ray_list()[ray];
      const GatePosition gate =
          LocateGate(record.site(), r.azimuth.centre, r.elevation.centre, record.ranges()[bin]);
      EXPECT_EQ(geometry.x[i], gate.x);
      EXPECT_EQ(geometry.y[i], gate.y);
      EXPECT_EQ(geometry.z[i], gate.z);
      EXPECT_EQ(geometry.latitude[i], gate.latitude);
      EXPECT_EQ(geometry.longitude[i], gate.longitude);
      EXPECT_EQ(geometry.height[i], gate.height);
    }
  }
  // Ray 1 points east: its last bin lies east of the site, not north.
  EXPECT_GT(geometry.x[2 * kBins - 1], 3e6);
  EXPECT_NEAR(geometry.y[2 * kBins - 1], 0, 1e-6);
}

struct NorthCase {
  const char* name;
  std::vector<Ray> rays;
  std::vector<std::size_t> rows;  // the ray of each row
  double start;
  bool covers_north;
};

// A ray over [start, stop) clockwise; its centre plays no part in the rows.
Ray Spanning(double start, double stop) {
  Ray ray{};
  ray.azimuth.start = start;
  ray.azimuth.stop = stop;
  return ray;
}

// `count` rays of 360 / count degrees going clockwise, the first starting at `first`.
std::vector<Ray> Turn(double first, std::size_t count) {
  std::vector<Ray> rays;
  const double width = 360.0 / static_cast<double>(count);
  for (std::size_t k = 0; k < count; ++k) {
    const double start = std::fmod(first + width * static_cast<double>(k), 360.0);
    rays.push_back(Spanning(start, std::fmod(start + width, 360.0)));
  }
  return rays;
}

// Rays 0..count-1 rotated so that `first` comes first.
std::vector<std::size_t> RotatedTo(std::size_t first, std::size_t count) {
  std::vector<std::size_t> rows(count);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  std::rotate(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
  return rows;
}

class NorthRows : public testing::TestWithParam<NorthCase> {};

INSTANTIATE_TEST_SUITE_P(
    Sweeps, NorthRows,
    testing::Values(
        // The emulator's: whole degrees from wherever the antenna was.
        NorthCase{"starting_anywhere_one_starts_at_north", Turn(288.0, 360), RotatedTo(72, 360),
                  0.0, true},
        NorthCase{"starting_anywhere_one_crosses_north", Turn(112.5, 8), RotatedTo(5, 8), -22.5,
                  true},
        // The ray that stops at north does not cover it; the next one, starting there, does.
        NorthCase{"stopping_and_starting_at_north",
                  {Spanning(180, 270), Spanning(270, 0), Spanning(0, 90), Spanning(90, 180)},
                  {2, 3, 0, 1},
                  0.0,
                  true},
        NorthCase{"crossing_north",
                  {Spanning(89.5, 90.5), Spanning(179.5, 180.5), Spanning(269.5, 270.5),
                   Spanning(359.5, 0.5)},
                  {3, 0, 1, 2},
                  -0.5,
                  true},
        NorthCase{"one_ray_all_round", {Spanning(10, 5)}, {0}, -350.0, true},
        NorthCase{"sector_east_of_north",
                  {Spanning(50, 60), Spanning(40, 50), Spanning(30, 40)},
                  {2, 1, 0},
                  30.0,
                  false},
        NorthCase{
            "sector_ending_at_north", {Spanning(350, 0), Spanning(340, 350)}, {1, 0}, 340.0, false},
        NorthCase{"given_out_of_order",
                  {Spanning(270, 0), Spanning(90, 180), Spanning(0, 90), Spanning(180, 270)},
                  {2, 1, 3, 0},
                  0.0,
                  true},
        NorthCase{"ties_keep_the_order_given",
                  {Spanning(90, 91), Spanning(0, 1), Spanning(90, 91), Spanning(0, 1)},
                  {1, 3, 0, 2},
                  0.0,
                  true},
        // Overlapping rays: one across north comes before one starting at it, and of two across
        // north the first given is row 0.
        NorthCase{"crossing_before_starting_at_north",
                  {Spanning(0, 1), Spanning(359.5, 0.5), Spanning(1, 2)},
                  {1, 0, 2},
                  -0.5,
                  true},
        NorthCase{"first_of_two_crossing",
                  {Spanning(359.75, 0.75), Spanning(359.5, 0.5)},
                  {0, 1},
                  -0.25,
                  true},
        NorthCase{"no_rays", {}, {}, 0.0, false}),
    [](const testing::TestParamInfo<NorthCase>& info) { return std::string(info.param.name); });

TEST_P(NorthRows, GoClockwiseFromTheRayOverNorth) {
  const NorthCase& c = GetParam();
  const RowsFromNorth rows = OrderFromNorth(c.rays);
  EXPECT_EQ(rows.rays, c.rows);
  EXPECT_EQ(rows.start, c.start);
  EXPECT_EQ(rows.covers_north, c.covers_north);
}

}  // namespace
