// SPDX-License-Identifier: Apache-2.0
// The radar parameters of the Session's sweep records against what dm-emulator's world sends
// (docs/emulator.md's tables, typed in here as the oracle), and merged with the site
// information file the emulator writes for its world.
#include "support/child_process.h"
#include "support/emulator_process.h"
#include "support/temp_dir.h"

#include <kd_dm_client/radar_parameters.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/site_info.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;
using dm::Polarisation;
using dm::PulseSequenceType;
using dm::RadarParameters;

constexpr double kSpeedOfLight = 299792458.0;

class RadarParametersRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = new kd_test::Emulator(); }
  static void TearDownTestSuite() {
    delete emulator_;
    emulator_ = nullptr;
  }

  // The record of the programme's first volume at 12:00.
  static dm::SweepRecord FirstRecord(const std::string& site_name, const std::string& scan_name) {
    dm::Session session(emulator_->url());
    const dm::Site site = session.FindSite(site_name);
    const dm::Scan scan = session.FindScan(site, scan_name);
    const std::vector<dm::Volume> volumes = session.Volumes(
        scan, *dm::ParseTime("2024-06-01T12:00:00Z"), *dm::ParseTime("2024-06-01T12:05:00Z"));
    EXPECT_EQ(volumes.size(), 1u);
    std::optional<dm::SweepRecord> record;
    session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
      if (fetched.error)
        ADD_FAILURE() << fetched.error->what();
      record = std::move(fetched.value);
      return true;
    });
    if (!record)
      throw std::runtime_error("no record of " + site_name + " " + scan_name);
    return *record;
  }

  static kd_test::Emulator* emulator_;
};
kd_test::Emulator* RadarParametersRoad::emulator_ = nullptr;

struct Calibrations {
  double radar_constant_h, noise_h, radar_constant_v, noise_v, burst_power;  // dB, dBm
};

struct Programme {
  const char* site;
  const char* scan;
  double nyquist;  // m/s, to the table's 0.01
  bool derived;
  double unambiguous_range;             // km, to the table's 0.1
  std::optional<std::uint32_t> pulses;  // the sweep's
  PulseSequenceType sequence;
  std::vector<double> prf;  // Hz, highest first
  double pulse_width;       // s
  double frequency;         // Hz
  Polarisation transmit, receive;
  Calibrations calibrations;
};

const Calibrations kHarrowfield{71.2, -112.4, 71.6, -112.1, 84.0};
const Calibrations kKestrelPoint{70.4, -111.8, 70.9, -111.5, 83.0};

class Programmes : public RadarParametersRoad, public testing::WithParamInterface<Programme> {};

TEST_P(Programmes, CarryTheWorldsParameters) {
  const Programme& p = GetParam();
  const dm::SweepRecord record = FirstRecord(p.site, p.scan);
  const RadarParameters& read = record.parameters();
  ASSERT_TRUE(read.nyquist_velocity);
  EXPECT_NEAR(*read.nyquist_velocity, p.nyquist, 0.005);
  EXPECT_EQ(read.nyquist_velocity_derived, p.derived);
  ASSERT_TRUE(read.unambiguous_range);
  EXPECT_NEAR(*read.unambiguous_range / 1000, p.unambiguous_range, 0.05);
  EXPECT_EQ(read.pulse_count, p.pulses);
  EXPECT_EQ(read.pulse_sequence, p.sequence);
  ASSERT_EQ(read.prf.size(), p.prf.size());
  ASSERT_EQ(read.prt.size(), p.prf.size());
  for (std::size_t i = 0; i < p.prf.size(); ++i) {
    EXPECT_NEAR(read.prf[i], p.prf[i], 1e-9 * p.prf[i]);
    EXPECT_NEAR(read.prt[i], 1 / p.prf[i], 1e-12);
  }
  if (p.prf.size() == 2) {
    ASSERT_TRUE(read.prt_ratio);
    EXPECT_NEAR(*read.prt_ratio, p.prf[1] / p.prf[0], 1e-12);
  } else {
    EXPECT_FALSE(read.prt_ratio);
  }
  EXPECT_EQ(read.pulse_width, p.pulse_width);
  EXPECT_EQ(read.frequency, p.frequency);
  EXPECT_EQ(read.wavelength, kSpeedOfLight / p.frequency);
  EXPECT_EQ(read.transmit_polarisation, p.transmit);
  EXPECT_EQ(read.receive_polarisation, p.receive);
  const Calibrations& c = p.calibrations;
  EXPECT_EQ(read.h.radar_constant, c.radar_constant_h);
  EXPECT_EQ(read.v.radar_constant, c.radar_constant_v);
  EXPECT_EQ(read.h.calibration_noise, c.noise_h);
  EXPECT_EQ(read.v.calibration_noise, c.noise_v);
  ASSERT_TRUE(read.h.current_noise && read.v.current_noise);
  EXPECT_NEAR(*read.h.current_noise, c.noise_h, 0.3);
  EXPECT_NEAR(*read.v.current_noise, c.noise_v, 0.3);
  EXPECT_EQ(read.h.calibration_burst_power, c.burst_power);
  EXPECT_EQ(read.v.calibration_burst_power, c.burst_power);
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, Programmes,
    testing::Values(Programme{"Harrowfield",
                              "PPI_0.5",
                              44.41,
                              true,
                              269.8,
                              42,
                              PulseSequenceType::kStaggered,
                              {1 / 1.8e-3, 1 / 2.1e-3},
                              0.8e-6,
                              5.625e9,
                              Polarisation::kSimultaneous,
                              Polarisation::kSimultaneous,
                              kHarrowfield},
                    Programme{"Harrowfield",
                              "PPI_1.5",
                              53.30,
                              false,
                              149.9,
                              std::nullopt,
                              PulseSequenceType::kPrf,
                              {1000, 800},
                              0.5e-6,
                              5.625e9,
                              Polarisation::kSimultaneous,
                              Polarisation::kSimultaneous,
                              kHarrowfield},
                    Programme{"Harrowfield",
                              "PPI_4.0",
                              63.96,
                              false,
                              124.9,
                              90,
                              PulseSequenceType::kPrf,
                              {1200, 960},
                              0.5e-6,
                              5.625e9,
                              Polarisation::kSimultaneous,
                              Polarisation::kSimultaneous,
                              kHarrowfield},
                    Programme{"Harrowfield",
                              "RHI_225",
                              42.64,
                              true,
                              46.8,
                              800,
                              PulseSequenceType::kPrt,
                              {1 / 312.5e-6},
                              0.3e-6,
                              5.625e9,
                              Polarisation::kSimultaneous,
                              Polarisation::kSimultaneous,
                              kHarrowfield},
                    // Transmits H; receives H with one definition and V with another: both at once.
                    Programme{"Kestrel Point",
                              "PPI_0.5",
                              47.13,
                              false,
                              254.9,
                              45,
                              PulseSequenceType::kPrf,
                              {588, 504},
                              1.0e-6,
                              5.61e9,
                              Polarisation::kHorizontal,
                              Polarisation::kSimultaneous,
                              kKestrelPoint},
                    Programme{"Kestrel Point",
                              "PPI_1.5",
                              48.10,
                              false,
                              166.6,
                              67,
                              PulseSequenceType::kPrf,
                              {900, 720},
                              0.5e-6,
                              5.61e9,
                              Polarisation::kHorizontal,
                              Polarisation::kSimultaneous,
                              kKestrelPoint}),
    [](const testing::TestParamInfo<Programme>& info) {
      std::string name = std::string(info.param.site) + "_" + info.param.scan;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      return name;
    });

