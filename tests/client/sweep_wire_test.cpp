// SPDX-License-Identifier: Apache-2.0
// The Session reads a reply's samples where they lie: the reply is split into the samples and
// the rest, which protobuf parses. Each case is a reply whose wire form tests a rule of
// protobuf's parse the split must keep; the oracle holds the split to the whole parse.
#include "internal/sweep_wire.h"
#include "support/case_name.h"
#include "support/split_oracle.h"
#include "support/sweep_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

// Wire-format pieces, written by hand where protobuf's serializer would not write them so.
std::string Varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}
std::string Tag(std::uint32_t number, std::uint32_t wire_type) {
  return Varint((static_cast<std::uint64_t>(number) << 3) | wire_type);
}
std::string Bytes(std::uint32_t number, const std::string& payload) {
  return Tag(number, 2) + Varint(payload.size()) + payload;
}
std::string Int(std::uint32_t number, std::uint64_t value) {
  return Tag(number, 0) + Varint(value);
}

// Sweep: index 1, sweep_moment 5, ray 7. SweepMoment: moment_descriptor 1, data 2.
// DataBuffer: uncompressed_size 4, data 5.
const std::string kIndex = Int(1, 3);
std::string Buffer(const std::string& data) {
  return Bytes(5, data);
}
std::string Moment(const std::string& buffer) {
  return Bytes(5, Bytes(2, buffer));
}
std::string Ray(std::int64_t seconds) {
  return Bytes(7, Bytes(1, Int(1, static_cast<std::uint64_t>(seconds)) + Int(2, 0)));
}

struct SplitCase {
  const char* name;
  std::string reply;
  bool split;               // the splitter takes it on (otherwise the whole parse decides)
  std::string first_block;  // the samples split off, when it does
};

const SplitCase kCases[] = {
    {"AsTheDmServesIt", kd_test::SerializedSweep({{1, 2, 3, 4, 5, 6}, {100, 101}}), true,
     kd_test::BuildSweep({{1, 2, 3, 4, 5, 6}, {100, 101}}).sweep_moment(0).data().data()},
    {"FirstOfTwoMoments", kIndex + Moment(Buffer("first")) + Ray(5) + Moment(Buffer("second")),
     true, "first"},
    {"LastBytesOfOneBuffer", kIndex + Moment(Buffer("early") + Int(4, 7) + Buffer("late")), true,
     "late"},
    {"BuffersOfOneMomentMerge",
     kIndex + Bytes(5, Bytes(2, Buffer("kept") + Int(4, 9)) + Bytes(2, Int(4, 12))), true, "kept"},
    {"LaterBufferReplacesTheBytes",
     kIndex + Bytes(5, Bytes(2, Buffer("old")) + Bytes(2, Buffer("new"))), true, "new"},
    {"MomentWithoutBuffer", kIndex + Bytes(5, ""), true, ""},
    {"NoMoment", kIndex + Ray(5), true, ""},
    {"IndexAfterTheMoments", Moment(Buffer("samples")) + kIndex, true, "samples"},
    {"WrongWireTypesAreUnknownFields",
     kIndex + Int(5, 1) + Bytes(5, Int(2, 4) + Bytes(2, Int(5, 8) + Buffer("real"))), true, "real"},
    {"UnknownFieldsOfEveryWireType",
     kIndex + Tag(99, 1) + std::string(8, 'x') + Tag(98, 5) + std::string(4, 'y') +
         Bytes(5, Tag(97, 1) + std::string(8, 'z') + Bytes(2, Bytes(96, "u") + Buffer("s"))),
     true, "s"},
    {"NonMinimalVarints",
     kIndex + std::string("\xaa\x80\x00", 3) + std::string("\x87\x80\x00", 3) +
         Bytes(2, Buffer("pad")),
     true, "pad"},
    {"MissingRequiredIndex", Moment(Buffer("samples")), true, "samples"},
    {"MissingRequiredFieldInADescriptor",
     kIndex + Bytes(5, Bytes(1, Bytes(2, Bytes(9, Bytes(3, Int(1, 0))))) + Bytes(2, Buffer("x"))),
     true, "x"},
    {"TruncatedMoment", kIndex + Tag(5, 2) + Varint(10) + "abc", false, ""},
    {"GroupAtTheTop", kIndex + Tag(20, 3) + Tag(20, 4) + Moment(Buffer("g")), false, ""},
    {"GroupInsideTheBuffer", kIndex + Moment(Tag(20, 3) + Tag(20, 4) + Buffer("g")), false, ""},
    {"FieldNumberZero", kIndex + Int(0, 1) + Moment(Buffer("z")), false, ""},
    {"VarintTooLong", kIndex + Tag(9, 0) + std::string(10, '\xff') + "\x01", false, ""},
    {"EndGroupAlone", kIndex + Tag(5, 4), false, ""},
};

void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << c.name;
}

class SweepSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(SweepSplit, AgreesWithTheWholeParse) {
  const SplitCase& c = GetParam();
  const kd_test::SplitVerdict verdict = kd_test::JudgeSplit(c.reply);
  EXPECT_EQ(verdict.split, c.split);
  EXPECT_EQ(verdict.disagreement, "");
  if (c.split) {
    std::string rest;
    std::string_view block;
    ASSERT_TRUE(tolmera::kd::dm_client::internal::SplitSweepReply(c.reply, rest, block));
    EXPECT_EQ(block, c.first_block);
    // The samples are read in place: the block lies inside the reply.
    if (!block.empty()) {
      EXPECT_GE(block.data(), c.reply.data());
      EXPECT_LE(block.data() + block.size(), c.reply.data() + c.reply.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, SweepSplit, testing::ValuesIn(kCases), kd_test::CaseName());

}  // namespace
