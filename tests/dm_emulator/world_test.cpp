// SPDX-License-Identifier: Apache-2.0
// The synthetic world on its own: reproducible from its seed, shaped like a DM's catalogue,
// with moment data that looks like weather, and encoded the way the client decodes it.
#include "world.h"
#include "encoding.h"
#include "time_text.h"
#include "weather.h"

#include <acqmsg/comp_sweep.pb.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <string_view>

namespace {

using namespace tolmera::kd::dm_emulator;

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(World, SameSeedSameWorldOtherSeedOtherWorld) {
  const World a(7);
  const World b(7);
  const World c(8);
  EXPECT_EQ(a.SourcesDocument(), b.SourcesDocument());
  EXPECT_EQ(a.VolumesDocument(), b.VolumesDocument());
  const Volume& volume = a.volumes()[1000];
  const SweepSamples first = a.Samples(volume);
  const SweepSamples again = b.Samples(*b.FindVolume(volume.uuid));
  EXPECT_EQ(first.v, again.v);
  EXPECT_EQ(first.dsme, again.dsme);
  EXPECT_EQ(first.snr, again.snr);

  EXPECT_NE(a.sites()[0].id, c.sites()[0].id);
  EXPECT_EQ(c.FindVolume(volume.uuid), nullptr);
  EXPECT_NE(first.v, c.Samples(c.volumes()[1000]).v);
}

TEST(World, EveryProgrammeHasAVolumeEveryFiveMinutesOfOneDay) {
  const World world;
  ASSERT_EQ(world.sites().size(), 3u);
  ASSERT_EQ(world.scans().size(), 8u);
  EXPECT_EQ(world.volumes().size(), 8u * 288u);
  std::map<std::size_t, std::vector<const Volume*>> by_scan;
  for (const Volume& volume : world.volumes())
    by_scan[volume.scan].push_back(&volume);
  ASSERT_EQ(by_scan.size(), world.scans().size());
  const std::int64_t day = *ParseZulu("2024-06-01T00:00:00Z");
  for (const auto& [scan, volumes] : by_scan) {
    ASSERT_EQ(volumes.size(), 288u) << world.scans()[scan].name;
    for (std::size_t slot = 0; slot < volumes.size(); ++slot) {
      const std::int64_t offset =
          volumes[slot]->started - day - static_cast<std::int64_t>(slot) * 300 * kSecond;
      EXPECT_TRUE(offset >= 0 && offset < 300 * kSecond) << volumes[slot]->uuid;
      EXPECT_EQ(volumes[slot]->finished - volumes[slot]->started, 30 * kSecond);
    }
  }
  EXPECT_TRUE(
      std::is_sorted(world.volumes().begin(), world.volumes().end(),
                     [](const Volume& a, const Volume& b) { return a.started < b.started; }));
}

TEST(World, DocumentsHaveTheShapesTheClientReads) {
  const World world;
  const auto sources = world.SourcesDocument();
  ASSERT_EQ(sources["sources"].size(), world.sites().size());
  EXPECT_EQ(sources["sources"][1]["name"], "Kestrel Point");
  EXPECT_EQ(sources["sources"][1]["location"]["coordinates"][0], world.sites()[1].longitude);

  const auto configuration = world.ConfigurationsDocument()[0];
  const auto& sweep = configuration["sweepConfigurations"]["0"]["0"];
  EXPECT_EQ(configuration["sourceId"], world.sites()[world.scans()[0].site].id);
  EXPECT_EQ(sweep["stepScaleCount"], world.scans()[0].rays);
  EXPECT_EQ(sweep["rayConfigurations"][0]["stepScaleCount"], world.scans()[0].bins);
  EXPECT_EQ(sweep["moments"], (nlohmann::json{"V", "DSME", "SNR"}));

  const auto volume = world.VolumesDocument()[5];
  EXPECT_EQ(volume["uuid"], world.volumes()[5].uuid);
  EXPECT_EQ(volume["sweeps"]["0"]["0"], world.volumes()[5].sweep_id);
  EXPECT_EQ(ParseZulu(volume["acquisitionStarted"].get<std::string>()),
            world.volumes()[5].started / 1'000'000 * 1'000'000);
}

TEST(World, SamplesLookLikeWeather) {
  const World world;
  const Volume& volume = *world.FindVolume("16fc0840-dde9-4bcc-a938-14505f101a0f");  // PPI_0.5
  const Scan& scan = world.scans()[volume.scan];
  const SweepSamples samples = world.Samples(volume);
  const auto bins = static_cast<std::size_t>(scan.bins);
  ASSERT_EQ(samples.v.size(), static_cast<std::size_t>(scan.rays) * bins);

  // No velocity exactly where the signal is too weak (3 dB, give or take the rounding).
  std::size_t with_v = 0;
  for (std::size_t i = 0; i < samples.v.size(); ++i) {
    const double snr_db = (samples.snr[i] - 32768.0) / 200.0 - 24.0;
    if (samples.v[i] == 0) {
      EXPECT_LT(snr_db, 3.01) << "bin " << i;
    } else {
      EXPECT_GT(snr_db, 2.99) << "bin " << i;
      ++with_v;
    }
  }
  EXPECT_GT(with_v, samples.v.size() / 20);
  EXPECT_LT(with_v, samples.v.size());

  // The signal falls with range: the nearest tenth of the bins is far stronger on average.
  double near = 0;
  double far = 0;
  for (std::size_t ray = 0; ray < samples.rays.size(); ++ray) {
    for (std::size_t bin = 0; bin < bins / 10; ++bin) {
      near += samples.snr[ray * bins + bin];
      far += samples.snr[ray * bins + bins - 1 - bin];
    }
  }
  EXPECT_GT(near, far * 1.001);

  // Rays follow each other round the whole circle, each later than the one before.
  for (std::size_t ray = 1; ray < samples.rays.size(); ++ray) {
    EXPECT_GT(samples.rays[ray].started, samples.rays[ray - 1].started);
    EXPECT_DOUBLE_EQ(std::fmod(samples.rays[ray - 1].azimuth_start + 1.0, 360.0),
                     samples.rays[ray].azimuth_start);
  }
}

// The DM does not say what its DSME angle means; the world says it once (kDsmeDirection), and
// its samples agree: with the site's wind, and with the radial velocity at the same bin, which
// is positive where the air moves away from the radar.
TEST(World, DsmePointsTheWayTheWorldStates) {
  const World world;
  const Volume& volume = *world.FindVolume("16fc0840-dde9-4bcc-a938-14505f101a0f");  // PPI_0.5
  const Scan& scan = world.scans()[volume.scan];
  const SweepSamples samples = world.Samples(volume);
  const double degree = std::acos(-1.0) / 180.0;
  const double turn = kDsmeDirection == WindDirection::kFrom ? 180.0 : 0.0;
  const auto towards = [&](std::uint16_t dsme) {  // radians where the air moves to
    return ((dsme - 1.0) * 360.0 / 65534.0 + turn) * degree;
  };

  // The site's wind, which the rotating cell disturbs only nearby: the sweep's mean direction.
  const Weather weather = WeatherAt(world.seed(), scan.site, volume.started);
  double east = 0;
  double north = 0;
  for (const std::uint16_t dsme : samples.dsme) {
    east += std::sin(towards(dsme));
    north += std::cos(towards(dsme));
  }
  const double off =
      std::remainder(std::atan2(east, north) - std::atan2(weather.wind_east, weather.wind_north),
                     2 * std::acos(-1.0));
  EXPECT_LT(std::fabs(off) / degree, 10.0);

  // Where the radial velocity is clearly not noise, the air moves towards or away from the
  // radar as DSME says.
  const auto bins = static_cast<std::size_t>(scan.bins);
  std::size_t compared = 0;
  for (std::size_t ray = 0; ray < samples.rays.size(); ++ray) {
    const double azimuth = (samples.rays[ray].azimuth_start + scan.ray_width / 2) * degree;
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const std::size_t i = ray * bins + bin;
      const double v = (samples.v[i] - 32768.0) / 100.0;
      if (samples.v[i] == 0 || std::fabs(v) < 2.0)
        continue;
      ++compared;
      ASSERT_EQ(std::cos(towards(samples.dsme[i]) - azimuth) > 0, v > 0)
          << "ray " << ray << " bin " << bin << ": V " << v << " m/s, DSME " << samples.dsme[i];
    }
  }
  EXPECT_GT(compared, samples.v.size() / 20);
}

