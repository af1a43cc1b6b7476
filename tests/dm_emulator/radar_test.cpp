// SPDX-License-Identifier: Apache-2.0
// The radar parameters in the emulator's moment replies: the values the world's documentation
// states, alike in the three moments' replies, per ray where a programme says so, none at all
// from Marsh End; and Nyquist velocities above every velocity the world serves.
#include "encoding.h"
#include "world.h"

#include <acqmsg/comp_sweep.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tolmera::kd::dm_emulator;
using tkd::pb::input::PulseDefinition;
using tkd::pb::input::PulseSequence;
using tkd::pb::input::RayConfig;

const World& DefaultWorld() {
  static const World kWorld;
  return kWorld;
}

// The programme's volume of 12:30, when each site's rotating cell is near its radar.
const Volume& NoonVolume(const std::string& site, const std::string& scan) {
  const World& world = DefaultWorld();
  for (const Volume& volume : world.volumes()) {
    const Scan& s = world.scans()[volume.scan];
    if (world.sites()[s.site].name == site && s.name == scan && volume.slot == 150)
      return volume;
  }
  throw std::logic_error("no programme " + scan + " at " + site);
}

tkd::pb::input::Sweep Reply(const Volume& volume, const SweepSamples& samples, Moment moment) {
  tkd::pb::input::Sweep sweep;
  const Scan& scan = DefaultWorld().scans()[volume.scan];
  EXPECT_TRUE(sweep.ParseFromString(EncodeMoment(scan, volume, samples, moment)));
  return sweep;
}

std::vector<double> Listed(const google::protobuf::RepeatedField<double>& values) {
  return {values.begin(), values.end()};
}

template <class Value>
std::optional<Value> Present(bool has, Value value) {
  return has ? std::optional<Value>(value) : std::nullopt;
}

// The Nyquist velocity a reader takes: the one sent, else lambda PRF / 4 for one rate and the
// extended lambda / (4 |T1 - T2|) for two.
double NyquistOf(const RayConfig& config) {
  if (config.has_unamb_velocity())
    return config.unamb_velocity();
  const double wavelength = 299792458.0 / config.pulse_definition(0).rf_frequency();
  std::vector<double> times = Listed(config.pulse_sequence().prt());
  for (const double prf : config.pulse_sequence().prf())
    times.push_back(1.0 / prf);
  return wavelength / (4.0 * (times.size() == 1 ? times[0] : std::fabs(times[0] - times[1])));
}

struct Programme {
  const char* site;
  const char* scan;
  PulseSequence::PulseSequenceType type;
  std::vector<double> prf;  // Hz
  std::vector<double> prt;  // s
  double pulse_width;       // s
  double frequency;         // Hz
  std::optional<std::uint32_t> pulses;
  std::optional<double> nyquist_sent;  // m/s
  double nyquist;                      // m/s, sent or derived
  double unambiguous_range;            // m
};

const Programme kProgrammes[] = {
    {"Harrowfield",
     "PPI_0.5",
     PulseSequence::STAGGERED,
     {},
     {1.8e-3, 2.1e-3},
     0.8e-6,
     5.625e9,
     42,
     std::nullopt,
     44.414,
     269813.2},
    {"Harrowfield",
     "PPI_1.5",
     PulseSequence::PRF,
     {1000, 800},
     {},
     0.5e-6,
     5.625e9,
     std::nullopt,
     53.296,
     53.296,
     149896.2},
    {"Harrowfield",
     "PPI_4.0",
     PulseSequence::PRF,
     {1200, 960},
     {},
     0.5e-6,
     5.625e9,
     90,
     63.956,
     63.956,
     124913.5},
    {"Harrowfield",
     "RHI_225",
     PulseSequence::PRT,
     {},
     {312.5e-6},
     0.3e-6,
     5.625e9,
     800,
     std::nullopt,
     42.637,
     46842.6},
    {"Kestrel Point",
     "PPI_0.5",
     PulseSequence::PRF,
     {588, 504},
     {},
     1.0e-6,
     5.61e9,
     45,
     47.133,
     47.133,
     254925.6},
    {"Kestrel Point",
     "PPI_1.5",
     PulseSequence::PRF,
     {900, 720},
     {},
     0.5e-6,
     5.61e9,
     67,
     48.095,
     48.095,
     166551.4},
};

