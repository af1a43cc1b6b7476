// SPDX-License-Identifier: Apache-2.0
// Compares every file, message, field and enum of the generated pool with the schema as
// written down here, so a wrong number, label, type, default, import or option anywhere fails.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <acqmsg/volume.pb.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

constexpr char kJavaPackage[] = "com.tolmera.quon.protobuf.input";

struct FileSpec {
  std::string name;
  std::vector<std::string> imports;
  std::vector<std::string> messages;  // top-level, in declaration order
};

const std::vector<FileSpec> kFiles = {
    {"comp_angular_interval.proto", {}, {"AngInterval"}},
    {"comp_calibration.proto", {}, {"Calibration"}},
    {"comp_data_buffer.proto", {}, {"DataBuffer"}},
    {"comp_data_descriptor.proto",
     {"comp_uuid.proto", "comp_data_scale.proto"},
     {"DataDescriptor"}},
    {"comp_data_scale.proto", {"comp_uuid.proto", "comp_linear_data_scale.proto"}, {"DataScale"}},
    {"comp_linear_data_scale.proto", {}, {"LinearDataScale"}},
    {"comp_location.proto", {}, {"Location"}},
    {"comp_moment_descriptor.proto",
     {"comp_data_descriptor.proto", "comp_range_mask.proto"},
     {"MomentDescriptor"}},
    {"comp_pulse_definition.proto", {"comp_calibration.proto"}, {"PulseDefinition"}},
    {"comp_pulse_sequence.proto", {}, {"StaggeredPRT", "PulseSequence"}},
    {"comp_radar.proto", {"comp_location.proto", "comp_radar_id.proto"}, {"Radar"}},
    {"comp_radar_id.proto", {}, {"RadarId"}},
    {"comp_range_mask.proto", {"comp_step_scale.proto"}, {"RangeMask"}},
    {"comp_ray.proto",
     {"comp_time.proto", "comp_angular_interval.proto", "comp_ray_config.proto"},
     {"Ray"}},
    {"comp_ray_config.proto",
     {"comp_pulse_sequence.proto", "comp_moment_descriptor.proto", "comp_pulse_definition.proto"},
     {"RayConfig"}},
    {"comp_step_scale.proto", {}, {"StepScale"}},
    {"comp_sweep.proto",
     {"comp_time.proto", "comp_sweep_config.proto", "comp_sweep_moment.proto", "comp_ray.proto"},
     {"Sweep"}},
    {"comp_sweep_config.proto",
     {"comp_step_scale.proto", "comp_ray_config.proto"},
     {"SweepConfig"}},
    {"comp_sweep_moment.proto",
     {"comp_data_buffer.proto", "comp_moment_descriptor.proto"},
     {"SweepMoment"}},
    {"comp_time.proto", {}, {"Time"}},
    {"comp_uuid.proto", {}, {"UUID"}},
    {"volume.proto",
     {"comp_uuid.proto", "comp_time.proto", "comp_radar.proto", "comp_sweep.proto"},
     {"Volume"}},
};

enum Label { kOpt, kReq, kRep };

struct FieldSpec {
  int number;
  Label label;
  std::string type;  // scalar type name, or fully qualified message/enum name
  std::string name;
  std::string default_value;  // empty: no explicit default
};

