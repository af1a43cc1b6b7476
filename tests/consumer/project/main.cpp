// A program built against the installed package, as a user would build one.
#include <kd_dm_client/kd_dm_client.h>

#include <acqmsg/comp_sweep.pb.h>

#include <iostream>
#include <stdexcept>

namespace dm = tolmera::kd::dm_client;

int main() {
  dm::DMRestClientLibraryInit();
  if (dm::zulu2epoch("2021-03-04T05:06:07.123Z") != 1614834367) {
    std::cerr << "zulu2epoch gave the wrong time\n";
    return 1;
  }
  try {
    VolumeConfig config;
    dm::DMRestClientGetVolumeConfig("", "id", config);
    std::cerr << "an empty DM URL was accepted\n";
    return 1;
  } catch (const std::invalid_argument& e) {
    if (boost::get_error_info<traced>(dynamic_cast<const boost::exception&>(e)) == nullptr) {
      std::cerr << "the exception carries no stack trace\n";
      return 1;
    }
  }
  tkd::pb::input::Sweep sweep;
  sweep.set_index(1);
  tkd::pb::input::Sweep copy;
  if (!copy.ParseFromString(sweep.SerializeAsString()) || copy.index() != 1) {
    std::cerr << "acqmsg round trip failed\n";
    return 1;
  }
  std::cout << "consumer: kd_dm_client and acqmsg work\n";
  return 0;
}
