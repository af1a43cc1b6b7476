// Arbitrary bytes for the three moment streams and an arbitrary sweep geometry.
// Input: rays (8 bytes LE), bins (8 bytes LE), then two length-prefixed streams (4-byte LE
// length, then bytes) for V and DSME; what remains is the SNR stream.
#include <kd_dm_client/kd_dm_sweep_data.h>

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <class T>
  T Integer() {
    T value = 0;
    const std::size_t n = std::min(sizeof value, size_);
    std::memcpy(&value, data_, n);
    Advance(n);
    return value;
  }
  std::string Bytes(std::size_t wanted) {
    const std::size_t n = std::min(wanted, size_);
    std::string bytes(reinterpret_cast<const char*>(data_), n);
    Advance(n);
    return bytes;
  }
  std::string Rest() { return Bytes(size_); }

 private:
  void Advance(std::size_t n) {
    data_ += n;
    size_ -= n;
  }
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool kQuiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)kQuiet;

  Reader input(data, size);
  RayConfigurations range_scale;
  SweepConfigurations geometry;
  geometry.setStepScaleCount(input.Integer<std::uint64_t>());
  range_scale.setStepScaleCount(input.Integer<std::uint64_t>());
  range_scale.setStepScaleStart(500.0);
  range_scale.setStepScaleStep(250.0);
  geometry.setRayConfigurations(range_scale);
  std::istringstream v(input.Bytes(input.Integer<std::uint32_t>()));
  std::istringstream dsme(input.Bytes(input.Integer<std::uint32_t>()));
  std::istringstream snr(input.Rest());

  SweepData sweep;
  sweep.setSweepData(v, geometry, dsme, snr);
  const auto& table = sweep.getDataMatrix();
  if (table.size() != 0 && table.cols() != 5)
    __builtin_trap();
  return 0;
}
