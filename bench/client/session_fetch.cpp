// SPDX-License-Identifier: Apache-2.0
// The Session's fetch as a process of its own, for benchmarks that set it beside curl:
//   session_fetch list URL SITE SCAN START END   prints "SITE_ID SCAN_ID RAYS BINS" of the scan,
//                                                 then one "VOLUME SWEEP" line per volume of the
//                                                 window
//   session_fetch fetch URL LISTING [PARALLEL]     fetches the listed volumes into compact
//                                                 records, dropping each once it is handed over
#include <kd_dm_client/kd_dm_client.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;

int List(char** argv) {
  dm::Session session(argv[2]);
  const dm::Site site = session.FindSite(argv[3]);
  const dm::Scan scan = session.FindScan(site, argv[4]);
  std::cout << site.id << ' ' << scan.id << ' ' << scan.rays << ' ' << scan.bins << '\n';
  for (const dm::Volume& volume :
       session.Volumes(scan, dm::ParseTime(argv[5]).value(), dm::ParseTime(argv[6]).value()))
    std::cout << volume.id << ' ' << volume.sweep_id << '\n';
  return 0;
}

int Fetch(int argc, char** argv) {
  dm::SessionOptions options;
  if (argc > 4)
    options.parallel = std::atoi(argv[4]);
  dm::Session session(argv[2], options);
  std::ifstream listing(argv[3]);
  dm::Site site;
  dm::Scan scan;
  listing >> site.id >> scan.id >> scan.rays >> scan.bins;
  scan.site_id = site.id;
  std::vector<dm::Volume> volumes;
  dm::Volume volume;
  volume.configuration_id = scan.id;
  while (listing >> volume.id >> volume.sweep_id)
    volumes.push_back(volume);
  std::size_t failed = 0;
  session.Fetch(site, scan, volumes, [&](dm::Fetched<dm::SweepRecord>& fetched) {
    if (fetched.error) {
      std::cerr << fetched.error->what() << '\n';
      ++failed;
    }
    return true;
  });
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "list" && argc == 7)
      return List(argv);
    if (mode == "fetch" && (argc == 4 || argc == 5))
      return Fetch(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "session_fetch: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "usage: session_fetch list URL SITE SCAN START END\n"
               "       session_fetch fetch URL LISTING [PARALLEL]\n";
  return 2;
}
