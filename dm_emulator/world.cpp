// SPDX-License-Identifier: Apache-2.0
#include "world.h"

#include "documents.h"
#include "draws.h"
#include "radar.h"
#include "weather.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace tolmera::kd::dm_emulator {
namespace {

constexpr int kSlotsPerDay = 288;
constexpr std::int64_t kSlotLength = 300 * kSecond;
// A sweep takes 30 s: a PPI's antenna turns at 12 degrees per second, an RHI's climbs or
// descends at one.
constexpr std::int64_t kSweepDuration = 30 * kSecond;

// The radars, C band, dual-polarised. Harrowfield's transmits and receives both polarisations
// at once; Kestrel Point's transmits horizontally and receives both. Burst powers: 250 and
// 200 kW.
constexpr Radar kHarrowfieldRadar = {
    5.625e9, PolarisationMode::kSimultaneous, {71.2, -112.4, 84.0}, {71.6, -112.1, 84.0}};
constexpr Radar kKestrelPointRadar = {
    5.61e9, PolarisationMode::kHorizontalTransmit, {70.4, -111.8, 83.0}, {70.9, -111.5, 83.0}};

// What they transmit: every velocity scan unfolded to a Nyquist velocity above any wind of the
// weather (checked below), with an unambiguous range that covers the scan but for the RHI's
// single PRT. Each of the DM's ways of saying it occurs once: a Nyquist velocity left for the
// reader to derive, from staggered PRTs and from one PRT; rays that say their own PRF; rays
// that repeat the sweep's configuration. The members: scheme, repetition (Hz or s), stagger,
// pulse width, Nyquist sent, alternate by ray, rays repeat the sweep's.
constexpr Transmission kHarrowfieldLowest = {
    PulseScheme::kStaggeredPrt, {1.8e-3, 2.1e-3}, "6/7", 0.8e-6, false, false, false};
constexpr Transmission kHarrowfieldSecond = {
    PulseScheme::kDualPrf, {1000.0, 800.0}, nullptr, 0.5e-6, true, true, false};
constexpr Transmission kHarrowfieldSteep = {
    PulseScheme::kDualPrf, {1200.0, 960.0}, nullptr, 0.5e-6, true, false, false};
constexpr Transmission kHarrowfieldRhi = {
    PulseScheme::kSinglePrt, {312.5e-6, 0.0}, nullptr, 0.3e-6, false, false, false};
constexpr Transmission kKestrelPointLowest = {
    PulseScheme::kDualPrf, {588.0, 504.0}, nullptr, 1.0e-6, true, false, true};
constexpr Transmission kKestrelPointSecond = {
    PulseScheme::kDualPrf, {900.0, 720.0}, nullptr, 0.5e-6, true, false, false};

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

// A site whose radar is nullptr has a DM that sends no radar parameters.
struct SiteTemplate {
  const char* name;
  double longitude;
  double latitude;
  double altitude;
  const Radar* radar;
  std::array<const Transmission*, kScans.size()> transmissions;  // of the scans it runs
};
constexpr std::array<SiteTemplate, 3> kSites = {{
    {"Harrowfield",
     24.87,
     60.90,
     139.0,
     &kHarrowfieldRadar,
     {&kHarrowfieldLowest, &kHarrowfieldSecond, &kHarrowfieldSteep}},
    {"Kestrel Point",
     21.64,
     63.10,
     52.0,
     &kKestrelPointRadar,
     {&kKestrelPointLowest, &kKestrelPointSecond, nullptr}},
    {"Marsh End", 27.38, 62.30, 198.0, nullptr, {nullptr, nullptr, nullptr}},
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
  const Transmission* transmission;
};
constexpr std::array<RhiTemplate, 1> kRhiScans = {{
    {"RHI_225", 0, 225.0, 0.0, 120, 0.25, 600, 150.0, &kHarrowfieldRhi},
}};
// Eight programmes, 2304 volumes in all. Clients read the whole volume list for every fetch,
// so it stays this small.

constexpr bool Folds(const Radar* radar, const Transmission* transmission) {
  return transmission != nullptr &&
         (radar == nullptr || !(NyquistVelocity(*radar, *transmission) > kFastestRadialVelocity));
}

constexpr bool SomeProgrammeFolds() {
  for (const SiteTemplate& site : kSites) {
    for (const Transmission* transmission : site.transmissions) {
      if (Folds(site.radar, transmission))
        return true;
    }
  }
  // NOLINTNEXTLINE(readability-use-anyofallof): std::any_of is not constexpr before C++20
  for (const RhiTemplate& rhi : kRhiScans) {
    if (Folds(kSites[rhi.site].radar, rhi.transmission))
      return true;
  }
  return false;
}
static_assert(!SomeProgrammeFolds(), "a programme's Nyquist velocity is below the weather's winds");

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

bool GoesDown(const Volume& volume) {
  return volume.slot % 2 == 1;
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
                            360.0 / kRaysPerSweep, kSites[site].radar,
                            kSites[site].transmissions[scan]});
    }
  }
  AddVolumes(scans_, 0, ids, volumes_);
  // The RHI programmes came later: their ids are drawn after every id of the PPI programmes,
  // so that those stay as they were.
  const std::size_t first_rhi = scans_.size();
  for (const auto& t : kRhiScans) {
    scans_.push_back(Scan{MakeUuid(ids), t.name, t.site, t.lowest, t.rays, t.bins, t.range_step / 2,
                          t.range_step, SweepKind::kRhi, t.azimuth, t.ray_width,
                          kSites[t.site].radar, t.transmission});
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
  std::vector<Ray> rays(static_cast<std::size_t>(scan.rays));
  for (std::size_t ray = 0; ray < rays.size(); ++ray)
    rays[ray] = RayOf(scan, volume, ray);
  return ObserveSweep(WeatherAt(seed_, scan.site, volume.started), scan, std::move(rays),
                      Mix(seed_, std::hash<std::string>{}(volume.uuid)));
}

nlohmann::json World::SourcesDocument() const {
  nlohmann::json sources = nlohmann::json::array();
  for (const Site& site : sites_)
    sources.push_back(SourceJson(site));
  return {{"sources", std::move(sources)}};
}

nlohmann::json World::ConfigurationsDocument() const {
  nlohmann::json configurations = nlohmann::json::array();
  for (const Scan& scan : scans_)
    configurations.push_back(ConfigurationJson(scan, sites_[scan.site]));
  return configurations;
}

nlohmann::json World::VolumesDocument() const {
  nlohmann::json volumes = nlohmann::json::array();
  for (const Volume& volume : volumes_)
    volumes.push_back(VolumeJson(volume, scans_[volume.scan]));
  return volumes;
}

}  // namespace tolmera::kd::dm_emulator