// Fields in declaration order, keyed by message name.
const std::map<std::string, std::vector<FieldSpec>> kMessages = {
    {"Time", {{1, kReq, "int64", "esec", ""}, {2, kReq, "uint64", "usec", ""}}},
    {"UUID",
     {{1, kReq, "sint64", "least_significant_bits", ""},
      {2, kReq, "sint64", "most_significant_bits", ""}}},
    {"Location",
     {{1, kReq, "double", "latitude", ""},
      {2, kReq, "double", "longitude", ""},
      {3, kReq, "double", "altitude", ""}}},
    {"AngInterval",
     {{1, kOpt, "double", "start", ""},
      {2, kOpt, "double", "between", ""},
      {3, kOpt, "double", "stop", ""}}},
    {"StepScale",
     {{1, kOpt, "double", "start", ""},
      {2, kOpt, "double", "step", ""},
      {3, kOpt, "int32", "count", ""}}},
    {"RadarId", {{1, kReq, "string", "type", ""}, {2, kReq, "string", "id", ""}}},
    {"Radar",
     {{2, kReq, ".tkd.pb.input.Location", "location", ""},
      {3, kReq, "double", "tower_height", ""},
      {4, kOpt, "string", "name", "UNKNOWN"},
      {5, kOpt, "string", "manufacturer", "UNKNOWN"},
      {6, kOpt, "string", "model", "UNKNOWN"},
      {7, kRep, ".tkd.pb.input.RadarId", "radar_id", ""}}},
    {"Calibration",
     {{1, kOpt, "double", "radar_constant", ""},
      {2, kOpt, "double", "calibration_noise", ""},
      {3, kOpt, "double", "current_noise", ""},
      {4, kOpt, "double", "calibration_burst_power", ""}}},
    {"DataBuffer",
     {{1, kOpt, ".tkd.pb.input.DataBuffer.Endianness", "endian", "LITTLE"},
      {2, kOpt, ".tkd.pb.input.DataBuffer.StorageType", "type", "UINT16"},
      {3, kOpt, ".tkd.pb.input.DataBuffer.CompressionType", "compression", "NONE"},
      {4, kOpt, "int32", "uncompressed_size", ""},
      {5, kOpt, "bytes", "data", ""}}},
    {"DataDescriptor",
     {{2, kOpt, ".tkd.pb.input.DataDescriptor.DataType", "data_type", ""},
      {3, kOpt, "string", "custom_data_type", ""},
      {6, kOpt, ".tkd.pb.input.DataDescriptor.DataUnit", "data_unit", ""},
      {7, kOpt, "string", "custom_data_unit", ""},
      {8, kOpt, "string", "label", ""},
      {9, kOpt, ".tkd.pb.input.DataScale", "scale", ""}}},
    {"DataScale",
     {{1, kOpt, ".tkd.pb.input.UUID", "uuid", ""},
      {2, kOpt, ".tkd.pb.input.DataScale.DataScaleType", "type", ""},
      {3, kOpt, ".tkd.pb.input.LinearDataScale", "linear_scale", ""}}},
    {"LinearDataScale",
     {{1, kReq, "int32", "under_threshold", ""},
      {2, kReq, "int32", "not_scanned", ""},
      {3, kReq, "double", "offset", ""},
      {4, kReq, "double", "step", ""},
      {5, kReq, "int32", "min_value", ""},
      {6, kReq, "int32", "max_value", ""},
      {7, kOpt, "bool", "cyclic", "false"},
      {8, kOpt, "int32", "cyclic_min_value", ""},
      {9, kOpt, "int32", "cyclic_max_value", ""}}},
    {"MomentDescriptor",
     {{2, kOpt, ".tkd.pb.input.DataDescriptor", "data_descriptor", ""},
      {3, kOpt, ".tkd.pb.input.RangeMask", "range_mask", ""}}},
    {"RangeMask", {{2, kRep, ".tkd.pb.input.StepScale", "range", ""}}},
    {"PulseDefinition",
     {{2, kOpt, "double", "pulse_width", ""},
      {3, kOpt, "double", "rf_frequency", ""},
      {4, kOpt, ".tkd.pb.input.PulseDefinition.PolarizationType", "tx_polarization", "HORIZONTAL"},
      {5, kOpt, ".tkd.pb.input.PulseDefinition.PolarizationType", "rx_polarization", "HORIZONTAL"},
      {6, kRep, ".tkd.pb.input.Calibration", "calibration", ""}}},
    {"StaggeredPRT", {{1, kOpt, "string", "type", ""}, {2, kOpt, "double", "prt", ""}}},
    {"PulseSequence",
     {{1, kOpt, ".tkd.pb.input.PulseSequence.PulseSequenceType", "type", "PRF"},
      {2, kRep, "double", "prf", ""},
      {3, kRep, "double", "prt", ""},
      {4, kOpt, ".tkd.pb.input.StaggeredPRT", "sprt", ""}}},
    {"RayConfig",
     {{1, kOpt, "double", "unamb_velocity", ""},
      {2, kOpt, "double", "unamb_range", ""},
      {3, kOpt, ".tkd.pb.input.PulseSequence", "pulse_sequence", ""},
      {4, kOpt, "uint32", "pulse_count", ""},
      {5, kRep, ".tkd.pb.input.MomentDescriptor", "moment_descriptor", ""},
      {6, kRep, ".tkd.pb.input.PulseDefinition", "pulse_definition", ""}}},
    {"SweepConfig",
     {{2, kOpt, ".tkd.pb.input.SweepConfig.SweepType", "type", ""},
      {3, kOpt, "double", "fixed_angle", ""},
      {4, kOpt, ".tkd.pb.input.StepScale", "sector", ""},
      {5, kOpt, ".tkd.pb.input.RayConfig", "ray_config", ""}}},
    {"Ray",
     {{1, kOpt, ".tkd.pb.input.Time", "start_time", ""},
      {2, kOpt, ".tkd.pb.input.Time", "end_time", ""},
      {3, kOpt, "int32", "index", "-1"},
      {4, kOpt, ".tkd.pb.input.AngInterval", "az_range", ""},
      {5, kOpt, ".tkd.pb.input.AngInterval", "el_range", ""},
      {6, kOpt, ".tkd.pb.input.RayConfig", "ray_config", ""}}},
    {"SweepMoment",
     {{1, kOpt, ".tkd.pb.input.MomentDescriptor", "moment_descriptor", ""},
      {2, kOpt, ".tkd.pb.input.DataBuffer", "data", ""}}},
    {"Sweep",
     {{1, kReq, "int32", "index", ""},
      {2, kOpt, ".tkd.pb.input.Time", "start_time", ""},
      {3, kOpt, ".tkd.pb.input.Time", "end_time", ""},
      {4, kOpt, ".tkd.pb.input.SweepConfig", "sweep_config", ""},
      {5, kRep, ".tkd.pb.input.SweepMoment", "sweep_moment", ""},
      {6, kOpt, "int32", "sweep_ray_count", ""},
      {7, kRep, ".tkd.pb.input.Ray", "ray", ""},
      {8, kOpt, "int32", "minor_task_id", ""},
      {9, kOpt, "int32", "minor_task_cardinality", ""}}},
    {"Volume",
     {{1, kOpt, ".tkd.pb.input.UUID", "uuid", ""},
      {2, kOpt, "string", "name", "DEFAULT"},
      {3, kOpt, ".tkd.pb.input.Time", "start_time", ""},
      {4, kOpt, ".tkd.pb.input.Time", "end_time", ""},
      {5, kReq, ".tkd.pb.input.Radar", "radar", ""},
      {6, kRep, ".tkd.pb.input.Sweep", "sweep", ""}}},
};