TEST(RadarParameters, EachProgrammeSendsWhatTheWorldStates) {
  for (const Programme& p : kProgrammes) {
    SCOPED_TRACE(std::string(p.site) + " " + p.scan);
    const Volume& volume = NoonVolume(p.site, p.scan);
    const SweepSamples samples = DefaultWorld().Samples(volume);
    const auto sweep = Reply(volume, samples, Moment::kV);
    ASSERT_TRUE(sweep.sweep_config().has_ray_config());
    const RayConfig& config = sweep.sweep_config().ray_config();

    ASSERT_TRUE(config.pulse_sequence().has_type());
    EXPECT_EQ(config.pulse_sequence().type(), p.type);
    EXPECT_EQ(Listed(config.pulse_sequence().prf()), p.prf);
    EXPECT_EQ(Listed(config.pulse_sequence().prt()), p.prt);
    EXPECT_EQ(config.pulse_sequence().has_sprt(), p.type == PulseSequence::STAGGERED);
    EXPECT_EQ(Present(config.has_pulse_count(), config.pulse_count()), p.pulses);
    ASSERT_EQ(config.has_unamb_velocity(), p.nyquist_sent.has_value());
    EXPECT_NEAR(config.unamb_velocity(), p.nyquist_sent.value_or(0), 1e-3);
    EXPECT_NEAR(NyquistOf(config), p.nyquist, 1e-3);
    EXPECT_NEAR(config.unamb_range(), p.unambiguous_range, 0.1);
    ASSERT_GT(config.pulse_definition_size(), 0);
    for (const PulseDefinition& definition : config.pulse_definition()) {
      EXPECT_EQ(definition.pulse_width(), p.pulse_width);
      EXPECT_EQ(definition.rf_frequency(), p.frequency);
    }

    // The emulator never folds: every velocity lies inside the Nyquist interval.
    double fastest = 0;
    for (const std::uint16_t v : samples.v) {
      if (v != 0)
        fastest = std::max(fastest, std::fabs((v - 32768.0) / 100.0));
    }
    EXPECT_LT(fastest, p.nyquist);
  }
}

TEST(RadarParameters, TheThreeMomentsCarryTheSameConfigurations) {
  for (const Programme& p : kProgrammes) {
    SCOPED_TRACE(std::string(p.site) + " " + p.scan);
    const Volume& volume = NoonVolume(p.site, p.scan);
    const SweepSamples samples = DefaultWorld().Samples(volume);
    const auto v = Reply(volume, samples, Moment::kV);
    for (const Moment moment : {Moment::kDsme, Moment::kSnr}) {
      const auto other = Reply(volume, samples, moment);
      EXPECT_EQ(other.sweep_config().ray_config().SerializeAsString(),
                v.sweep_config().ray_config().SerializeAsString());
      for (int ray = 0; ray < v.ray_size(); ++ray) {
        ASSERT_EQ(other.ray(ray).ray_config().SerializeAsString(),
                  v.ray(ray).ray_config().SerializeAsString())
            << MomentName(moment) << " ray " << ray;
      }
    }
  }
}

// Harrowfield's PPI_1.5 alternates its PRFs ray by ray and each ray says its own; Kestrel
// Point's PPI_0.5 repeats the sweep's configuration on every ray; the others leave it to the
// sweep.
TEST(RadarParameters, RaysCarryConfigurationsOfTheirOwnWhereTheProgrammeSays) {
  for (const Programme& p : kProgrammes) {
    const std::string name = std::string(p.site) + " " + p.scan;
    SCOPED_TRACE(name);
    const Volume& volume = NoonVolume(p.site, p.scan);
    const auto sweep = Reply(volume, DefaultWorld().Samples(volume), Moment::kV);
    for (int ray = 0; ray < sweep.ray_size(); ++ray) {
      const auto& r = sweep.ray(ray);
      if (name == "Harrowfield PPI_1.5") {
        const double prf = ray % 2 == 0 ? 1000.0 : 800.0;
        ASSERT_TRUE(r.has_ray_config()) << "ray " << ray;
        EXPECT_EQ(Listed(r.ray_config().pulse_sequence().prf()), std::vector<double>{prf});
        EXPECT_EQ(r.ray_config().pulse_count(), ray % 2 == 0 ? 83u : 66u);
        EXPECT_NEAR(r.ray_config().unamb_range(), 299792458.0 / (2 * prf), 1e-6);
        // The rest, the Nyquist velocity included, comes from the sweep's configuration.
        EXPECT_FALSE(r.ray_config().has_unamb_velocity());
        EXPECT_EQ(r.ray_config().pulse_definition_size(), 0);
      } else if (name == "Kestrel Point PPI_0.5") {
        ASSERT_EQ(r.ray_config().SerializeAsString(),
                  sweep.sweep_config().ray_config().SerializeAsString())
            << "ray " << ray;
      } else {
        ASSERT_FALSE(r.has_ray_config()) << "ray " << ray;
      }
    }
  }
}

