// SPDX-License-Identifier: Apache-2.0
// The record classes: constructor argument orders, value semantics, and the sweep-type names.
#include <kd_dm_client/kd_dm_client.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SweepType = SweepConfigurations::SweepType;

TEST(SourceRecord, ConstructorTakesModelBeforeType) {
  const Source source("a", "b", "c", "d");
  EXPECT_EQ(source.getSourceID(), "a");
  EXPECT_EQ(source.getSourceName(), "b");
  EXPECT_EQ(source.getSourceModel(), "c");
  EXPECT_EQ(source.getSourceType(), "d");
}

TEST(SourceRecord, LocationTakesLongitudeLatitudeAltitude) {
  const Location location("Point", 24.9, 60.2, 30.0);
  EXPECT_EQ(location.getLongitude(), 24.9);
  EXPECT_EQ(location.getLatitude(), 60.2);
  EXPECT_EQ(location.getAltitude(), 30.0);
  const Location unset;
  EXPECT_EQ(unset.getLongitude(), 0.0);
  EXPECT_EQ(unset.getLatitude(), 0.0);
  EXPECT_EQ(unset.getAltitude(), 0.0);
}

TEST(SourceRecord, AssignmentReplacesEveryFieldAndGettersReturnCopies) {
  Source target("old", "old", "old", "old");
  Source replacement("id", "name", "model", "type");
  replacement.setSourceLocation(Location("Point", 1.0, 2.0, 3.0));
  target = replacement;
  EXPECT_EQ(target.getSourceID(), "id");
  EXPECT_EQ(target.getSourceType(), "type");
  EXPECT_EQ(target.getSourceLocation().getAltitude(), 3.0);

  std::string id = target.getSourceID();
  id += "changed";
  EXPECT_EQ(target.getSourceID(), "id");
}

struct SweepTypeCase {
  std::vector<std::string> names;  // applied in order to a PPI sweep
  SweepType expected;
};

class SweepTypeNames : public testing::TestWithParam<SweepTypeCase> {};

TEST_P(SweepTypeNames, OnlyExactKnownNamesChangeTheType) {
  SweepConfigurations sweep;
  EXPECT_EQ(sweep.getSweepType(), tkd::pb::input::SweepConfig::PPI);
  for (const auto& name : GetParam().names)
    sweep.setSweepType(name);
  EXPECT_EQ(sweep.getSweepType(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SweepTypeNames,
    testing::Values(SweepTypeCase{{"RHI"}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"MANUAL"}, tkd::pb::input::SweepConfig::MANUAL},
                    SweepTypeCase{{"POINTING", "RHI"}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"RHI", "COPLANE"}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"RHI", "ppi"}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"RHI", " PPI"}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"RHI", ""}, tkd::pb::input::SweepConfig::RHI},
                    SweepTypeCase{{"POINTING", "PPI"}, tkd::pb::input::SweepConfig::PPI}));

TEST(ConfigurationRecords, DefaultsAreDefined) {
  const SweepConfigurations sweep;
  EXPECT_TRUE(sweep.getMoments().empty());
  EXPECT_EQ(sweep.getAngle(), 0.0);
  EXPECT_EQ(sweep.getStepScaleCount(), 0u);
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleCount(), 0u);
  const VolumeConfig config;
  EXPECT_TRUE(config.getName().empty());
  EXPECT_TRUE(config.getUuid().empty());
  EXPECT_TRUE(config.getSourceId().empty());
}

TEST(ConfigurationRecords, SettersCopyAndGettersShowLaterChanges) {
  SweepConfigurations sweep;
  RayConfigurations rays;
  rays.setStepScaleCount(1000);
  sweep.setRayConfigurations(rays);
  rays.setStepScaleCount(5);
  EXPECT_EQ(sweep.getRayConfigurations().getStepScaleCount(), 1000u);

  const std::vector<std::string>& moments = sweep.getMoments();
  sweep.setMoments({"V", "DSME", "SNR"});
  EXPECT_EQ(moments.size(), 3u);
  sweep.setMoments({"V"});
  EXPECT_EQ(moments, std::vector<std::string>{"V"});
}

TEST(ConfigurationRecords, CopiesOwnTheirMomentsAndReplaceWholeSweeps) {
  SweepConfigurations three;
  three.setMoments({"V", "DSME", "SNR"});
  VolumeConfig original;
  original.setSweepConfigurations(three);

  VolumeConfig copy = original;
  SweepConfigurations one;
  one.setMoments({"ZDR"});
  copy.setSweepConfigurations(one);
  EXPECT_EQ(copy.getSweepConfigurations().getMoments(), std::vector<std::string>{"ZDR"});
  EXPECT_EQ(original.getSweepConfigurations().getMoments().size(), 3u);
}

TEST(VolumeRecord, DefaultsAndCopies) {
  VolumeData volume;
  EXPECT_TRUE(volume.getVolumeUuid().empty());
  EXPECT_TRUE(volume.getSweepId().empty());
  EXPECT_TRUE(volume.getVolumeConfigurationId().empty());
  EXPECT_EQ(volume.getAcquisitionStarted(), 0u);
  EXPECT_EQ(volume.getSweepData().getDataMatrix().size(), 0);

  volume.setSweepId("sweep-1");
  std::string sweep_id = volume.getSweepId();
  sweep_id += "x";
  EXPECT_EQ(volume.getSweepId(), "sweep-1");
}

TEST(VolumeRecord, SetVolumeConfigReplacesTheWholeConfiguration) {
  SweepConfigurations sweep;
  sweep.setMoments({"V", "DSME"});
  RayConfigurations rays;
  rays.setStepScaleStep(250.0);
  sweep.setRayConfigurations(rays);
  VolumeConfig config;
  config.setName("scan");
  config.setUuid("uuid");
  config.setSourceId("source");
  config.setSweepConfigurations(sweep);

  VolumeData volume;
  volume.setVolumeConfig(config);
  const VolumeConfig& held = volume.getVolumeConfig();
  EXPECT_EQ(held.getName(), "scan");
  EXPECT_EQ(held.getUuid(), "uuid");
  EXPECT_EQ(held.getSourceId(), "source");
  EXPECT_EQ(held.getSweepConfigurations().getMoments().size(), 2u);
  EXPECT_EQ(held.getSweepConfigurations().getRayConfigurations().getStepScaleStep(), 250.0);
}

}  // namespace
