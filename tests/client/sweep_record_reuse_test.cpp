// SPDX-License-Identifier: Apache-2.0
// Decoding into a record a fetch has handed back: its sample block is reused only when nothing
// else holds it and the sweep has its size; whoever holds the old samples keeps them unchanged.
#include "internal/sweep_record.h"
#include "support/sweep_builder.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/sweep_record.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;
using dm::internal::SweepRecordReuse;

dm::Scan ScanOf(std::uint64_t rays, std::uint64_t bins) {
  dm::Scan scan;
  scan.id = "scan-1";
  scan.name = "PPI_0.5";
  scan.site_id = "site-1";
  scan.rays = rays;
  scan.bins = bins;
  scan.range_start = 125.0;
  scan.range_step = 250.0;
  return scan;
}

// A volume's three replies whose samples all start at `first`: V first, first + 1, ...; DSME
// and SNR offset from it, so that every field of every volume differs from the others'.
struct Replies {
  std::string v, dsme, snr;
};
Replies RepliesFrom(std::uint16_t first, const dm::Scan& scan) {
  const std::size_t count = scan.rays * scan.bins;
  const auto reply = [&](std::uint16_t offset) {
    kd_test::SweepSpec spec;
    for (std::size_t i = 0; i < count; ++i)
      spec.samples.push_back(static_cast<std::uint16_t>(first + offset + i));
    for (std::uint64_t r = 0; r < scan.rays; ++r)
      spec.ray_seconds.emplace_back(static_cast<std::int64_t>(first + r));
    return kd_test::SerializedSweep(spec);
  };
  return {reply(0), reply(1000), reply(2000)};
}

dm::Site TestSite() {
  return dm::Site{"site-1", "Harrowfield", "model", "type", 24.87, 60.90, 139.0};
}

void DecodeInto(dm::SweepRecord& record, const dm::Scan& scan, std::uint16_t first) {
  const Replies replies = RepliesFrom(first, scan);
  const dm::Volume volume{"volume-" + std::to_string(first), {}, {}, "0", scan.id};
  SweepRecordReuse::DecodeInto(record, TestSite(), scan, volume, replies.v, replies.dsme,
                               replies.snr);
}

// Whether `record` holds the samples DecodeInto(.., first) gives, every field and every bin.
::testing::AssertionResult HoldsVolume(const dm::SweepRecord& record, std::uint16_t first) {
  if (record.volume().id != "volume-" + std::to_string(first))
    return ::testing::AssertionFailure() << "the record is volume " << record.volume().id;
  const std::pair<dm::Field, std::uint16_t> fields[] = {
      {dm::Field::kV, 0}, {dm::Field::kDsme, 1000}, {dm::Field::kSnr, 2000}};
  for (const auto& [field, offset] : fields) {
    const dm::SampleView samples = record.samples(field);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] != static_cast<std::uint16_t>(first + offset + i))
        return ::testing::AssertionFailure()
               << dm::FieldName(field) << " sample " << i << " is " << samples[i];
    }
  }
  if (record.ray_list().front().start.time_since_epoch() != std::chrono::seconds(first))
    return ::testing::AssertionFailure() << "the first ray is another volume's";
  return ::testing::AssertionSuccess();
}

TEST(SweepRecordReuse, OnlyABlockNothingElseHoldsIsWrittenAgain) {
  const dm::Scan scan = ScanOf(2, 3);
  const struct {
    const char* name;
    // What holds on to the record's first samples before it is decoded into again, if anything.
    std::function<std::optional<dm::SweepRecord>(dm::SweepRecord&)> hold;
    dm::Scan next_scan;
    // Whether the record keeps its block; unsaid where a fresh block may land at its address.
    std::optional<bool> block_reused;
  } cases[] = {
      {"held alone", [](dm::SweepRecord&) { return std::nullopt; }, scan, true},
      {"a copy shares the samples", [](dm::SweepRecord& r) { return r; }, scan, false},
      {"moved out", [](dm::SweepRecord& r) { return std::move(r); }, scan, false},
      {"another geometry", [](dm::SweepRecord&) { return std::nullopt; }, ScanOf(3, 3),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dm::SweepRecord record;
    DecodeInto(record, scan, 100);
    const std::uint16_t* first_block = record.samples(dm::Field::kV).data();
    const std::optional<dm::SweepRecord> held = c.hold(record);

    DecodeInto(record, c.next_scan, 200);
    EXPECT_TRUE(HoldsVolume(record, 200));
    EXPECT_EQ(record.rays(), c.next_scan.rays);
    EXPECT_EQ(record.ranges().size(), c.next_scan.bins);
    if (c.block_reused) {
      EXPECT_EQ(record.samples(dm::Field::kV).data() == first_block, *c.block_reused);
    }
    if (held) {
      EXPECT_TRUE(HoldsVolume(*held, 100));
      EXPECT_EQ(held->samples(dm::Field::kV).data(), first_block);
    }
  }
}

TEST(SweepRecordReuse, ARecordHoldsItsSamplesAloneUntilCopied) {
  dm::SweepRecord record;
  EXPECT_FALSE(SweepRecordReuse::HoldsItsSamplesAlone(record));  // it holds none
  DecodeInto(record, ScanOf(2, 3), 100);
  EXPECT_TRUE(SweepRecordReuse::HoldsItsSamplesAlone(record));
  {
    const dm::SweepRecord copy = record;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_FALSE(SweepRecordReuse::HoldsItsSamplesAlone(record));
    EXPECT_FALSE(SweepRecordReuse::HoldsItsSamplesAlone(copy));
  }
  EXPECT_TRUE(SweepRecordReuse::HoldsItsSamplesAlone(record));
  const dm::SweepRecord moved = std::move(record);
  EXPECT_FALSE(SweepRecordReuse::HoldsItsSamplesAlone(record));  // NOLINT: moved from on purpose
  EXPECT_TRUE(SweepRecordReuse::HoldsItsSamplesAlone(moved));
}

// A decode that fails leaves the record without samples, whatever it held.
TEST(SweepRecordReuse, AFailedDecodeLeavesNoSamplesBehind) {
  const dm::Scan scan = ScanOf(2, 3);
  dm::SweepRecord record;
  DecodeInto(record, scan, 100);
  const Replies replies = RepliesFrom(200, scan);
  const dm::Volume volume{"volume-200", {}, {}, "0", scan.id};
  EXPECT_THROW(SweepRecordReuse::DecodeInto(record, TestSite(), scan, volume, replies.v,
                                            "not a sweep", replies.snr),
               dm::DmError);
  EXPECT_FALSE(SweepRecordReuse::HoldsItsSamplesAlone(record));
}

}  // namespace
