// SPDX-License-Identifier: Apache-2.0
// A program built against the installed export library, as a user would build one. Given a
// DM's base URL and a directory, it fetches one volume through the Session and writes it as
// ODIM_H5 and as CfRadial.
#include <kd_dm_export/kd_dm_export.h>

#include <fstream>
#include <iostream>
#include <string>

namespace dm = tolmera::kd::dm_client;
namespace ex = tolmera::kd::dm_export;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: export_consumer DM_URL DIRECTORY\n";
    return 2;
  }
  try {
    ex::CheckDirectory(argv[2]);
    dm::Session session(argv[1]);
    const dm::Site site = session.FindSite("Harrowfield");
    const dm::Scan scan = session.FindScan(site, "PPI_0.5");
    int written = 0;
    session.Fetch(site, scan,
                  session.Volumes(scan, *dm::ParseTime("2024-06-01T12:00:00Z"),
                                  *dm::ParseTime("2024-06-01T12:05:00Z")),
                  [&](dm::Fetched<dm::SweepRecord>& fetched) {
                    if (!fetched.value) {
                      std::cerr << ex::SkippedVolumeLine(fetched) << '\n';
                      return true;
                    }
                    for (const ex::Format format : {ex::Format::kOdim, ex::Format::kCfRadial}) {
                      std::cout << ex::WriteToDirectory(*fetched.value, format, argv[2]).string()
                                << '\n';
                      ++written;
                    }
                    return true;
                  });
    return written == 2 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "export_consumer: " << e.what() << '\n';
    return 1;
  }
}
