// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes for the three moment replies and an arbitrary sweep geometry, decoded into
// the table and into the compact record. Where the record decodes, which asks more of the
// replies, the table decodes too and the two agree bit for bit.
// Input: rays (8 bytes LE), bins (8 bytes LE), then two length-prefixed replies (4-byte LE
// length, then bytes) for V and DSME; what remains is the SNR reply.
#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/sweep_record.h>
#include <kd_dm_client/sweep_table.h>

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

  namespace dm = tolmera::kd::dm_client;
  Reader input(data, size);
  dm::Scan scan;
  scan.rays = input.Integer<std::uint64_t>();
  scan.bins = input.Integer<std::uint64_t>();
  scan.range_start = 500.0;
  scan.range_step = 250.0;
  const std::string v_reply = input.Bytes(input.Integer<std::uint32_t>());
  const std::string dsme_reply = input.Bytes(input.Integer<std::uint32_t>());
  const std::string snr_reply = input.Rest();

  RayConfigurations range_scale;
  SweepConfigurations geometry;
  geometry.setStepScaleCount(scan.rays);
  range_scale.setStepScaleCount(scan.bins);
  range_scale.setStepScaleStart(scan.range_start);
  range_scale.setStepScaleStep(scan.range_step);
  geometry.setRayConfigurations(range_scale);
  std::istringstream v(v_reply);
  std::istringstream dsme(dsme_reply);
  std::istringstream snr(snr_reply);
  SweepData sweep;
  sweep.setSweepData(v, geometry, dsme, snr);
  const auto& table = sweep.getDataMatrix();
  if (table.size() != 0 && table.cols() != 5)
    __builtin_trap();

  dm::SweepRecord record;
  try {
    record =
        dm::SweepRecord::Decode(dm::Site(), scan, dm::Volume(), v_reply, dsme_reply, snr_reply);
  } catch (const dm::DmError&) {
    return 0;
  }
  const SweepData::Matrix converted = ToTable(record);
  if (converted.rows() != table.rows() || converted.cols() != table.cols() ||
      (table.size() > 0 &&
       std::memcmp(converted.data(), table.data(), sizeof(double) * table.size()) != 0))
    __builtin_trap();
  return 0;
}
