// SPDX-License-Identifier: Apache-2.0
#include "weather.h"

#include "draws.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tolmera::kd::dm_emulator {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kMetresPerKm = 1000.0;
constexpr double kKmPerHourPerMs = 3.6;

// The weather. Echoes are carried over a square this wide (km) and re-enter on the far side,
// so that a day of wind does not blow the weather out of range.
constexpr double kDomain = 700.0;
constexpr double kWindMinMs = 8.0;
constexpr double kWindMaxMs = 16.0;
// The first echo holds a rotating cell and passes within this range (km) of its radar at the
// hour kCellPassesAtHour.
constexpr double kCellNearestKm = 40.0;
constexpr double kCellFarthestKm = 110.0;
constexpr double kCellPassesAtHour = 12.5;
constexpr double kCellEchoRadiusKm = 28.0;
constexpr double kCellEchoPeakDbz = 52.0;
constexpr double kVortexRadiusKm = 8.0;  // solid rotation inside, falling off as 1/r outside
constexpr double kVortexSpeedMs = 24.0;  // at the vortex radius
// No spin is computed this close (km) to the cell's centre.
constexpr double kVortexCentreKm = 1e-6;
constexpr double kEchoMinRadiusKm = 15.0;
constexpr double kEchoMaxRadiusKm = 45.0;
constexpr double kEchoMinPeakDbz = 25.0;
constexpr double kEchoMaxPeakDbz = 45.0;
// Where no echo is; an echo adds nothing beyond this many of its radii.
constexpr double kClearAirDbz = 5.0;
constexpr double kEchoReachInRadii = 3.0;

// The signal-to-noise ratio (dB): reflectivity plus the radar's sensitivity, less the loss
// with range (from 100 m on) and a loss for every km the beam runs above the echo tops.
constexpr double kSensitivityDb = 30.0;
constexpr double kRangeLossDbPerDecade = 20.0;
constexpr double kNearestRangeKm = 0.1;
constexpr double kEchoTopKm = 8.0;
constexpr double kLossAboveTopsDbPerKm = 4.0;
// The beam's height is figured over an earth of 4/3 its radius, the usual allowance for
// refraction.
constexpr double kEffectiveEarthRadiusKm = 8494.0;
// Noise: the sum of three uniform draws, centred and scaled to within 3 dB; it disturbs the
// velocity too.
constexpr double kNoiseScaleDb = 2.0;
constexpr double kVelocityNoiseMsPerDb = 0.4;
static_assert(kWindMaxMs + kVortexSpeedMs + kVelocityNoiseMsPerDb * 1.5 * kNoiseScaleDb <=
                  kFastestRadialVelocity,
              "the weather outruns the radars' Nyquist velocities");
// Below this signal-to-noise ratio (dB) no velocity can be estimated.
constexpr double kVelocityThreshold = 3.0;

// The samples' encodings, which the client library's conversions invert: V = 32768 + 100 v
// (m/s), DSME = 1 + 65534 d / 360 (degrees), SNR = 32768 + 200 (dB + 24), and V = 0 where
// there is no velocity.
constexpr double kSampleOffset = 32768.0;
constexpr double kVelocityStepsPerMs = 100.0;
constexpr double kSnrStepsPerDb = 200.0;
constexpr double kSnrOffsetDb = 24.0;
constexpr double kDirectionSteps = 65534.0;
constexpr std::uint16_t kNoVelocity = 0;

double Wrap(double km) {
  const double half = kDomain / 2;
  double wrapped = std::fmod(km + half, kDomain);
  if (wrapped < 0)
    wrapped += kDomain;
  return wrapped - half;
}

// What depends on the range alone.
struct RangeTerms {
  double ground_km;  // the distance along the ground
  double range_loss_db;
  double above_tops_db;  // the loss where the beam runs above the echo tops
};