// Harrowfield's radar transmits and receives both polarisations at once: one definition with
// the calibrations of H and V. Kestrel Point's transmits H and receives both: a definition for
// each receive channel.
TEST(RadarParameters, PulseDefinitionsMapToChannelsByPolarisation) {
  using P = PulseDefinition;
  const struct {
    const char* site;
    std::vector<std::pair<P::PolarizationType, P::PolarizationType>> definitions;  // tx, rx
    std::vector<double> radar_constants;                                           // dB, H then V
    std::vector<double> calibration_noise;                                         // dBm
    double burst_power;                                                            // dBm
  } cases[] = {
      {"Harrowfield", {{P::SIMULTANEOUS, P::SIMULTANEOUS}}, {71.2, 71.6}, {-112.4, -112.1}, 84.0},
      {"Kestrel Point",
       {{P::HORIZONTAL, P::HORIZONTAL}, {P::HORIZONTAL, P::VERTICAL}},
       {70.4, 70.9},
       {-111.8, -111.5},
       83.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    const Volume& volume = NoonVolume(c.site, "PPI_1.5");
    const RayConfig config =
        Reply(volume, DefaultWorld().Samples(volume), Moment::kV).sweep_config().ray_config();
    ASSERT_EQ(config.pulse_definition_size(), static_cast<int>(c.definitions.size()));
    std::vector<const tkd::pb::input::Calibration*> calibrations;
    for (int i = 0; i < config.pulse_definition_size(); ++i) {
      const P& definition = config.pulse_definition(i);
      // Stated, not left to the schema's default of HORIZONTAL.
      ASSERT_TRUE(definition.has_tx_polarization() && definition.has_rx_polarization());
      EXPECT_EQ(definition.tx_polarization(), c.definitions[i].first);
      EXPECT_EQ(definition.rx_polarization(), c.definitions[i].second);
      for (const auto& calibration : definition.calibration())
        calibrations.push_back(&calibration);
    }
    ASSERT_EQ(calibrations.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const auto& calibration = *calibrations[channel];
      EXPECT_EQ(calibration.radar_constant(), c.radar_constants[channel]);
      EXPECT_EQ(calibration.calibration_noise(), c.calibration_noise[channel]);
      EXPECT_EQ(calibration.calibration_burst_power(), c.burst_power);
      ASSERT_TRUE(calibration.has_current_noise());
      EXPECT_NEAR(calibration.current_noise(), c.calibration_noise[channel], 0.3);
      EXPECT_NE(calibration.current_noise(), c.calibration_noise[channel]);
    }
  }
}

TEST(RadarParameters, MarshEndSendsNone) {
  for (const char* scan : {"PPI_0.5", "PPI_1.5"}) {
    const Volume& volume = NoonVolume("Marsh End", scan);
    const SweepSamples samples = DefaultWorld().Samples(volume);
    for (const Moment moment : {Moment::kV, Moment::kDsme, Moment::kSnr}) {
      SCOPED_TRACE(std::string(scan) + " " + MomentName(moment));
      const auto sweep = Reply(volume, samples, moment);
      EXPECT_FALSE(sweep.sweep_config().has_ray_config());
      EXPECT_TRUE(std::none_of(sweep.ray().begin(), sweep.ray().end(),
                               [](const auto& ray) { return ray.has_ray_config(); }));
    }
  }
}

}  // namespace
