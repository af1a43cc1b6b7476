// SPDX-License-Identifier: Apache-2.0
// Wire behaviour of the schema that peers depend on: defaults without presence, required
// fields under partial and strict parsing, zigzag halves and unpacked repeated doubles.
#include <gtest/gtest.h>

#include <acqmsg/comp_data_buffer.pb.h>
#include <acqmsg/comp_data_descriptor.pb.h>
#include <acqmsg/comp_data_scale.pb.h>
#include <acqmsg/comp_linear_data_scale.pb.h>
#include <acqmsg/comp_pulse_sequence.pb.h>
#include <acqmsg/comp_radar.pb.h>
#include <acqmsg/comp_ray.pb.h>
#include <acqmsg/comp_sweep.pb.h>
#include <acqmsg/comp_time.pb.h>
#include <acqmsg/comp_uuid.pb.h>
#include <acqmsg/volume.pb.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tkd::pb::input;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(SchemaWire, RadarStringDefaultsHaveNoPresenceAndAreNotWritten) {
  Radar radar;
  radar.mutable_location()->set_latitude(60.2);
  radar.mutable_location()->set_longitude(24.9);
  radar.mutable_location()->set_altitude(30.0);
  radar.set_tower_height(12.0);
  EXPECT_EQ(radar.name(), "UNKNOWN");
  EXPECT_EQ(radar.manufacturer(), "UNKNOWN");
  EXPECT_EQ(radar.model(), "UNKNOWN");
  EXPECT_FALSE(radar.has_name());
  EXPECT_FALSE(radar.has_manufacturer());
  EXPECT_FALSE(radar.has_model());

  Radar reread;
  ASSERT_TRUE(reread.ParseFromString(radar.SerializeAsString()));
  EXPECT_FALSE(reread.has_name());
  EXPECT_EQ(radar.SerializeAsString().find("UNKNOWN"), std::string::npos);
}

TEST(SchemaWire, EmptyDataBufferReadsItsEnumDefaultsAndSerializesToNothing) {
  DataBuffer buffer;
  EXPECT_EQ(buffer.endian(), DataBuffer::LITTLE);
  EXPECT_EQ(buffer.type(), DataBuffer::UINT16);
  EXPECT_EQ(buffer.compression(), DataBuffer::NONE);
  EXPECT_EQ(buffer.uncompressed_size(), 0);
  EXPECT_TRUE(buffer.data().empty());
  EXPECT_EQ(buffer.ByteSizeLong(), 0u);
  EXPECT_TRUE(buffer.SerializeAsString().empty());
}

// A time without usec, a sweep without index, a linear scale without its other required
// fields: what is there parses only partially, and is kept.
TEST(SchemaWire, MessagesMissingARequiredFieldParseOnlyPartially) {
  Time time;
  time.set_esec(1614834367);
  Sweep sweep;
  sweep.set_sweep_ray_count(360);
  LinearDataScale scale;
  scale.set_offset(-32.0);
  scale.set_step(0.5);
  for (const google::protobuf::Message* incomplete :
       std::initializer_list<const google::protobuf::Message*>{&time, &sweep, &scale}) {
    SCOPED_TRACE(incomplete->GetTypeName());
    const std::string wire = incomplete->SerializePartialAsString();
    const std::unique_ptr<google::protobuf::Message> partial(incomplete->New());
    EXPECT_TRUE(partial->ParsePartialFromString(wire));
    EXPECT_EQ(partial->DebugString(), incomplete->DebugString());
    EXPECT_FALSE(partial->IsInitialized());
    const std::unique_ptr<google::protobuf::Message> strict(incomplete->New());
    EXPECT_FALSE(strict->ParseFromString(wire));
  }
}

TEST(SchemaWire, LinearScaleMissingRequiredFieldsLeavesItsHoldersUninitialised) {
  LinearDataScale scale;
  scale.set_offset(-32.0);
  scale.set_step(0.5);
  DataScale data_scale;
  *data_scale.mutable_linear_scale() = scale;
  EXPECT_FALSE(data_scale.IsInitialized());
  DataDescriptor descriptor;
  *descriptor.mutable_scale() = data_scale;
  EXPECT_FALSE(descriptor.IsInitialized());
}

TEST(SchemaWire, ExplicitFalseCyclicHasPresenceUnsetDoesNot) {
  LinearDataScale scale;
  EXPECT_FALSE(scale.cyclic());
  EXPECT_FALSE(scale.has_cyclic());
  const size_t unset_size = scale.ByteSizeLong();
  scale.set_cyclic(false);
  EXPECT_TRUE(scale.has_cyclic());
  EXPECT_EQ(scale.ByteSizeLong(), unset_size + 2);  // tag 0x38 and the value 0
}

TEST(SchemaWire, UuidHalvesAreZigzagEncoded) {
  UUID uuid;
  uuid.set_least_significant_bits(-1);
  uuid.set_most_significant_bits(1);
  EXPECT_EQ(uuid.SerializeAsString(), Bytes({0x08, 0x01, 0x10, 0x02}));
}

TEST(SchemaWire, RepeatedPrfIsWrittenUnpacked) {
  PulseSequence sequence;
  const double values[] = {250.0, 300.0, 1000.5};
  for (double v : values)
    sequence.add_prf(v);

  std::string expected;
  for (double v : values) {
    expected += '\x11';
    char little_endian[8];
    std::memcpy(little_endian, &v, sizeof v);  // x86-64 is little-endian
    expected.append(little_endian, sizeof little_endian);
  }
  EXPECT_EQ(sequence.SerializeAsString(), expected);
}

TEST(SchemaWire, RayIndexAndVolumeNameReadTheirDefaultsWithoutBeingWritten) {
  Ray ray;
  EXPECT_EQ(ray.index(), -1);
  EXPECT_FALSE(ray.has_index());
  EXPECT_TRUE(ray.SerializeAsString().empty());

  Volume volume;
  EXPECT_EQ(volume.name(), "DEFAULT");
  EXPECT_FALSE(volume.has_name());
  EXPECT_TRUE(volume.SerializePartialAsString().empty());
}

TEST(SchemaWire, ParsingAnEmptyStreamReplacesWhatTheSweepHeld) {
  Sweep sweep;
  sweep.set_index(3);
  sweep.add_sweep_moment()->mutable_data()->set_uncompressed_size(8);
  sweep.add_ray()->mutable_start_time()->set_esec(7);

  std::istringstream empty;
  EXPECT_TRUE(sweep.ParsePartialFromIstream(&empty));
  EXPECT_EQ(sweep.sweep_moment_size(), 0);
  EXPECT_EQ(sweep.ray_size(), 0);
  EXPECT_EQ(sweep.index(), 0);
  EXPECT_FALSE(sweep.has_index());
}

}  // namespace
