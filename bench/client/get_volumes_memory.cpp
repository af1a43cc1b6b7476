// SPDX-License-Identifier: Apache-2.0
// Peak memory of one DMRestClientGetVolumes call relative to the decoded tables it returns:
// a finished record must be appended without a second full copy staying alive.
//   get_volumes_memory URL SITE SCAN START END
#include "resident_memory.h"

#include <kd_dm_client/kd_dm_client.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL SITE SCAN START END\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  std::string source_id;
  dm::DMRestClientGetSourceID(url, argv[2], source_id);
  std::vector<VolumeConfig> configs;
  dm::DMRestClientGetVolumeConfigs(url, source_id, argv[3], configs);
  std::set<std::string> ids;
  dm::DMRestClientFilterVolumes(url, source_id, configs.at(0), argv[4], argv[5], ids);

  const long before = ResidentKiB();
  std::vector<VolumeData> volumes;
  dm::DMRestClientGetVolumes(url, ids, configs.at(0), volumes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  double table_kib = 0;
  for (VolumeData& volume : volumes) {
    table_kib +=
        static_cast<double>(volume.getSweepData().getDataMatrix().size()) * sizeof(double) / 1024.0;
  }
  std::printf(
      "%zu volumes: peak %.0f KiB over the %.0f KiB of their tables = %.2fx "
      "(resident before the call: %ld KiB)\n",
      volumes.size(), static_cast<double>(usage.ru_maxrss - before), table_kib,
      static_cast<double>(usage.ru_maxrss - before) / table_kib, before);
  return volumes.empty() ? 1 : 0;
}