std::vector<RangeTerms> RangeTermsOf(const Scan& scan, double cos_elevation, double sin_elevation) {
  std::vector<RangeTerms> terms(static_cast<std::size_t>(scan.bins));
  for (std::size_t bin = 0; bin < terms.size(); ++bin) {
    const double km =
        (scan.range_start + scan.range_step * static_cast<double>(bin)) / kMetresPerKm;
    const double height = km * sin_elevation + km * km / (2.0 * kEffectiveEarthRadiusKm);
    terms[bin] = {km * cos_elevation,
                  kRangeLossDbPerDecade * std::log10(std::max(km, kNearestRangeKm)),
                  std::max(0.0, height - kEchoTopKm) * kLossAboveTopsDbPerKm};
  }
  return terms;
}

// What depends on a ray's elevation alone.
struct Elevated {
  double cos_elevation;
  std::vector<RangeTerms> range_terms;
};

Elevated ElevatedOf(const Scan& scan, double elevation) {
  const double cos_elevation = std::cos(elevation * kDegree);
  return {cos_elevation, RangeTermsOf(scan, cos_elevation, std::sin(elevation * kDegree))};
}

// Reflectivity (dBZ) at `x`, `y` km east and north of the radar: the strongest echo there.
double ReflectivityAt(const Weather& weather, double x, double y) {
  double dbz = kClearAirDbz;
  for (const auto& echo : weather.echoes) {
    const double dx = x - echo.x;
    const double dy = y - echo.y;
    const double d2 = dx * dx + dy * dy;
    const double reach = kEchoReachInRadii * echo.radius;
    if (d2 < reach * reach)
      dbz = std::max(dbz, echo.peak_dbz * std::exp(-d2 / (2.0 * echo.radius * echo.radius)));
  }
  return dbz;
}

struct Wind {
  double east, north;  // m/s, where the air moves to
};

// The uniform wind with the rotating cell's spin (counter-clockwise) added.
Wind WindAt(const Weather& weather, double x, double y) {
  Wind wind{weather.wind_east, weather.wind_north};
  const double vx = x - weather.echoes[0].x;
  const double vy = y - weather.echoes[0].y;
  const double vd = std::sqrt(vx * vx + vy * vy);
  if (vd > kVortexCentreKm) {
    const double rc = weather.vortex_radius;
    const double spin_per_km = weather.vortex_speed * (vd < rc ? vd / rc : rc / vd) / vd;
    wind.east += -vy * spin_per_km;
    wind.north += vx * spin_per_km;
  }
  return wind;
}

// The noise (dB) of one sample, the same for the same key and sample.
double NoiseAt(std::uint64_t noise_key, std::size_t sample) {
  const std::uint64_t bits = Mix(noise_key, sample);
  return (Unit(bits) + Unit(SplitMix(bits)) + Unit(SplitMix(bits + 1)) - 1.5) * kNoiseScaleDb;
}

std::uint16_t Clamp16(double value, double low) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(value, low, 65535.0)));
}

std::uint16_t SnrSample(double snr_db) {
  return Clamp16(kSampleOffset + kSnrStepsPerDb * (snr_db + kSnrOffsetDb), 0.0);
}

// The direction the wind blows to, clockwise from north.
static_assert(kDsmeDirection == WindDirection::kTowards, "DirectionSample gives where it blows to");
std::uint16_t DirectionSample(const Wind& wind) {
  double direction = std::atan2(wind.east, wind.north) / kDegree;
  if (direction < 0)
    direction += 360.0;
  return Clamp16(1.0 + direction / 360.0 * kDirectionSteps, 1.0);
}

std::uint16_t VelocitySample(double radial_ms) {
  return Clamp16(kSampleOffset + kVelocityStepsPerMs * radial_ms, 1.0);
}

}  // namespace