// FNV-1a, 64 bits.
class Fnv {
 public:
  void AddBytes(std::string_view bytes) {
    for (const char byte : bytes)
      hash_ = (hash_ ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
  }
  template <class Value>
  void Add(const Value& value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    AddBytes({bytes, sizeof value});
  }
  std::uint64_t hash() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// Every sample and every ray's times and azimuths.
std::uint64_t Fingerprint(const SweepSamples& samples) {
  Fnv fnv;
  for (const auto* moment : {&samples.v, &samples.dsme, &samples.snr}) {
    for (const std::uint16_t sample : *moment)
      fnv.Add(sample);
  }
  for (const Ray& ray : samples.rays) {
    fnv.Add(ray.started);
    fnv.Add(ray.finished);
    fnv.Add(ray.azimuth_start);
    fnv.Add(ray.azimuth_stop);
  }
  return fnv.hash();
}

// What the emulator serves must not change with the code that computes it, nor when
// programmes are added: the ids and samples of volumes of every scan programme, the rotating
// cell's passage at noon included.
TEST(World, SamplesOfTheDefaultWorldStayAsTheyAre) {
  const World world;
  const struct {
    const char* uuid;
    const char* scan;
    std::uint64_t fingerprint;
  } cases[] = {
      {"8cd212ed-1f0c-472a-8694-2bb7d38b3e1d", "PPI_0.5", 16781535948392212483u},
      {"dc7d57b6-e710-415a-9607-e61b90af68d4", "PPI_0.5", 13155847198618126437u},
      {"076dc1b8-3345-4b46-88e7-231a516449cc", "PPI_4.0", 18388035884425302834u},
      {"2ea27575-fdd6-47ef-b5c5-f4d23544052e", "PPI_0.5", 12803277852281500206u},
      {"676bd455-25d5-48e9-b5eb-2c1257dc13da", "PPI_1.5", 13031915004164802982u},
      {"16fc0840-dde9-4bcc-a938-14505f101a0f", "PPI_0.5", 1620860170501305380u},
      {"883b0000-9084-4a50-a800-15702560d9a6", "PPI_4.0", 4644387221225429755u},
      {"5990922d-88dc-475c-a947-910bd979ad3d", "RHI_225", 15768923321739880790u},
  };
  for (const auto& c : cases) {
    const Volume* volume = world.FindVolume(c.uuid);
    ASSERT_NE(volume, nullptr) << c.uuid;
    EXPECT_EQ(world.scans()[volume->scan].name, c.scan) << c.uuid;
    EXPECT_EQ(Fingerprint(world.Samples(*volume)), c.fingerprint) << c.uuid << ", " << c.scan;
  }
}

// A moment reply without its radar parameters: the sweep's and the rays' configurations.
std::string WithoutRadarParameters(const std::string& reply) {
  tkd::pb::input::Sweep sweep;
  EXPECT_TRUE(sweep.ParseFromString(reply));
  sweep.mutable_sweep_config()->clear_ray_config();
  for (auto& ray : *sweep.mutable_ray())
    ray.clear_ray_config();
  return sweep.SerializeAsString();
}

// The documents and the moment replies byte for byte, for a volume of each scan programme:
// what the emulator serves stays as it is when its code is reorganised, and its radar
// parameters came beside everything else without changing a byte of it.
TEST(World, DocumentsAndRepliesBesideTheRadarParametersStayAsTheyAre) {
  const World world;
  Fnv documents;
  for (const auto& document :
       {world.SourcesDocument(), world.ConfigurationsDocument(), world.VolumesDocument()})
    documents.AddBytes(document.dump());
  EXPECT_EQ(documents.hash(), 1408031769629236554u);

  const std::uint64_t replies[] = {
      2336977495070929323u, 10772860143054914435u, 10626095773076428385u, 16340061671312534659u,
      3072407420895529990u, 7698994782991400786u,  16399376126536926461u, 3837017287345008500u};
  for (std::size_t scan = 0; scan < world.scans().size(); ++scan) {
    const auto volume =
        std::find_if(world.volumes().begin(), world.volumes().end(),
                     [&](const Volume& v) { return v.scan == scan && v.slot == 150; });
    ASSERT_NE(volume, world.volumes().end());
    const SweepSamples samples = world.Samples(*volume);
    Fnv fnv;
    for (const Moment moment : {Moment::kV, Moment::kDsme, Moment::kSnr})
      fnv.AddBytes(
          WithoutRadarParameters(EncodeMoment(world.scans()[scan], *volume, samples, moment)));
    EXPECT_EQ(fnv.hash(), replies[scan]) << world.scans()[scan].name << " " << volume->uuid;
  }
}

// An RHI holds its azimuth and steps through the elevations, up in even slots and down in odd
// ones; its configuration and moments say so.
TEST(World, RhiRaysClimbOrDescendAtOneAzimuth) {
  const World world;
  std::vector<const Volume*> volumes;
  for (const Volume& volume : world.volumes()) {
    if (world.scans()[volume.scan].kind == SweepKind::kRhi && volumes.size() < 2)
      volumes.push_back(&volume);
  }
  ASSERT_EQ(volumes.size(), 2u);
  const Scan& scan = world.scans()[volumes[0]->scan];
  EXPECT_EQ(scan.name, "RHI_225");
  EXPECT_EQ(world.sites()[scan.site].name, "Harrowfield");
  for (const Volume* volume : volumes) {
    SCOPED_TRACE(volume->slot);
    const SweepSamples samples = world.Samples(*volume);
    ASSERT_EQ(samples.rays.size(), static_cast<std::size_t>(scan.rays));
    const double step = volume->slot % 2 == 0 ? scan.ray_width : -scan.ray_width;
    const double first =
        volume->slot % 2 == 0 ? scan.elevation : scan.elevation + scan.ray_width * scan.rays;
    for (std::size_t ray = 0; ray < samples.rays.size(); ++ray) {
      const Ray& r = samples.rays[ray];
      EXPECT_DOUBLE_EQ(r.elevation_start, first + step * static_cast<double>(ray));
      EXPECT_DOUBLE_EQ(r.elevation_stop, r.elevation_start + step);
      EXPECT_EQ(r.azimuth_start, scan.azimuth);
      EXPECT_EQ(r.azimuth_stop, scan.azimuth);
    }
    tkd::pb::input::Sweep sweep;
    ASSERT_TRUE(sweep.ParseFromString(EncodeMoment(scan, *volume, samples, Moment::kV)));
    EXPECT_EQ(sweep.sweep_config().type(), tkd::pb::input::SweepConfig::RHI);
    EXPECT_EQ(sweep.sweep_config().fixed_angle(), scan.azimuth);
    EXPECT_EQ(sweep.ray(1).el_range().start(), samples.rays[1].elevation_start);
    EXPECT_EQ(sweep.ray(1).el_range().stop(), samples.rays[1].elevation_stop);
    EXPECT_EQ(sweep.ray(1).az_range().between(), scan.azimuth);
  }
  const auto configuration = world.ConfigurationsDocument()[volumes[0]->scan];
  const auto& sweep = configuration["sweepConfigurations"]["0"]["0"];
  EXPECT_EQ(sweep["type"], "RHI");
  EXPECT_EQ(sweep["angle"], scan.azimuth);
  EXPECT_EQ(sweep["stepScaleStart"], scan.elevation);
  EXPECT_EQ(sweep["stepScaleStep"], scan.ray_width);
  EXPECT_EQ(sweep["stepScaleCount"], scan.rays);
}

TEST(World, MomentsAreSweepsWithOneLz4BlockOfLittleEndianSamples) {
  const World world;
  const Volume& volume = world.volumes()[42];
  const Scan& scan = world.scans()[volume.scan];
  const SweepSamples samples = world.Samples(volume);
  const struct {
    Moment moment;
    const std::vector<std::uint16_t>& values;
  } cases[] = {{Moment::kV, samples.v}, {Moment::kDsme, samples.dsme}, {Moment::kSnr, samples.snr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(MomentName(c.moment));
    tkd::pb::input::Sweep sweep;
    ASSERT_TRUE(sweep.ParseFromString(EncodeMoment(scan, volume, samples, c.moment)));
    const auto& buffer = sweep.sweep_moment(0).data();
    ASSERT_EQ(buffer.uncompressed_size(), scan.rays * scan.bins * 2);
    std::string raw(static_cast<std::size_t>(buffer.uncompressed_size()), '\0');
    ASSERT_EQ(
        LZ4_decompress_safe(buffer.data().data(), raw.data(),
                            static_cast<int>(buffer.data().size()), static_cast<int>(raw.size())),
        buffer.uncompressed_size());
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, c.values.size() - 1}) {
      const auto lo = static_cast<unsigned char>(raw[2 * i]);
      const auto hi = static_cast<unsigned char>(raw[2 * i + 1]);
      EXPECT_EQ(lo | hi << 8, c.values[i]) << "sample " << i;
    }
    ASSERT_EQ(sweep.ray_size(), scan.rays);
    const auto& last = sweep.ray(scan.rays - 1);
    EXPECT_EQ(last.start_time().esec(), samples.rays.back().started / kSecond);
    EXPECT_EQ(last.az_range().start(), samples.rays.back().azimuth_start);
    EXPECT_EQ(last.az_range().stop(), samples.rays.back().azimuth_stop);
  }
}

TEST(TimeText, ReadsUtcTimesAndRejectsEverythingElse) {
  const struct {
    const char* text;
    std::optional<std::int64_t> nanoseconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-06-01T12:05:07Z", 1717243507 * kSecond},
      {"2024-06-01T12:05:07.250Z", 1717243507 * kSecond + 250'000'000},
      {"2024-06-01T12:05:07.000000001Z", 1717243507 * kSecond + 1},
      {"2024-02-29T00:00:00Z", 1709164800 * kSecond},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-06-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-06-01T24:00:00Z", std::nullopt},
      {"2024-06-01T12:05:07", std::nullopt},
      {"2024-06-01T12:05:07.Z", std::nullopt},
      {"2024-06-01T12:05:07.1234567890Z", std::nullopt},
      {"2024-06-01 12:05:07Z", std::nullopt},
      {"2024-06-01T12:05:07Zjunk", std::nullopt},
      {"1717243507", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseZulu(c.text), c.nanoseconds) << '"' << c.text << '"';
}

TEST(TimeText, WritesMillisecondsAndReadsThemBack) {
  EXPECT_EQ(FormatZulu(1717243507 * kSecond + 250'999'999), "2024-06-01T12:05:07.250Z");
  EXPECT_EQ(FormatZulu(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatZulu(-1), "1969-12-31T23:59:59.999Z");
  const std::int64_t time = 1709251199 * kSecond + 123'000'000;  // 2024-02-29T23:59:59.123Z
  EXPECT_EQ(ParseZulu(FormatZulu(time)), time);
}

}  // namespace
