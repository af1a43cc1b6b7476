// SPDX-License-Identifier: Apache-2.0
#include "world.h"

#include "time_text.h"

#include <acqmsg/comp_sweep.pb.h>

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>

namespace tolmera::kd::dm_emulator {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr std::int64_t kSecond = 1'000'000'000;
// 2024-06-01T00:00:00Z: the one day the world covers.
constexpr std::int64_t kDayStart = 1717200000 * kSecond;
constexpr int kSlotsPerDay = 288;
constexpr std::int64_t kSlotLength = 300 * kSecond;
// A sweep takes 30 s: a PPI's antenna turns at 12 degrees per second, an RHI's climbs or
// descends at one.
constexpr std::int64_t kSweepDuration = 30 * kSecond;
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

struct SiteTemplate {
  const char* name;
  double longitude;
  double latitude;
  double altitude;
};
constexpr std::array<SiteTemplate, 3> kSites = {{
    {"Harrowfield", 24.87, 60.90, 139.0},
    {"Kestrel Point", 21.64, 63.10, 52.0},
    {"Marsh End", 27.38, 62.30, 198.0},
}};

struct ScanTemplate {
  const char* name;
  double elevation;
  int bins;
  double range_step;
};
constexpr std::array<ScanTemplate, 3> kScans = {{
    {"PPI_0.5", 0.5, 1000, 250.0},
    {"PPI_1.5", 1.5, 800, 200.0},
    {"PPI_4.0", 4.0, 500, 200.0},
}};
constexpr int kRaysPerSweep = 360;

// Every site runs the first two scans, the first site also the steep one: seven PPI
// programmes.
bool SiteRuns(std::size_t site, std::size_t scan) {
  return scan < 2 || site == 0;
}

// The RHI programmes, run after the PPIs of their site within each slot. The antenna climbs
// from `lowest` in even slots and comes down to it in odd ones.
struct RhiTemplate {
  const char* name;
  std::size_t site;
  double azimuth;
  double lowest;  // degrees
  int rays;
  double ray_width;  // degrees of elevation
  int bins;
  double range_step;
};
constexpr std::array<RhiTemplate, 1> kRhiScans = {{
    {"RHI_225", 0, 225.0, 0.0, 120, 0.25, 600, 150.0},
}};
// Eight programmes, 2304 volumes in all. Clients read the whole volume list for every fetch,
// so it stays this small.

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
  return SplitMix(a ^ SplitMix(b));
}

