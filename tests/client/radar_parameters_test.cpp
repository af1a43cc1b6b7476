// SPDX-License-Identifier: Apache-2.0
// The radar parameters a sweep record reads from the DM's ray configurations, without a DM:
// presence by has-checks, the ray's members over the sweep's, the V reply's alone, the
// calibrations' channels, the derived Nyquist velocity, and the site information's gaps.
#include "support/sweep_builder.h"

#include <kd_dm_client/radar_parameters.h>
#include <kd_dm_client/site_info.h>
#include <kd_dm_client/sweep_record.h>

#include <acqmsg/comp_pulse_definition.pb.h>
#include <acqmsg/comp_pulse_sequence.pb.h>
#include <acqmsg/comp_ray_config.pb.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolmera::kd::dm_client;
using tkd::pb::input::PulseDefinition;
using tkd::pb::input::PulseSequence;
using tkd::pb::input::RayConfig;
using tkd::pb::input::Sweep;

constexpr std::size_t kRays = 4;
constexpr std::size_t kBins = 3;
constexpr double kSpeedOfLight = 299792458.0;

Scan TestScan() {
  Scan scan;
  scan.id = "scan-1";
  scan.name = "PPI_0.5";
  scan.site_id = "site-1";
  scan.rays = kRays;
  scan.bins = kBins;
  scan.range_step = 250.0;
  return scan;
}

// A moment reply of kRays rays whose configurations `configure` sets.
std::string Reply(const std::function<void(Sweep&)>& configure = {}) {
  Sweep sweep = kd_test::BuildSweep(
      {std::vector<std::uint16_t>(kRays * kBins, 32768), {0, 1, 2, 3}, std::nullopt, std::nullopt});
  if (configure)
    configure(sweep);
  return sweep.SerializeAsString();
}

RayConfig& SweepConfig(Sweep& sweep) {
  return *sweep.mutable_sweep_config()->mutable_ray_config();
}

SweepRecord Decoded(const std::string& v, const std::string& other = Reply()) {
  return SweepRecord::Decode(Site{"site-1", "Harrowfield", "model", "type", 24.87, 60.90, 139.0},
                             TestScan(), Volume{"volume-1", {}, {}, "0", "scan-1"}, v, other,
                             other);
}

PulseDefinition* AddDefinition(RayConfig& config,
                               std::optional<PulseDefinition::PolarizationType> rx,
                               std::vector<double> radar_constants) {
  PulseDefinition* definition = config.add_pulse_definition();
  if (rx)
    definition->set_rx_polarization(*rx);
  for (const double constant : radar_constants)
    definition->add_calibration()->set_radar_constant(constant);
  return definition;
}

TEST(RadarParameters, AbsentStaysAbsentWhateverTheSchemasDefaults) {
  // Messages present but empty: a proto2 reader would give PRF, HORIZONTAL and zeros.
  const SweepRecord record = Decoded(Reply([](Sweep& sweep) {
    RayConfig& config = SweepConfig(sweep);
    config.mutable_pulse_sequence();
    config.add_pulse_definition()->add_calibration();
  }));
  EXPECT_EQ(record.parameters(), RadarParameters{});
  EXPECT_FALSE(record.ParametersVaryByRay());

  const SweepRecord without = Decoded(Reply());
  EXPECT_EQ(without.parameters(), RadarParameters{});
  EXPECT_EQ(&without.ParametersOfRay(kRays - 1), &without.parameters());
}

