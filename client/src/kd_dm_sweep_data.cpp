#include <kd_dm_client/kd_dm_sweep_data.h>

#include <lz4.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are little-endian and read in the host's byte order");

namespace {

using tkd::pb::input::Sweep;

// Marks a range bin without a V value; finite, so sums over a table stay finite.
constexpr double kNoData = std::numeric_limits<double>::max();

enum Column : Eigen::Index { kRayTime, kV, kRange, kDsme, kSnr, kColumnCount };

// One decoded moment: S bytes of 16-bit little-endian samples.
class SampleBuffer {
 public:
  explicit SampleBuffer(std::size_t bytes) : bytes_(new char[bytes], deleter<char>()) {}

  char* data() { return bytes_.get(); }
  std::uint16_t operator[](std::size_t i) const {
    std::uint16_t sample;
    std::memcpy(&sample, bytes_.get() + 2 * i, sizeof sample);
    return sample;
  }

 private:
  std::shared_ptr<char> bytes_;
};

// Decodes the LZ4 block of element 0 of the sweep's moments. Fails (logging why) unless the
// block decodes to exactly `size` bytes.
bool DecodeMoment(const Sweep& sweep, const char* moment, int size, SampleBuffer& out) {
  if (sweep.sweep_moment_size() == 0) {
    spdlog::error("The {} sweep holds no moment data!", moment);
    return false;
  }
  const std::string& block = sweep.sweep_moment(0).data().data();
  if (block.size() > static_cast<std::size_t>(INT_MAX) ||
      LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()), size) != size) {
    spdlog::error("Uncompression error!");
    return false;
  }
  return true;
}

// R x B x 2, or false when it does not fit in 64 bits.
bool ExpectedSize(std::uint64_t rays, std::uint64_t bins, std::uint64_t& bytes) {
  return !__builtin_mul_overflow(rays, bins, &bytes) && !__builtin_mul_overflow(bytes, 2u, &bytes);
}

}  // namespace

SweepData::SweepData() = default;
SweepData::SweepData(const SweepData& other) = default;
SweepData::SweepData(SweepData&& other) noexcept = default;
SweepData& SweepData::operator=(const SweepData& other) = default;
SweepData& SweepData::operator=(SweepData&& other) noexcept = default;
SweepData::~SweepData() = default;

void SweepData::setSweepData(std::istream& v, const SweepConfigurations& config, std::istream& dsme,
                             std::istream& snr) {
  v_sweep_.ParsePartialFromIstream(&v);
  dsme_sweep_.ParsePartialFromIstream(&dsme);
  snr_sweep_.ParsePartialFromIstream(&snr);
  setUncompressedData(config);
}

void SweepData::setUncompressedData(const SweepConfigurations& config) {
  if (v_sweep_.sweep_moment_size() == 0) {
    spdlog::error("The V sweep holds no moment data!");
    return;
  }
  const int size = v_sweep_.sweep_moment(0).data().uncompressed_size();
  const std::uint64_t rays = config.getStepScaleCount();
  const RayConfigurations& range_scale = config.getRayConfigurations();
  const std::uint64_t bins = range_scale.getStepScaleCount();

  std::uint64_t expected_size = 0;
  if (size < 0 || !ExpectedSize(rays, bins, expected_size) ||
      expected_size != static_cast<std::uint64_t>(size)) {
    spdlog::error("Unexpected uncompressed size!");
    return;
  }
  const auto rows = static_cast<std::size_t>(size) / 2;
  if (rows > 0 && static_cast<std::uint64_t>(v_sweep_.ray_size()) < rays) {
    spdlog::error("The V sweep holds {} rays, fewer than the {} configured!", v_sweep_.ray_size(),
                  rays);
    return;
  }

  SampleBuffer v(size), snr(size), dsme(size);
  if (!DecodeMoment(v_sweep_, "V", size, v) || !DecodeMoment(snr_sweep_, "SNR", size, snr) ||
      !DecodeMoment(dsme_sweep_, "DSME", size, dsme)) {
    return;
  }

  Matrix table(static_cast<Eigen::Index>(rows), kColumnCount);
  if (rows > 0) {
    double* ray_time = table.col(kRayTime).data();
    double* range = table.col(kRange).data();
    std::vector<double> bin_ranges(bins);
    for (std::uint64_t bin = 0; bin < bins; ++bin) {
      bin_ranges[bin] = range_scale.getStepScaleStep() * static_cast<double>(bin) +
                        range_scale.getStepScaleStart();
    }
    for (std::uint64_t ray = 0; ray < rays; ++ray) {
      const auto esec =
          static_cast<double>(v_sweep_.ray(static_cast<int>(ray)).start_time().esec());
      std::fill_n(ray_time + ray * bins, bins, esec);
      std::copy(bin_ranges.begin(), bin_ranges.end(), range + ray * bins);
    }
  }

  double* v_values = table.col(kV).data();
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint16_t sample = v[i];
    v_values[i] = sample != 0 ? (static_cast<double>(sample) - 32768.0) / 100.0 : kNoData;
  }
  // The DSME value is withheld wherever V has no value.
  double* dsme_values = table.col(kDsme).data();
  for (std::size_t i = 0; i < rows; ++i) {
    dsme_values[i] = v[i] != 0 ? 360.0 * ((static_cast<double>(dsme[i]) - 1.0) / 65534) : kNoData;
  }
  double* snr_values = table.col(kSnr).data();
  for (std::size_t i = 0; i < rows; ++i) {
    const double snr_db = (static_cast<double>(snr[i]) - 32768.0) / 100.0;
    snr_values[i] = (32.0 + snr_db) / 2 - 32.0 - 8;
  }

  data_matrix_.swap(table);
}

const SweepData::Matrix& SweepData::getDataMatrix() const {
  return data_matrix_;
}

const tkd::pb::input::Sweep& SweepData::getVSweep() const {
  return v_sweep_;
}
const tkd::pb::input::Sweep& SweepData::getDsmeSweep() const {
  return dsme_sweep_;
}
const tkd::pb::input::Sweep& SweepData::getSnrSweep() const {
  return snr_sweep_;
}
