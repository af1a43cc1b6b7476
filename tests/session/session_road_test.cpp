// SPDX-License-Identifier: Apache-2.0
// The Session's whole road against dm-emulator: the site, its scan, a window of volumes and
// their sweeps, checked against the synthetic world the emulator serves and against the tables
// the query functions decode from the same replies.
#include "support/emulator_process.h"
#include "support/synthetic_world.h"

#include <kd_dm_client/kd_dm_client.h>
#include <kd_dm_client/sweep_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;
using kd_test::TheWorld;

constexpr const char* kStart = "2024-06-01T12:00:00Z";
constexpr const char* kEnd = "2024-06-01T13:40:00Z";

class SessionRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = new kd_test::Emulator(); }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }
  static kd_test::Emulator* emulator_;
};
kd_test::Emulator* SessionRoad::emulator_ = nullptr;

TEST_F(SessionRoad, FetchesTheWorldsSweeps) {
  dm::Session session(emulator_->url());
  const dm::Site site = session.FindSite("Harrowfield");
  const dm::Scan scan = session.FindScan(site, "PPI_0.5");
  const kd_test::Scan& world_scan = kd_test::ScanNamed("Harrowfield", "PPI_0.5");
  EXPECT_EQ(scan.rays, static_cast<std::uint64_t>(world_scan.rays));
  EXPECT_EQ(scan.bins, static_cast<std::uint64_t>(world_scan.bins));
  EXPECT_DOUBLE_EQ(site.latitude, TheWorld().sites()[world_scan.site].latitude);

  const std::vector<dm::Volume> volumes =
      session.Volumes(scan, *dm::ParseTime(kStart), *dm::ParseTime(kEnd));
  const std::vector<const kd_test::Volume*> expected =
      kd_test::VolumesBetween(world_scan, kStart, kEnd);
  ASSERT_EQ(volumes.size(), expected.size());
  ASSERT_EQ(volumes.size(), 20u);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(volumes[i].id, expected[i]->uuid);
    EXPECT_EQ(volumes[i].started.time_since_epoch().count(), expected[i]->started);
    EXPECT_EQ(volumes[i].finished.time_since_epoch().count(), expected[i]->finished);
    EXPECT_EQ(volumes[i].sweep_id, expected[i]->sweep_id);
  }

  std::size_t next = 0;
  session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    const kd_test::Volume& world_volume = *expected[next++];
    EXPECT_EQ(fetched.volume.id, world_volume.uuid);
    if (!fetched.value) {
      ADD_FAILURE() << fetched.error->what();
      return false;
    }
    const dm::SweepRecord& record = *fetched.value;
    const kd_test::SweepSamples samples = TheWorld().Samples(world_volume);
    const std::size_t count = samples.v.size();
    EXPECT_EQ(record.rays() * record.bins(), count);
    EXPECT_EQ(std::memcmp(record.samples(dm::Field::kV).data(), samples.v.data(), 2 * count), 0);
    EXPECT_EQ(std::memcmp(record.samples(dm::Field::kDsme).data(), samples.dsme.data(), 2 * count), 0);
    EXPECT_EQ(std::memcmp(record.samples(dm::Field::kSnr).data(), samples.snr.data(), 2 * count), 0);
    for (const std::size_t ray : {std::size_t{0}, std::size_t{359}}) {
      const tolmera::kd::dm_emulator::Ray& world_ray = samples.rays[ray];
      const dm::Ray& read = record.ray_list()[ray];
      EXPECT_DOUBLE_EQ(read.azimuth.start, world_ray.azimuth_start);
      EXPECT_DOUBLE_EQ(read.azimuth.stop, world_ray.azimuth_stop);
      // The DM sends times to the microsecond.
      EXPECT_EQ(read.start.time_since_epoch().count(), world_ray.started / 1000 * 1000);
      EXPECT_DOUBLE_EQ(read.elevation.centre, world_scan.elevation);
    }
    EXPECT_DOUBLE_EQ(record.ranges()[1] - record.ranges()[0], world_scan.range_step);
    return true;
  });
  EXPECT_EQ(next, volumes.size());
}

TEST_F(SessionRoad, TablesAreTheQueryFunctionsTablesBitForBit) {
  dm::Session session(emulator_->url());
  const dm::Site site = session.FindSite("Marsh End");
  const dm::Scan scan = session.FindScan(site, "PPI_1.5");
  const std::vector<dm::Volume> volumes = session.Volumes(
      scan, *dm::ParseTime("2024-06-01T12:00:00Z"), *dm::ParseTime("2024-06-01T12:15:00Z"));
  ASSERT_EQ(volumes.size(), 3u);

  std::set<std::string> ids;
  for (const dm::Volume& volume : volumes)
    ids.insert(volume.id);
  std::vector<VolumeConfig> configs;
  dm::DMRestClientGetVolumeConfigs(emulator_->url(), site.id, scan.name, configs);
  std::vector<VolumeData> spec_road;
  dm::DMRestClientGetVolumes(emulator_->url(), ids, configs.at(0), spec_road);
  ASSERT_EQ(spec_road.size(), 3u);

  std::size_t fetched_count = 0;
  session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    ++fetched_count;
    const auto same = std::find_if(spec_road.begin(), spec_road.end(), [&](const VolumeData& v) {
      return v.getVolumeUuid() == fetched.volume.id;
    });
    EXPECT_NE(same, spec_road.end());
    const SweepData::Matrix& table = same->getSweepData().getDataMatrix();
    const SweepData::Matrix converted = dm::ToTable(fetched.value.value());
    EXPECT_EQ(converted.rows(), table.rows());
    EXPECT_EQ(converted.cols(), table.cols());
    EXPECT_EQ(std::memcmp(converted.data(), table.data(), sizeof(double) * table.size()), 0);
    return true;
  });
  EXPECT_EQ(fetched_count, 3u);
}