TEST(RadarParameters, EverythingSentIsReadInItsUnit) {
  const SweepRecord record = Decoded(Reply([](Sweep& sweep) {
    RayConfig& config = SweepConfig(sweep);
    config.set_unamb_velocity(16.5);
    config.set_unamb_range(150e3);
    config.set_pulse_count(64);
    config.mutable_pulse_sequence()->set_type(PulseSequence::PRF);
    config.mutable_pulse_sequence()->add_prf(800);
    config.mutable_pulse_sequence()->add_prf(1000);
    PulseDefinition* definition =
        AddDefinition(config, PulseDefinition::SIMULTANEOUS, {71.2, 71.6});
    definition->set_tx_polarization(PulseDefinition::SIMULTANEOUS);
    definition->set_pulse_width(0.5e-6);
    definition->set_rf_frequency(5.6e9);
    auto* h = definition->mutable_calibration(0);
    h->set_calibration_noise(-112.4);
    h->set_current_noise(-112.2);
    h->set_calibration_burst_power(84.0);
  }));
  RadarParameters expected;
  expected.nyquist_velocity = 16.5;
  expected.unambiguous_range = 150e3;
  expected.pulse_count = 64;
  expected.pulse_sequence = PulseSequenceType::kPrf;
  expected.prf = {1000, 800};  // highest first
  expected.prt = {1.0 / 1000, 1.0 / 800};
  expected.prt_ratio = (1.0 / 1000) / (1.0 / 800);
  expected.pulse_width = 0.5e-6;
  expected.frequency = 5.6e9;
  expected.wavelength = kSpeedOfLight / 5.6e9;
  expected.transmit_polarisation = Polarisation::kSimultaneous;
  expected.receive_polarisation = Polarisation::kSimultaneous;
  expected.h = {71.2, -112.4, -112.2, 84.0};
  expected.v.radar_constant = 71.6;
  EXPECT_EQ(record.parameters(), expected);
}

// How pulse definitions' calibrations land on the channels.
struct ChannelCase {
  const char* name;
  std::vector<std::pair<std::optional<PulseDefinition::PolarizationType>, std::vector<double>>>
      definitions;  // receive polarisation (nothing: not sent), radar constants
  std::optional<double> h, v;
  std::optional<Polarisation> receive;
};

class Channels : public testing::TestWithParam<ChannelCase> {};

