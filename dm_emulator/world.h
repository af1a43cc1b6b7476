// SPDX-License-Identifier: Apache-2.0
// A deterministic synthetic radar world: sites, their scan programmes, a volume every five
// minutes over one day, and weather-like moment data computed on demand from the seed
// (weather.h). documents.h writes its records as the DM lists them, encoding.h its moments as
// the DM serves them.
#ifndef KD_DM_EMULATOR_WORLD_H_
#define KD_DM_EMULATOR_WORLD_H_

#include "radar.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolmera::kd::dm_emulator {

// The world's times are nanoseconds since the epoch.
inline constexpr std::int64_t kSecond = 1'000'000'000;
// 2024-06-01T00:00:00Z: the one day the world covers.
inline constexpr std::int64_t kDayStart = 1717200000 * kSecond;

enum class Moment { kV, kDsme, kSnr };

// "V", "DSME" or "SNR".
const char* MomentName(Moment moment);
std::optional<Moment> MomentFromName(std::string_view name);

struct Site {
  std::string id;
  std::string name;
  std::string model;
  std::string type;
  double longitude;
  double latitude;
  double altitude;  // metres
};

// How the antenna moves during a sweep: round the horizon at a fixed elevation (PPI), or up or
// down at a fixed azimuth (RHI).
enum class SweepKind { kPpi, kRhi };

// A scan programme (a volume configuration of one sweep).
struct Scan {
  std::string uuid;
  std::string name;
  std::size_t site;  // index into World::sites()
  double elevation;  // degrees: a PPI's elevation, where an RHI's lowest ray starts
  int rays;
  int bins;
  double range_start;  // metres, centre of bin 0
  double range_step;   // metres
  SweepKind kind = SweepKind::kPpi;
  double azimuth = 0;    // degrees: an RHI's azimuth
  double ray_width = 0;  // degrees of azimuth (PPI) or elevation (RHI) each ray covers
  // The site's radar and what it transmits in this programme; both nullptr where the DM sends
  // no radar parameters.
  const Radar* radar = nullptr;
  const Transmission* transmission = nullptr;
};

struct Volume {
  std::string uuid;
  std::string sweep_id;
  std::size_t scan;       // index into World::scans()
  int slot;               // which five-minute slot of the day
  std::int64_t started;   // nanoseconds since the epoch
  std::int64_t finished;  // nanoseconds since the epoch
  double first_azimuth;   // degrees: where a PPI's first ray starts; an RHI's azimuth
};

struct Ray {
  std::int64_t started;  // nanoseconds since the epoch
  std::int64_t finished;
  double azimuth_start;  // degrees in [0, 360); the stop may wrap past north
  double azimuth_stop;
  double elevation_start;  // degrees; an RHI ray going down starts above where it stops
  double elevation_stop;
};

// The raw 16-bit samples of one sweep, ray-major: sample ray * bins + bin.
struct SweepSamples {
  std::vector<Ray> rays;
  std::vector<std::uint16_t> v;     // 0 where the signal is too weak for a velocity
  std::vector<std::uint16_t> dsme;  // 1 + degrees / 360 * 65534
  std::vector<std::uint16_t> snr;   // 32768 + 200 * (dB + 24)
};

class World {
 public:
  static constexpr std::uint64_t kDefaultSeed = 20240601;

  explicit World(std::uint64_t seed = kDefaultSeed);

  std::uint64_t seed() const { return seed_; }
  const std::vector<Site>& sites() const { return sites_; }
  const std::vector<Scan>& scans() const { return scans_; }
  // In order of acquisition start.
  const std::vector<Volume>& volumes() const { return volumes_; }
  const Volume* FindVolume(std::string_view uuid) const;

  // Computes the sweep's samples; the same volume always gives the same samples.
  SweepSamples Samples(const Volume& volume) const;

  // The DM's documents: {"sources": [...]}, the array of every volume configuration and the
  // array of every volume.
  nlohmann::json SourcesDocument() const;
  nlohmann::json ConfigurationsDocument() const;
  nlohmann::json VolumesDocument() const;

 private:
  std::uint64_t seed_;
  std::vector<Site> sites_;
  std::vector<Scan> scans_;
  std::vector<Volume> volumes_;
  std::unordered_map<std::string, std::size_t> volume_index_;
};

}  // namespace tolmera::kd::dm_emulator

#endif  // KD_DM_EMULATOR_WORLD_H_