Weather WeatherAt(std::uint64_t seed, std::size_t site, std::int64_t time) {
  Draws draws(seed, 0x5173 + site);
  Weather weather;
  const double speed = draws.Uniform(kWindMinMs, kWindMaxMs);
  const double heading = draws.Uniform(0.0, 360.0) * kDegree;
  weather.wind_east = speed * std::sin(heading);
  weather.wind_north = speed * std::cos(heading);
  const double hours = static_cast<double>(time - kDayStart) / (3600.0 * kSecond);
  const double drift_x = weather.wind_east * kKmPerHourPerMs * hours;
  const double drift_y = weather.wind_north * kKmPerHourPerMs * hours;
  for (std::size_t i = 0; i < weather.echoes.size(); ++i) {
    auto& echo = weather.echoes[i];
    double x0 = 0;
    double y0 = 0;
    if (i == 0) {
      const double bearing = draws.Uniform(0.0, 360.0) * kDegree;
      const double distance = draws.Uniform(kCellNearestKm, kCellFarthestKm);
      x0 = distance * std::sin(bearing) - weather.wind_east * kKmPerHourPerMs * kCellPassesAtHour;
      y0 = distance * std::cos(bearing) - weather.wind_north * kKmPerHourPerMs * kCellPassesAtHour;
      echo.radius = kCellEchoRadiusKm;
      echo.peak_dbz = kCellEchoPeakDbz;
    } else {
      x0 = draws.Uniform(-kDomain / 2, kDomain / 2);
      y0 = draws.Uniform(-kDomain / 2, kDomain / 2);
      echo.radius = draws.Uniform(kEchoMinRadiusKm, kEchoMaxRadiusKm);
      echo.peak_dbz = draws.Uniform(kEchoMinPeakDbz, kEchoMaxPeakDbz);
    }
    echo.x = Wrap(x0 + drift_x);
    echo.y = Wrap(y0 + drift_y);
  }
  weather.vortex_radius = kVortexRadiusKm;
  weather.vortex_speed = kVortexSpeedMs;
  return weather;
}

SweepSamples ObserveSweep(const Weather& weather, const Scan& scan, std::vector<Ray> rays,
                          std::uint64_t noise_key) {
  const auto bins = static_cast<std::size_t>(scan.bins);
  // A PPI's rays share their elevation; each ray of an RHI has its own.
  std::optional<Elevated> shared;
  if (scan.kind == SweepKind::kPpi)
    shared = ElevatedOf(scan, scan.elevation);

  SweepSamples samples;
  samples.rays = std::move(rays);
  samples.v.resize(samples.rays.size() * bins);
  samples.dsme.resize(samples.rays.size() * bins);
  samples.snr.resize(samples.rays.size() * bins);
  for (std::size_t ray = 0; ray < samples.rays.size(); ++ray) {
    const Ray& r = samples.rays[ray];
    std::optional<Elevated> own;
    if (!shared)
      own = ElevatedOf(scan, (r.elevation_start + r.elevation_stop) / 2);
    const Elevated& elevated = shared ? *shared : *own;
    const double cos_elevation = elevated.cos_elevation;
    const double azimuth =
        (scan.kind == SweepKind::kPpi ? r.azimuth_start + scan.ray_width / 2 : scan.azimuth) *
        kDegree;
    const double east = std::sin(azimuth);
    const double north = std::cos(azimuth);
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const std::size_t i = ray * bins + bin;
      const RangeTerms& terms = elevated.range_terms[bin];
      const double x = terms.ground_km * east;
      const double y = terms.ground_km * north;
      const double noise = NoiseAt(noise_key, i);
      const double snr_db = ReflectivityAt(weather, x, y) - terms.above_tops_db + kSensitivityDb -
                            terms.range_loss_db + noise;
      const Wind wind = WindAt(weather, x, y);
      samples.snr[i] = SnrSample(snr_db);
      samples.dsme[i] = DirectionSample(wind);
      samples.v[i] = snr_db < kVelocityThreshold
                         ? kNoVelocity
                         : VelocitySample((wind.east * east + wind.north * north) * cos_elevation +
                                          kVelocityNoiseMsPerDb * noise);
    }
  }
  return samples;
}

}  // namespace tolmera::kd::dm_emulator
