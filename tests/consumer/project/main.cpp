// A program built against the installed package, as a user would build one.
#include <acqmsg/comp_sweep.pb.h>

#include <iostream>

int main() {
  tkd::pb::input::Sweep sweep;
  sweep.set_index(1);
  sweep.add_sweep_moment()->mutable_data()->set_uncompressed_size(720);
  tkd::pb::input::Sweep copy;
  if (!copy.ParseFromString(sweep.SerializeAsString()) ||
      copy.sweep_moment(0).data().uncompressed_size() != 720) {
    std::cerr << "acqmsg round trip failed\n";
    return 1;
  }
  std::cout << "consumer: acqmsg round trip ok\n";
  return 0;
}
