// SPDX-License-Identifier: Apache-2.0
// The library's in-memory reply bodies: a stream like any other, and a sweep parsed from one
// where it lies is the sweep parsing it through the stream gives, for any bytes.
#include "internal/body_buffer.h"
#include "support/sweep_builder.h"

#include <kd_dm_client/kd_dm_sweep_data.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace internal = tolmera::kd::dm_client::internal;

TEST(BodyStream, ReadsBackWhatWasWrittenAcrossLaterWrites) {
  internal::BodyStream body;
  body << "first line\n" << std::string(100000, 'x');
  std::string line;
  ASSERT_TRUE(std::getline(body, line));
  EXPECT_EQ(line, "first line");
  EXPECT_EQ(body.buffer().Unread().size(), 100000u);

  // A write that moves the bytes keeps the read position.
  body << std::string(1 << 20, 'y');
  std::string next(5, '\0');
  ASSERT_TRUE(body.read(next.data(), 5));
  EXPECT_EQ(next, "xxxxx");
  EXPECT_EQ(body.buffer().Unread().size(), 99995u + (1u << 20));

  body.buffer().ConsumeAll();
  EXPECT_TRUE(body.buffer().Unread().empty());
  EXPECT_FALSE(body.read(next.data(), 1));
}

TEST(BodyStream, HandsOverEveryByteWritten) {
  internal::BodyStream body;
  const std::string bytes("a\0b\xff", 4);
  body.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(body.buffer().TakeAll(), bytes);
  EXPECT_TRUE(body.buffer().Unread().empty());
}

// A sweep of noisy samples, large enough that its data block spans several of the 8 KiB
// pieces a stream is read in.
std::string NoisySweep() {
  std::mt19937 random(7);
  kd_test::SweepSpec spec;
  for (int i = 0; i < 30000; ++i)
    spec.samples.push_back(static_cast<std::uint16_t>(random()));
  for (int ray = 0; ray < 30; ++ray)
    spec.ray_seconds.emplace_back(1600000000 + ray);
  return kd_test::SerializedSweep(spec);
}

struct Parsed {
  std::string v_sweep;
  SweepData::Matrix table;
};

Parsed ParseThrough(std::iostream& v, std::iostream& dsme, std::iostream& snr,
                    const std::string& bytes) {
  for (std::iostream* stream : {&v, &dsme, &snr})
    stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  SweepConfigurations config;
  config.setStepScaleCount(30);
  RayConfigurations rays;
  rays.setStepScaleCount(1000);
  config.setRayConfigurations(rays);
  SweepData data;
  data.setSweepData(v, config, dsme, snr);
  return {data.getVSweep().SerializePartialAsString(), data.getDataMatrix()};
}

TEST(BodyStream, SweepParsedInPlaceIsTheSweepParsedThroughAStream) {
  spdlog::set_level(spdlog::level::off);
  const std::string whole = NoisySweep();
  ASSERT_GT(whole.size(), 3u * 8192);

  // Cuts at and around the piece boundaries and inside the first fields, and damaged copies:
  // a failed parse keeps what it got so far, which must not depend on how the bytes arrive.
  std::vector<std::string> bodies{whole, ""};
  for (std::size_t piece : {std::size_t{0}, std::size_t{8192}, std::size_t{16384}}) {
    for (std::size_t cut = piece; cut < piece + 24 && cut < whole.size(); ++cut)
      bodies.push_back(whole.substr(0, cut == 0 ? 0 : cut - 1));
  }
  // Every cut through the rays after the data block, where a value can be cut in half.
  for (std::size_t cut = whole.size() - 300; cut < whole.size(); ++cut)
    bodies.push_back(whole.substr(0, cut));
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    std::string damaged = whole.substr(0, random() % whole.size());
    for (int flip = 0; flip < 3 && !damaged.empty(); ++flip)
      damaged[random() % std::min<std::size_t>(damaged.size(), 64 + random() % 2 * 30000)] =
          static_cast<char>(random());
    bodies.push_back(damaged);
  }

  for (std::size_t i = 0; i < bodies.size(); ++i) {
    internal::BodyStream v, dsme, snr;
    std::stringstream v_text, dsme_text, snr_text;
    const Parsed in_place = ParseThrough(v, dsme, snr, bodies[i]);
    const Parsed streamed = ParseThrough(v_text, dsme_text, snr_text, bodies[i]);
    EXPECT_EQ(in_place.v_sweep, streamed.v_sweep) << "body " << i;
    EXPECT_EQ(in_place.table, streamed.table) << "body " << i;
  }
}

}  // namespace