// Everything a record says, compared field by field with the record decoded independently.
void ExpectSameSweep(const dm::SweepRecord& record, const dm::SweepRecord& expected) {
  ASSERT_EQ(record.volume().id, expected.volume().id);
  EXPECT_EQ(record.site().id, expected.site().id);
  EXPECT_EQ(record.scan().id, expected.scan().id);
  ASSERT_EQ(record.rays(), expected.rays());
  ASSERT_EQ(record.bins(), expected.bins());
  const std::size_t count = record.rays() * record.bins();
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    EXPECT_EQ(std::memcmp(record.samples(field).data(), expected.samples(field).data(),
                          count * sizeof(std::uint16_t)),
              0)
        << dm::FieldName(field) << " of volume " << record.volume().id;
  }
  EXPECT_EQ(record.ranges(), expected.ranges());
  for (std::size_t ray = 0; ray < record.rays(); ++ray) {
    const dm::Ray& read = record.ray_list()[ray];
    const dm::Ray& want = expected.ray_list()[ray];
    ASSERT_EQ(read.start, want.start) << "ray " << ray;
    ASSERT_EQ(read.end, want.end) << "ray " << ray;
    ASSERT_EQ(read.azimuth.centre, want.azimuth.centre) << "ray " << ray;
    ASSERT_EQ(read.elevation.centre, want.elevation.centre) << "ray " << ray;
  }
  EXPECT_TRUE(record.parameters() == expected.parameters());
}

// A fetch reuses the records its handler lets go of. Whatever the handler does with a record,
// what it is handed and what it keeps are the volume's own sweep: the records decoded from
// FetchReplies' bytes by SweepRecord::Decode, each into fresh memory.
TEST_F(SessionRoad, ReusedRecordsNeverOverwriteWhatTheHandlerKeeps) {
  constexpr int kParallel = 2;
  dm::SessionOptions options;
  options.parallel = kParallel;
  dm::Session session(emulator_->url(), options);
  const dm::Site site = session.FindSite("Harrowfield");
  const dm::Scan scan = session.FindScan(site, "PPI_0.5");
  std::vector<dm::Volume> volumes = session.Volumes(scan, kStart, kEnd);
  ASSERT_GE(volumes.size(), 16u);
  volumes.resize(16);

  std::map<std::string, dm::SweepRecord> decoded;
  session.FetchReplies(volumes, [&](dm::Fetched<dm::MomentReplies>& fetched) {
    const dm::MomentReplies& replies = fetched.value.value();
    decoded.emplace(
        fetched.volume.id,
        dm::SweepRecord::Decode(site, scan, fetched.volume, replies.v, replies.dsme, replies.snr));
    return true;
  });
  ASSERT_EQ(decoded.size(), volumes.size());

  enum class Keeps { kNothing, kCopies, kMovedOut };
  const struct {
    const char* name;
    Keeps keeps;
  } cases[] = {{"reads only", Keeps::kNothing},
               {"keeps copies", Keeps::kCopies},
               {"moves records out", Keeps::kMovedOut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Keeps keeps = c.keeps;
    std::vector<dm::SweepRecord> kept;
    std::set<const std::uint16_t*> blocks;
    session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
      if (!fetched.value) {
        ADD_FAILURE() << fetched.error->what();
        return false;
      }
      ExpectSameSweep(*fetched.value, decoded.at(fetched.volume.id));
      blocks.insert(fetched.value->samples(dm::Field::kV).data());
      if (keeps == Keeps::kCopies)
        kept.push_back(*fetched.value);
      if (keeps == Keeps::kMovedOut)
        kept.push_back(std::move(*fetched.value));
      return true;
    });

    if (keeps == Keeps::kNothing) {
      // The records come back round: no more blocks than the window's volumes, the workers'
      // and the handler's.
      EXPECT_LE(blocks.size(), std::size_t{2 * kParallel + kParallel + 1});
      continue;
    }
    // Each kept record is its volume's, in a block of its own, after all later volumes were
    // decoded.
    ASSERT_EQ(kept.size(), volumes.size());
    EXPECT_EQ(blocks.size(), volumes.size());
    std::set<const std::uint16_t*> kept_blocks;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].volume().id, volumes[i].id);
      ExpectSameSweep(kept[i], decoded.at(volumes[i].id));
      kept_blocks.insert(kept[i].samples(dm::Field::kV).data());
    }
    EXPECT_EQ(kept_blocks.size(), kept.size());
  }
}

}  // namespace