TEST_F(RadarParametersRoad, RaysAlternatingBetweenPrfsCarryTheirOwn) {
  const dm::SweepRecord record = FirstRecord("Harrowfield", "PPI_1.5");
  ASSERT_TRUE(record.ParametersVaryByRay());
  for (std::size_t ray = 0; ray < record.rays(); ++ray) {
    const RadarParameters& own = record.ParametersOfRay(ray);
    const bool high = ray % 2 == 0;
    ASSERT_EQ(own.prf, std::vector<double>{high ? 1000.0 : 800.0}) << ray;
    EXPECT_EQ(own.pulse_count, high ? 83u : 66u) << ray;
    ASSERT_TRUE(own.unambiguous_range);
    EXPECT_NEAR(*own.unambiguous_range / 1000, high ? 149.9 : 187.4, 0.05) << ray;
    // The rest is the sweep's, the sent dual-PRF Nyquist velocity included.
    EXPECT_EQ(own.nyquist_velocity, record.parameters().nyquist_velocity);
    EXPECT_FALSE(own.nyquist_velocity_derived);
    EXPECT_EQ(own.frequency, record.parameters().frequency);
    EXPECT_EQ(own.h, record.parameters().h);
    EXPECT_EQ(own.v, record.parameters().v);
  }
}

TEST_F(RadarParametersRoad, RaysRepeatingTheSweepsAddNothing) {
  const dm::SweepRecord record = FirstRecord("Kestrel Point", "PPI_0.5");
  EXPECT_FALSE(record.ParametersVaryByRay());
  EXPECT_EQ(record.ParametersOfRay(record.rays() - 1), record.parameters());
}

TEST_F(RadarParametersRoad, ASiteThatSendsNoneHasNone) {
  for (const char* scan : {"PPI_0.5", "PPI_1.5"}) {
    const dm::SweepRecord record = FirstRecord("Marsh End", scan);
    EXPECT_EQ(record.parameters(), RadarParameters{}) << scan;
    EXPECT_FALSE(record.ParametersVaryByRay()) << scan;
  }
}

TEST_F(RadarParametersRoad, TheSiteInformationFillsOnlyGaps) {
  kd_test::TempDir dir;
  const std::string path = dir.path() / "sites.json";
  kd_test::ChildProcess writer({KD_DM_EMULATOR, "--write-site-info", path});
  ASSERT_EQ(writer.Wait().status, 0);
  const dm::SiteInformationFile file = dm::SiteInformationFile::Read(path);

  // Harrowfield's file holds an older calibration's constants: the DM's stay.
  const dm::SweepRecord harrowfield = FirstRecord("Harrowfield", "PPI_0.5");
  const dm::SiteInformation* entry = file.Find(harrowfield.site());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(dm::WithSiteInformation(harrowfield.parameters(), *entry), harrowfield.parameters());

  // Marsh End's DM sends nothing: the file's frequency and constants are all there is, and
  // without a pulse repetition there is no Nyquist velocity to derive.
  const dm::SweepRecord marsh_end = FirstRecord("Marsh End", "PPI_0.5");
  entry = file.Find(marsh_end.site());
  ASSERT_NE(entry, nullptr);
  RadarParameters expected;
  expected.frequency = 5.64e9;
  expected.wavelength = kSpeedOfLight / 5.64e9;
  expected.h.radar_constant = 70.8;
  expected.v.radar_constant = 71.1;
  EXPECT_EQ(dm::WithSiteInformation(marsh_end.parameters(), *entry), expected);
}

}  // namespace