// Nested enums: value names in order; every enum is numbered 0, 1, 2, ... without gaps.
const std::map<std::string, std::vector<std::string>> kEnums = {
    {"DataBuffer.Endianness", {"UNKNOWN_ENDIANNESS", "LITTLE", "BIG"}},
    {"DataBuffer.StorageType", {"UNKNOWN_TYPE", "UINT8", "UINT16"}},
    {"DataBuffer.CompressionType", {"UNKNOWN_COMPRESSION", "NONE", "LZ4"}},
    {"DataDescriptor.DataType",
     {"UNKNOWN_TYPE",
      "CUSTOM_TYPE",
      "REFLECTIVITY",
      "RADIAL_VELOCITY",
      "UNFOLDED_RADIAL_VELOCITY",
      "WIND_SHEAR",
      "SPECTRAL_WIDTH",
      "VERTICALLY_INTEGRATED_LIQUID",
      "VERTICALLY_INTEGRATED_LIQUID_DENSITY",
      "VERTICALLY_INTEGRATED_REFLECTIVITY",
      "HEIGHT",
      "CORRELATION",
      "KDP",
      "ZDR",
      "PHI",
      "LDR",
      "RAINFALL_RATE",
      "SIGNAL_QUALITY_INDEX",
      "SIGNAL_TO_NOISE_RATIO",
      "HORIZONTAL_WIND_DIRECTION",
      "VERTICAL_VELOCITY",
      "HORIZONTAL_VELOCITY",
      "HYDRO_CLASS",
      "AXIS_OF_DILATATION",
      "DEFORMATION",
      "DIVERGENCE",
      "FLOATING_LIQUID",
      "TIME",
      "PMI",
      "LOG",
      "CSR",
      "XCOR",
      "AH",
      "AV",
      "AZDR"}},
    {"DataDescriptor.DataUnit",
     {"UNKNOWN_UNIT", "CUSTOM_UNIT", "KILOMETERS", "DEGREES_PER_KILOMETER", "MILLIMETERS",
      "MILLIMETERS_PER_KILOMETER", "DBZ_TIMES_KM", "MILLIMETERS_PER_HOUR",
      "CORRELATION_COEFFICIENT", "DBZ", "METERS_PER_SECOND_PER_KILOMETER", "METERS_PER_SECOND",
      "DB", "DEGREES", "DEGREES_PER_METER", "RATIO", "HCLASS", "SQI"}},
    {"DataScale.DataScaleType", {"LINEAR", "ENUM", "BITFIELDS"}},
    {"PulseDefinition.PolarizationType",
     {"HORIZONTAL", "VERTICAL", "SIMULTANEOUS", "ALTERNATING", "UNKNOWN"}},
    {"PulseSequence.PulseSequenceType", {"PRF", "PRT", "STAGGERED"}},
    {"SweepConfig.SweepType", {"PPI", "RHI", "MANUAL", "POINTING", "COPLANE"}},
};