TEST_P(Channels, FollowTheReceivePolarisation) {
  const ChannelCase& c = GetParam();
  const SweepRecord record = Decoded(Reply([&](Sweep& sweep) {
    for (const auto& [rx, constants] : c.definitions)
      AddDefinition(SweepConfig(sweep), rx, constants);
  }));
  EXPECT_EQ(record.parameters().h.radar_constant, c.h);
  EXPECT_EQ(record.parameters().v.radar_constant, c.v);
  EXPECT_EQ(record.parameters().receive_polarisation, c.receive);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, Channels,
    testing::Values(
        ChannelCase{"HorizontalThenVertical",
                    {{PulseDefinition::HORIZONTAL, {1}}, {PulseDefinition::VERTICAL, {2}}},
                    1,
                    2,
                    Polarisation::kSimultaneous},
        ChannelCase{"VerticalThenHorizontal",
                    {{PulseDefinition::VERTICAL, {2}}, {PulseDefinition::HORIZONTAL, {1}}},
                    1,
                    2,
                    Polarisation::kSimultaneous},
        ChannelCase{"VerticalAlone",
                    {{PulseDefinition::VERTICAL, {2}}},
                    std::nullopt,
                    2,
                    Polarisation::kVertical},
        ChannelCase{"SimultaneousWithTwo",
                    {{PulseDefinition::SIMULTANEOUS, {1, 2}}},
                    1,
                    2,
                    Polarisation::kSimultaneous},
        ChannelCase{"SimultaneousWithOne",
                    {{PulseDefinition::SIMULTANEOUS, {1}}},
                    1,
                    std::nullopt,
                    Polarisation::kSimultaneous},
        ChannelCase{"Alternating",
                    {{PulseDefinition::ALTERNATING, {1, 2}}},
                    1,
                    2,
                    Polarisation::kAlternating},
        ChannelCase{"Unknown", {{PulseDefinition::UNKNOWN, {1, 2}}}, 1, 2, Polarisation::kUnknown},
        ChannelCase{"NotStated", {{std::nullopt, {1, 2}}}, 1, 2, std::nullopt},
        ChannelCase{"FirstForAChannelWins",
                    {{PulseDefinition::HORIZONTAL, {1}}, {PulseDefinition::HORIZONTAL, {3}}},
                    1,
                    std::nullopt,
                    Polarisation::kHorizontal},
        ChannelCase{"AlternatingAndHorizontalAreUnknown",
                    {{PulseDefinition::ALTERNATING, {1, 2}}, {PulseDefinition::HORIZONTAL, {3}}},
                    1,
                    2,
                    Polarisation::kUnknown}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

TEST(RadarParameters, ARaysOwnMembersTakePrecedenceOneByOne) {
  const SweepRecord record = Decoded(Reply([](Sweep& sweep) {
    RayConfig& config = SweepConfig(sweep);
    config.set_unamb_velocity(20.0);
    config.set_unamb_range(150e3);
    config.set_pulse_count(64);
    config.mutable_pulse_sequence()->set_type(PulseSequence::PRF);
    config.mutable_pulse_sequence()->add_prf(1000);
    config.mutable_pulse_sequence()->add_prf(800);
    AddDefinition(config, PulseDefinition::HORIZONTAL, {70})->set_rf_frequency(5.6e9);
    // Ray 1 its own PRF and pulses; ray 2 its own definitions; ray 3 the sweep's again.
    RayConfig& first = *sweep.mutable_ray(1)->mutable_ray_config();
    first.mutable_pulse_sequence()->add_prf(800);
    first.set_pulse_count(50);
    AddDefinition(*sweep.mutable_ray(2)->mutable_ray_config(), PulseDefinition::VERTICAL, {71});
    *sweep.mutable_ray(3)->mutable_ray_config() = config;
  }));
  ASSERT_TRUE(record.ParametersVaryByRay());
  const RadarParameters& sweep = record.parameters();
  EXPECT_EQ(record.ParametersOfRay(0), sweep);
  EXPECT_EQ(record.ParametersOfRay(3), sweep);

  RadarParameters first = sweep;
  first.pulse_sequence.reset();  // the ray's sequence replaces the sweep's whole
  first.prf = {800};
  first.prt = {1.0 / 800};
  first.prt_ratio.reset();
  first.pulse_count = 50;
  EXPECT_EQ(record.ParametersOfRay(1), first);

  RadarParameters second = sweep;
  second.frequency.reset();
  second.wavelength.reset();
  second.h = {};
  second.v.radar_constant = 71;
  second.receive_polarisation = Polarisation::kVertical;
  EXPECT_EQ(record.ParametersOfRay(2), second);
}

TEST(RadarParameters, OnlyTheVRepliesCount) {
  const std::string configured = Reply([](Sweep& sweep) {
    SweepConfig(sweep).set_unamb_velocity(20.0);
    sweep.mutable_ray(0)->mutable_ray_config()->set_pulse_count(3);
  });
  const SweepRecord unconfigured_v = Decoded(Reply(), configured);
  EXPECT_EQ(unconfigured_v.parameters(), RadarParameters{});
  EXPECT_FALSE(unconfigured_v.ParametersVaryByRay());
  const SweepRecord configured_v = Decoded(configured, Reply());
  EXPECT_EQ(configured_v.parameters().nyquist_velocity, 20.0);
}

// The Nyquist velocity derived from the frequency and the pulse repetition.
struct DerivationCase {
  const char* name;
  std::optional<PulseSequence::PulseSequenceType> type;
  std::vector<double> prf, prt;
  std::optional<double> sent;      // the DM's unamb_velocity
  std::optional<double> expected;  // m/s
  bool derived;
};

class Derivation : public testing::TestWithParam<DerivationCase> {};

constexpr double kFrequency = 5.625e9;
constexpr double kWavelength = kSpeedOfLight / kFrequency;

TEST_P(Derivation, FollowsTheSequence) {
  const DerivationCase& c = GetParam();
  const std::string reply = Reply([&](Sweep& sweep) {
    RayConfig& config = SweepConfig(sweep);
    if (c.type)
      config.mutable_pulse_sequence()->set_type(*c.type);
    for (const double prf : c.prf)
      config.mutable_pulse_sequence()->add_prf(prf);
    for (const double prt : c.prt)
      config.mutable_pulse_sequence()->add_prt(prt);
    if (c.sent)
      config.set_unamb_velocity(*c.sent);
    AddDefinition(config, PulseDefinition::HORIZONTAL, {})->set_rf_frequency(kFrequency);
  });
  const SweepRecord record = Decoded(reply);
  const RadarParameters& parameters = record.parameters();
  ASSERT_EQ(parameters.nyquist_velocity.has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_DOUBLE_EQ(*parameters.nyquist_velocity, *c.expected);
  }
  EXPECT_EQ(parameters.nyquist_velocity_derived, c.derived);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Derivation,
    testing::Values(
        DerivationCase{
            "OnePrf", PulseSequence::PRF, {1000}, {}, std::nullopt, kWavelength * 1000 / 4, true},
        DerivationCase{"OnePrt",
                       PulseSequence::PRT,
                       {},
                       {312.5e-6},
                       std::nullopt,
                       kWavelength / (4 * 312.5e-6),
                       true},
        DerivationCase{"DualPrf",
                       PulseSequence::PRF,
                       {1000, 800},
                       {},
                       std::nullopt,
                       kWavelength / (4 * (1.0 / 800 - 1.0 / 1000)),
                       true},
        DerivationCase{"Staggered",
                       PulseSequence::STAGGERED,
                       {},
                       {2.1e-3, 1.8e-3},
                       std::nullopt,
                       kWavelength / (4 * (2.1e-3 - 1.8e-3)),
                       true},
        DerivationCase{"SentWins", PulseSequence::PRF, {1000}, {}, 12.0, 12.0, false},
        DerivationCase{"NoRepetition", std::nullopt, {}, {}, std::nullopt, std::nullopt, false},
        DerivationCase{"TwoEqualRates",
                       PulseSequence::PRF,
                       {1000, 1000},
                       {},
                       std::nullopt,
                       std::nullopt,
                       false}),
    [](const testing::TestParamInfo<DerivationCase>& info) {
      return std::string(info.param.name);
    });

TEST(WithSiteInformation, FillsGapsAndDerivesWithTheFilesFrequency) {
  RadarParameters dm;
  dm.prt = {312.5e-6};
  dm.prf = {3200};
  dm.v.radar_constant = 71.6;
  SiteInformation file;
  file.frequency = kFrequency;
  file.radar_constant_h = 71.0;
  file.radar_constant_v = 71.4;
  const RadarParameters merged = WithSiteInformation(dm, file);
  EXPECT_EQ(merged.frequency, kFrequency);
  EXPECT_EQ(merged.wavelength, kWavelength);
  EXPECT_EQ(merged.h.radar_constant, 71.0);
  EXPECT_EQ(merged.v.radar_constant, 71.6);  // the DM's wins
  ASSERT_TRUE(merged.nyquist_velocity);
  EXPECT_DOUBLE_EQ(*merged.nyquist_velocity, kWavelength / (4 * 312.5e-6));
  EXPECT_TRUE(merged.nyquist_velocity_derived);

  // What the DM sent stays, and an empty entry changes nothing.
  RadarParameters sent = dm;
  sent.frequency = 5.6e9;
  sent.wavelength = kSpeedOfLight / 5.6e9;
  sent.nyquist_velocity = 30.0;
  const RadarParameters kept = WithSiteInformation(sent, file);
  EXPECT_EQ(kept.frequency, 5.6e9);
  EXPECT_EQ(kept.nyquist_velocity, 30.0);
  EXPECT_FALSE(kept.nyquist_velocity_derived);
  EXPECT_EQ(WithSiteInformation(sent, SiteInformation{}), sent);
  EXPECT_EQ(WithSiteInformation(RadarParameters{}, SiteInformation{}), RadarParameters{});
}

}  // namespace
