// SPDX-License-Identifier: Apache-2.0
// Writes what the C++ library decodes for a window of volumes, for the Python tests to compare
// with: the tables of the query functions (DMRestClientGetVolumes) and, from the Session's
// records, the rays and the georeference.
//
//   python_decode_reference URL SITE SCAN START END DIR
//
// DIR/volumes.txt lists the volume ids in acquisition order; for the i-th volume (from 0)
//   i.table   the table's doubles, column-major, rows x 5
//   i.rays    per ray: azimuth centre, elevation centre (doubles)
//   i.times   per ray: start, end (int64 nanoseconds since the epoch)
//   i.georef  x, y, z, latitude, longitude of every bin, rays x bins each, one after the
//             other (doubles)
#include <kd_dm_client/kd_dm_client.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;

template <class T>
void WriteArray(const std::string& path, const T* data, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(sizeof(T) * count));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void Run(const std::string& url, const std::string& site_name, const std::string& scan_name,
         const std::string& start, const std::string& end, const std::string& dir) {
  dm::Session session(url);
  const dm::Site site = session.FindSite(site_name);
  const dm::Scan scan = session.FindScan(site, scan_name);
  const std::vector<dm::Volume> volumes =
      session.Volumes(scan, dm::ParseTime(start).value(), dm::ParseTime(end).value());

  std::set<std::string> ids;
  std::ofstream list(dir + "/volumes.txt");
  for (const dm::Volume& volume : volumes) {
    ids.insert(volume.id);
    list << volume.id << '\n';
  }
  std::vector<VolumeConfig> configs;
  dm::DMRestClientGetVolumeConfigs(url, site.id, scan.name, configs);
  std::vector<VolumeData> tables;
  dm::DMRestClientGetVolumes(url, ids, configs.at(0), tables);

  std::size_t index = 0;
  session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    const std::string prefix = dir + "/" + std::to_string(index++);
    const dm::SweepRecord& record = fetched.value.value();
    for (VolumeData& volume : tables) {
      if (volume.getVolumeUuid() == fetched.volume.id) {
        const SweepData::Matrix& table = volume.getSweepData().getDataMatrix();
        WriteArray(prefix + ".table", table.data(), static_cast<std::size_t>(table.size()));
      }
    }
    std::vector<double> angles;
    std::vector<std::int64_t> times;
    for (const dm::Ray& ray : record.ray_list()) {
      angles.insert(angles.end(), {ray.azimuth.centre, ray.elevation.centre});
      times.insert(times.end(),
                   {ray.start.time_since_epoch().count(), ray.end.time_since_epoch().count()});
    }
    WriteArray(prefix + ".rays", angles.data(), angles.size());
    WriteArray(prefix + ".times", times.data(), times.size());
    const dm::SweepGeometry geometry = dm::Georeference(record);
    std::vector<double> georef(geometry.x);
    georef.insert(georef.end(), geometry.y.begin(), geometry.y.end());
    georef.insert(georef.end(), geometry.z.begin(), geometry.z.end());
    georef.insert(georef.end(), geometry.latitude.begin(), geometry.latitude.end());
    georef.insert(georef.end(), geometry.longitude.begin(), geometry.longitude.end());
    WriteArray(prefix + ".georef", georef.data(), georef.size());
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s URL SITE SCAN START END DIR\n", argv[0]);
    return 2;
  }
  try {
    Run(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