const FileDescriptor* GeneratedFile(const std::string& name) {
  // Touching a generated type makes sure the library's descriptors are registered.
  tkd::pb::input::Volume::descriptor();
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

Label LabelOf(const FieldDescriptor& field) {
  switch (field.label()) {
    case FieldDescriptor::LABEL_REQUIRED:
      return kReq;
    case FieldDescriptor::LABEL_REPEATED:
      return kRep;
    default:
      return kOpt;
  }
}

std::string TypeOf(const FieldDescriptor& field) {
  if (field.message_type() != nullptr)
    return "." + field.message_type()->full_name();
  if (field.enum_type() != nullptr)
    return "." + field.enum_type()->full_name();
  return field.type_name();
}

std::string DefaultOf(const FieldDescriptor& field) {
  if (!field.has_default_value())
    return "";
  google::protobuf::FieldDescriptorProto proto;
  field.CopyTo(&proto);
  return proto.default_value();
}

TEST(SchemaDescriptor, FilesHaveTheirImportsOptionsAndMessages) {
  for (const auto& spec : kFiles) {
    SCOPED_TRACE(spec.name);
    const FileDescriptor* file = GeneratedFile(spec.name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "tkd.pb.input");
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);

    std::vector<std::string> imports;
    imports.reserve(static_cast<std::size_t>(file->dependency_count()));
    for (int i = 0; i < file->dependency_count(); ++i)
      imports.push_back(file->dependency(i)->name());
    EXPECT_EQ(imports, spec.imports);
    EXPECT_EQ(file->public_dependency_count(), 0);
    EXPECT_EQ(file->weak_dependency_count(), 0);

    google::protobuf::FileOptions expected;
    expected.set_java_package(kJavaPackage);
    if (spec.name == "volume.proto")
      expected.set_java_outer_classname("MessageVolume");
    EXPECT_EQ(file->options().SerializeAsString(), expected.SerializeAsString())
        << file->options().DebugString();

    std::vector<std::string> messages;
    messages.reserve(static_cast<std::size_t>(file->message_type_count()));
    for (int i = 0; i < file->message_type_count(); ++i)
      messages.push_back(file->message_type(i)->name());
    EXPECT_EQ(messages, spec.messages);
    EXPECT_EQ(file->enum_type_count(), 0) << "enums are nested in their messages";
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
  }
}

