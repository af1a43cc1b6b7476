// SPDX-License-Identifier: Apache-2.0
// A program built against the installed package, as a user would build one. Given a DM's base
// URL, it walks the library's whole road: site name, source id, configurations, the volumes of
// a window and their decoded tables.
#include <kd_dm_client/kd_dm_client.h>

#include <acqmsg/comp_sweep.pb.h>

#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace dm = tolmera::kd::dm_client;

namespace {

int Fail(const std::string& why) {
  std::cerr << "consumer: " << why << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return Fail("usage: consumer DM_URL");
  const std::string url = argv[1];
  dm::DMRestClientLibraryInit();
  if (dm::zulu2epoch("2021-03-04T05:06:07.123Z") != 1614834367) {
    return Fail("zulu2epoch gave the wrong time");
  }
  try {
    VolumeConfig config;
    dm::DMRestClientGetVolumeConfig("", "id", config);
    return Fail("an empty DM URL was accepted");
  } catch (const std::invalid_argument& e) {
    if (boost::get_error_info<traced>(dynamic_cast<const boost::exception&>(e)) == nullptr) {
      return Fail("the exception carries no stack trace");
    }
  }

  std::string source_id;
  dm::DMRestClientGetSourceID(url, "Harrowfield", source_id);
  if (source_id.empty())
    return Fail("no source named Harrowfield");
  std::vector<VolumeConfig> configs;
  dm::DMRestClientGetVolumeConfigs(url, source_id, "PPI_0.5", configs);
  if (configs.size() != 1)
    return Fail("expected one configuration named PPI_0.5");
  std::set<std::string> ids;
  dm::DMRestClientFilterVolumes(url, source_id, configs[0], "2024-06-01T12:00:00Z",
                                "2024-06-01T12:10:00Z", ids);
  std::vector<VolumeData> volumes;
  dm::DMRestClientGetVolumes(url, ids, configs[0], volumes);
  if (ids.size() != 2 || volumes.size() != 2)
    return Fail("expected two volumes in ten minutes");

  const SweepConfigurations& sweep = configs[0].getSweepConfigurations();
  const auto rows = sweep.getStepScaleCount() * sweep.getRayConfigurations().getStepScaleCount();
  for (VolumeData& volume : volumes) {
    const auto& table = volume.getSweepData().getDataMatrix();
    if (static_cast<std::uint64_t>(table.rows()) != rows || table.cols() != 5) {
      return Fail("volume " + volume.getVolumeUuid() + " did not decode");
    }
    if (volume.getSweepData().getVSweep().ray_size() == 0)
      return Fail("no rays kept");
  }
  std::cout << "consumer: " << volumes.size() << " volumes of " << rows << " rows decoded\n";
  return 0;
}