// Uniform in [0, 1).
double Unit(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// A draw of a stream of random numbers keyed by the seed and a label.
class Draws {
 public:
  Draws(std::uint64_t seed, std::uint64_t label) : state_(Mix(seed, label)) {}
  double Uniform(double low, double high) {
    state_ = SplitMix(state_);
    return low + (high - low) * Unit(state_);
  }
  std::uint64_t Bits() { return state_ = SplitMix(state_); }

 private:
  std::uint64_t state_;
};

// A random-looking version 4 UUID text.
std::string MakeUuid(Draws& draws) {
  const std::uint64_t high = (draws.Bits() & ~0xF000ull) | 0x4000ull;
  const std::uint64_t low = (draws.Bits() & ~(3ull << 62)) | (2ull << 62);
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

double Wrap(double km) {
  const double half = kDomain / 2;
  double wrapped = std::fmod(km + half, kDomain);
  if (wrapped < 0)
    wrapped += kDomain;
  return wrapped - half;
}

// Weather around one site at one time, in km east and north of the radar.
struct Weather {
  struct Echo {
    double x, y, radius, peak_dbz;
  };
  double wind_east, wind_north;  // m/s, where the air moves to
  std::array<Echo, 5> echoes;
  // A rotating cell (counter-clockwise) inside the first echo.
  double vortex_radius, vortex_speed;
};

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

bool GoesDown(const Volume& volume) {
  return volume.slot % 2 == 1;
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

Ray RayOf(const Scan& scan, const Volume& volume, std::size_t ray) {
  const auto rays = static_cast<std::int64_t>(scan.rays);
  Ray r{};
  r.started = volume.started + kSweepDuration * static_cast<std::int64_t>(ray) / rays;
  r.finished = volume.started + kSweepDuration * static_cast<std::int64_t>(ray + 1) / rays;
  if (scan.kind == SweepKind::kPpi) {
    r.azimuth_start =
        std::fmod(volume.first_azimuth + scan.ray_width * static_cast<double>(ray), 360.0);
    r.azimuth_stop = std::fmod(r.azimuth_start + scan.ray_width, 360.0);
    r.elevation_start = r.elevation_stop = scan.elevation;
  } else {
    // The steps of ray width above the lowest elevation where the ray starts and stops.
    const auto step = static_cast<double>(ray);
    const auto top = static_cast<double>(scan.rays);
    const double from = GoesDown(volume) ? top - step : step;
    const double to = GoesDown(volume) ? top - step - 1 : step + 1;
    r.azimuth_start = r.azimuth_stop = scan.azimuth;
    r.elevation_start = scan.elevation + scan.ray_width * from;
    r.elevation_stop = scan.elevation + scan.ray_width * to;
  }
  return r;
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
std::uint16_t DirectionSample(const Wind& wind) {
  double direction = std::atan2(wind.east, wind.north) / kDegree;
  if (direction < 0)
    direction += 360.0;
  return Clamp16(1.0 + direction / 360.0 * kDirectionSteps, 1.0);
}

std::uint16_t VelocitySample(double radial_ms) {
  return Clamp16(kSampleOffset + kVelocityStepsPerMs * radial_ms, 1.0);
}

void SetTime(std::int64_t nanoseconds, tkd::pb::input::Time* time) {
  std::int64_t seconds = nanoseconds / kSecond;
  std::int64_t rest = nanoseconds % kSecond;
  if (rest < 0) {
    rest += kSecond;
    --seconds;
  }
  time->set_esec(seconds);
  time->set_usec(static_cast<std::uint64_t>(rest / 1000));
}

// Appends a volume of each scan from `first` on for every slot of the day. Within a slot the
// sites start a few seconds apart and run their scans one after the other.
void AddVolumes(const std::vector<Scan>& scans, std::size_t first, Draws& ids,
                std::vector<Volume>& volumes) {
  for (int slot = 0; slot < kSlotsPerDay; ++slot) {
    for (std::size_t scan = first; scan < scans.size(); ++scan) {
      const Scan& s = scans[scan];
      const std::size_t scan_of_site = static_cast<std::size_t>(
          std::count_if(scans.begin(), scans.begin() + static_cast<std::ptrdiff_t>(scan),
                        [&](const Scan& o) { return o.site == s.site; }));
      const std::int64_t started = kDayStart + slot * kSlotLength +
                                   static_cast<std::int64_t>(s.site) * 7 * kSecond +
                                   static_cast<std::int64_t>(scan_of_site) * 40 * kSecond +
                                   static_cast<std::int64_t>(ids.Bits() % 1000) * 1'000'000;
      const double first_azimuth =
          s.kind == SweepKind::kRhi
              ? s.azimuth
              : static_cast<double>((static_cast<std::size_t>(slot) * 37 + scan * 11) % 360);
      Volume volume{MakeUuid(ids), MakeUuid(ids), scan, slot, started, started + kSweepDuration,
                    first_azimuth};
      volumes.push_back(std::move(volume));
    }
  }
}

std::string Lz4Block(const std::vector<std::uint16_t>& samples) {
  std::string raw(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    raw[2 * i] = static_cast<char>(samples[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(samples[i] >> 8);
  }
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))),
                    '\0');
  const int written = LZ4_compress_default(raw.data(), block.data(), static_cast<int>(raw.size()),
                                           static_cast<int>(block.size()));
  block.resize(static_cast<std::size_t>(written));
  return block;
}

}  // namespace

const char* MomentName(Moment moment) {
  switch (moment) {
    case Moment::kV:
      return "V";
    case Moment::kDsme:
      return "DSME";
    case Moment::kSnr:
      return "SNR";
  }
  return "";
}

std::optional<Moment> MomentFromName(std::string_view name) {
  for (const Moment moment : {Moment::kV, Moment::kDsme, Moment::kSnr}) {
    if (name == MomentName(moment))
      return moment;
  }
  return std::nullopt;
}

World::World(std::uint64_t seed) : seed_(seed) {
  Draws ids(seed, 0x1D5);
  for (const auto& t : kSites) {
    sites_.push_back(Site{MakeUuid(ids), t.name, "KD-C250", "WEATHER_RADAR", t.longitude,
                          t.latitude, t.altitude});
  }
  for (std::size_t site = 0; site < sites_.size(); ++site) {
    for (std::size_t scan = 0; scan < kScans.size(); ++scan) {
      if (!SiteRuns(site, scan))
        continue;
      const auto& t = kScans[scan];
      scans_.push_back(Scan{MakeUuid(ids), t.name, site, t.elevation, kRaysPerSweep, t.bins,
                            t.range_step / 2, t.range_step, SweepKind::kPpi, 0.0,
                            360.0 / kRaysPerSweep});
    }
  }
  AddVolumes(scans_, 0, ids, volumes_);
  // The RHI programmes came later: their ids are drawn after every id of the PPI programmes,
  // so that those stay as they were.
  const std::size_t first_rhi = scans_.size();
  for (const auto& t : kRhiScans) {
    scans_.push_back(Scan{MakeUuid(ids), t.name, t.site, t.lowest, t.rays, t.bins, t.range_step / 2,
                          t.range_step, SweepKind::kRhi, t.azimuth, t.ray_width});
  }
  AddVolumes(scans_, first_rhi, ids, volumes_);
  std::stable_sort(volumes_.begin(), volumes_.end(),
                   [](const Volume& a, const Volume& b) { return a.started < b.started; });
  for (std::size_t i = 0; i < volumes_.size(); ++i)
    volume_index_.emplace(volumes_[i].uuid, i);
}

const Volume* World::FindVolume(std::string_view uuid) const {
  const auto found = volume_index_.find(std::string(uuid));
  return found == volume_index_.end() ? nullptr : &volumes_[found->second];
}

SweepSamples World::Samples(const Volume& volume) const {
  const Scan& scan = scans_[volume.scan];
  const Weather weather = WeatherAt(seed_, scan.site, volume.started);
  const auto rays = static_cast<std::size_t>(scan.rays);
  const auto bins = static_cast<std::size_t>(scan.bins);
  // A PPI's rays share their elevation; each ray of an RHI has its own.
  std::optional<Elevated> shared;
  if (scan.kind == SweepKind::kPpi)
    shared = ElevatedOf(scan, scan.elevation);
  const std::uint64_t noise_key = Mix(seed_, std::hash<std::string>{}(volume.uuid));

  SweepSamples samples;
  samples.rays.resize(rays);
  samples.v.resize(rays * bins);
  samples.dsme.resize(rays * bins);
  samples.snr.resize(rays * bins);
  for (std::size_t ray = 0; ray < rays; ++ray) {
    const Ray& r = samples.rays[ray] = RayOf(scan, volume, ray);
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

nlohmann::json World::SourcesDocument() const {
  nlohmann::json sources = nlohmann::json::array();
  for (const Site& site : sites_) {
    sources.push_back(
        {{"id", site.id},
         {"name", site.name},
         {"model", site.model},
         {"type", site.type},
         {"location",
          {{"type", "Point"}, {"coordinates", {site.longitude, site.latitude, site.altitude}}}}});
  }
  return {{"sources", std::move(sources)}};
}

nlohmann::json World::ConfigurationsDocument() const {
  nlohmann::json configurations = nlohmann::json::array();
  for (const Scan& scan : scans_) {
    const bool ppi = scan.kind == SweepKind::kPpi;
    // The step scale is the angle that changes from ray to ray.
    const nlohmann::json sweep = {{"type", ppi ? "PPI" : "RHI"},
                                  {"angle", ppi ? scan.elevation : scan.azimuth},
                                  {"stepScaleStart", ppi ? 0.0 : scan.elevation},
                                  {"stepScaleStep", scan.ray_width},
                                  {"stepScaleCount", scan.rays},
                                  {"moments", {"V", "DSME", "SNR"}},
                                  {"rayConfigurations",
                                   {{{"stepScaleStart", scan.range_start},
                                     {"stepScaleStep", scan.range_step},
                                     {"stepScaleCount", scan.bins}}}}};
    configurations.push_back({{"uuid", scan.uuid},
                              {"name", scan.name},
                              {"sourceId", sites_[scan.site].id},
                              {"sweepConfigurations", {{"0", {{"0", sweep}}}}}});
  }
  return configurations;
}

nlohmann::json World::VolumesDocument() const {
  nlohmann::json volumes = nlohmann::json::array();
  for (const Volume& volume : volumes_) {
    const Scan& scan = scans_[volume.scan];
    volumes.push_back({{"uuid", volume.uuid},
                       {"volumeConfigurationId", scan.uuid},
                       {"acquisitionStarted", FormatZulu(volume.started)},
                       {"acquisitionFinished", FormatZulu(volume.finished)},
                       {"sweeps", {{"0", {{"0", volume.sweep_id}}}}}});
  }
  return volumes;
}

std::string EncodeMoment(const Scan& scan, const Volume& volume, const SweepSamples& samples,
                         Moment moment) {
  using tkd::pb::input::DataBuffer;
  using tkd::pb::input::DataDescriptor;
  tkd::pb::input::Sweep sweep;
  sweep.set_index(0);
  SetTime(volume.started, sweep.mutable_start_time());
  SetTime(volume.finished, sweep.mutable_end_time());
  const bool ppi = scan.kind == SweepKind::kPpi;
  auto* config = sweep.mutable_sweep_config();
  // The sector runs over the angle that changes from ray to ray, in the order of the rays.
  config->set_type(ppi ? tkd::pb::input::SweepConfig::PPI : tkd::pb::input::SweepConfig::RHI);
  config->set_fixed_angle(ppi ? scan.elevation : scan.azimuth);
  if (ppi) {
    config->mutable_sector()->set_start(volume.first_azimuth);
    config->mutable_sector()->set_step(scan.ray_width);
  } else {
    config->mutable_sector()->set_start(samples.rays.front().elevation_start);
    config->mutable_sector()->set_step(samples.rays.front().elevation_stop -
                                       samples.rays.front().elevation_start);
  }
  config->mutable_sector()->set_count(scan.rays);

  auto* descriptor =
      sweep.add_sweep_moment()->mutable_moment_descriptor()->mutable_data_descriptor();
  descriptor->set_label(MomentName(moment));
  const std::vector<std::uint16_t>* values = nullptr;
  switch (moment) {
    case Moment::kV:
      descriptor->set_data_type(DataDescriptor::RADIAL_VELOCITY);
      descriptor->set_data_unit(DataDescriptor::METERS_PER_SECOND);
      values = &samples.v;
      break;
    case Moment::kDsme:
      descriptor->set_data_type(DataDescriptor::CUSTOM_TYPE);
      descriptor->set_custom_data_type("DSME");
      descriptor->set_data_unit(DataDescriptor::DEGREES);
      values = &samples.dsme;
      break;
    case Moment::kSnr:
      descriptor->set_data_type(DataDescriptor::SIGNAL_TO_NOISE_RATIO);
      descriptor->set_data_unit(DataDescriptor::DB);
      values = &samples.snr;
      break;
  }
  auto* buffer = sweep.mutable_sweep_moment(0)->mutable_data();
  buffer->set_endian(DataBuffer::LITTLE);
  buffer->set_type(DataBuffer::UINT16);
  buffer->set_compression(DataBuffer::LZ4);
  buffer->set_uncompressed_size(static_cast<int>(values->size() * 2));
  buffer->set_data(Lz4Block(*values));

  sweep.set_sweep_ray_count(static_cast<int>(samples.rays.size()));
  const double half_width = 180.0 / scan.rays;
  for (std::size_t k = 0; k < samples.rays.size(); ++k) {
    const Ray& r = samples.rays[k];
    auto* ray = sweep.add_ray();
    SetTime(r.started, ray->mutable_start_time());
    SetTime(r.finished, ray->mutable_end_time());
    ray->set_index(static_cast<int>(k));
    ray->mutable_az_range()->set_start(r.azimuth_start);
    ray->mutable_az_range()->set_between(ppi ? std::fmod(r.azimuth_start + half_width, 360.0)
                                             : scan.azimuth);
    ray->mutable_az_range()->set_stop(r.azimuth_stop);
    ray->mutable_el_range()->set_start(r.elevation_start);
    ray->mutable_el_range()->set_between((r.elevation_start + r.elevation_stop) / 2);
    ray->mutable_el_range()->set_stop(r.elevation_stop);
  }
  return sweep.SerializeAsString();
}

}  // namespace tolmera::kd::dm_emulator