TEST(SchemaDescriptor, EveryFieldMatchesTheSchemaTable) {
  std::set<std::string> seen;
  for (const auto& file_spec : kFiles) {
    const FileDescriptor* file = GeneratedFile(file_spec.name);
    ASSERT_NE(file, nullptr) << file_spec.name;
    for (int m = 0; m < file->message_type_count(); ++m) {
      const Descriptor& message = *file->message_type(m);
      SCOPED_TRACE(message.full_name());
      seen.insert(message.name());
      const auto expected = kMessages.find(message.name());
      ASSERT_NE(expected, kMessages.end()) << "message missing from the table";
      EXPECT_EQ(message.full_name(), "tkd.pb.input." + message.name());
      EXPECT_EQ(message.options().ByteSizeLong(), 0u);
      EXPECT_EQ(message.oneof_decl_count(), 0);
      EXPECT_EQ(message.extension_range_count(), 0);
      EXPECT_EQ(message.extension_count(), 0);
      EXPECT_EQ(message.reserved_range_count(), 0);
      EXPECT_EQ(message.reserved_name_count(), 0);
      EXPECT_EQ(message.nested_type_count(), 0);

      ASSERT_EQ(message.field_count(), static_cast<int>(expected->second.size()));
      for (int f = 0; f < message.field_count(); ++f) {
        const FieldDescriptor& field = *message.field(f);
        const FieldSpec& want = expected->second[f];
        SCOPED_TRACE(field.name());
        EXPECT_EQ(field.name(), want.name);
        EXPECT_EQ(field.number(), want.number);
        EXPECT_EQ(LabelOf(field), want.label);
        EXPECT_EQ(TypeOf(field), want.type);
        EXPECT_EQ(DefaultOf(field), want.default_value);
        EXPECT_EQ(field.options().ByteSizeLong(), 0u) << "no field options (packing included)";
        EXPECT_FALSE(field.is_packed());
        EXPECT_FALSE(field.has_json_name());
      }
    }
  }
  EXPECT_EQ(seen.size(), kMessages.size());
}

TEST(SchemaDescriptor, NestedEnumsAreNumberedFromZeroWithoutGaps) {
  std::set<std::string> seen;
  for (const auto& file_spec : kFiles) {
    const FileDescriptor* file = GeneratedFile(file_spec.name);
    ASSERT_NE(file, nullptr);
    for (int m = 0; m < file->message_type_count(); ++m) {
      const Descriptor& message = *file->message_type(m);
      for (int e = 0; e < message.enum_type_count(); ++e) {
        const EnumDescriptor& enumeration = *message.enum_type(e);
        const std::string key = message.name() + "." + enumeration.name();
        SCOPED_TRACE(key);
        seen.insert(key);
        const auto expected = kEnums.find(key);
        ASSERT_NE(expected, kEnums.end()) << "enum missing from the table";
        EXPECT_EQ(enumeration.options().ByteSizeLong(), 0u);
        ASSERT_EQ(enumeration.value_count(), static_cast<int>(expected->second.size()));
        for (int v = 0; v < enumeration.value_count(); ++v) {
          EXPECT_EQ(enumeration.value(v)->name(), expected->second[v]);
          EXPECT_EQ(enumeration.value(v)->number(), v);
        }
      }
    }
  }
  EXPECT_EQ(seen.size(), kEnums.size());
}

}  // namespace
