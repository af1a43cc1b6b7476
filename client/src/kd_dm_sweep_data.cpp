#include <kd_dm_client/kd_dm_sweep_data.h>

#include "internal/body_buffer.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <lz4.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are little-endian and read in the host's byte order");

namespace {

using tkd::pb::input::Sweep;

// Marks a range bin without a V value; finite, so sums over a table stay finite.
constexpr double kNoData = std::numeric_limits<double>::max();

enum Column : Eigen::Index { kRayTime, kV, kRange, kDsme, kSnr, kColumnCount };

// Asks the kernel to back a large fresh region with huge pages before it is first written.
// Filling a table touches every page once, and a fault per 4 KiB page can cost more than the
// decode itself; a fault per 2 MiB costs almost nothing. Only a hint: where transparent huge
// pages are off, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// One decoded moment: S bytes of 16-bit little-endian samples, owned by a shared handle
// that releases them with delete[].
class SampleBuffer {
 public:
  explicit SampleBuffer(std::size_t bytes) : bytes_(new char[bytes], deleter<char>()) {
    AdviseHugePages(bytes_.get(), bytes);
  }

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }

 private:
  std::shared_ptr<char> bytes_;
};

// An LZ4 block expands at most 255-fold, so a block that cannot reach `size` bytes fails
// before its buffer is allocated: a small message cannot make the decode reserve gigabytes.
bool CanDecodeTo(const std::string& block, int size) {
  return static_cast<std::uint64_t>(size) <= 255 * static_cast<std::uint64_t>(block.size()) + 255;
}

// Decodes the LZ4 block of element 0 of the sweep's moments into a new buffer. Fails (logging
// why) unless the block decodes to exactly `size` bytes.
std::optional<SampleBuffer> DecodeMoment(const Sweep& sweep, const char* moment, int size) {
  if (sweep.sweep_moment_size() == 0) {
    spdlog::error("The {} sweep holds no moment data!", moment);
    return std::nullopt;
  }
  const std::string& block = sweep.sweep_moment(0).data().data();
  if (block.size() > static_cast<std::size_t>(INT_MAX) || !CanDecodeTo(block, size)) {
    spdlog::error("Uncompression error!");
    return std::nullopt;
  }
  SampleBuffer samples(static_cast<std::size_t>(size));
  if (LZ4_decompress_safe(block.data(), samples.data(), static_cast<int>(block.size()), size) !=
      size) {
    spdlog::error("Uncompression error!");
    return std::nullopt;
  }
  return samples;
}

// R x B x 2, or false when it does not fit in 64 bits.
bool ExpectedSize(std::uint64_t rays, std::uint64_t bins, std::uint64_t& bytes) {
  return !__builtin_mul_overflow(rays, bins, &bytes) && !__builtin_mul_overflow(bytes, 2u, &bytes);
}

std::uint16_t Sample(const char* samples, std::size_t i) {
  std::uint16_t sample;
  std::memcpy(&sample, samples + 2 * i, sizeof sample);
  return sample;
}

// `value` where the bin has a V sample, the marker where it has none. Chosen with a mask
// rather than a branch: the compiler will not move a division out of a branch, and with the
// division inside one the loop cannot vectorise.
double ValueOrNoData(std::uint16_t v_sample, double value) {
  std::uint64_t value_bits;
  std::uint64_t marker_bits;
  std::memcpy(&value_bits, &value, sizeof value);
  std::memcpy(&marker_bits, &kNoData, sizeof kNoData);
  const std::uint64_t keep = -static_cast<std::uint64_t>(v_sample != 0);
  const std::uint64_t chosen = (value_bits & keep) | (marker_bits & ~keep);
  double result;
  std::memcpy(&result, &chosen, sizeof result);
  return result;
}

// Writes the V, DSME and SNR columns. Their divisions bound the decode, so the loop is also
// compiled for wider vectors and the widest the CPU offers is picked at load time; division,
// addition and subtraction round alike at every width, so the values do not change.
__attribute__((target_clones("avx512f", "avx2", "default"))) void ConvertSamples(
    const char* v, const char* dsme, const char* snr, std::size_t rows, double* v_values,
    double* dsme_values, double* snr_values) {
  // One loop per column keeps each loop simple enough to vectorise.
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint16_t v_sample = Sample(v, i);
    v_values[i] = ValueOrNoData(v_sample, (static_cast<double>(v_sample) - 32768.0) / 100.0);
  }
  // The DSME value is withheld wherever V has no value.
  for (std::size_t i = 0; i < rows; ++i) {
    dsme_values[i] =
        ValueOrNoData(Sample(v, i), 360.0 * ((static_cast<double>(Sample(dsme, i)) - 1.0) / 65534));
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const double snr_db = (static_cast<double>(Sample(snr, i)) - 32768.0) / 100.0;
    snr_values[i] = (32.0 + snr_db) / 2 - 32.0 - 8;
  }
}

// Parses the rest of the stream into `sweep` as ParsePartialFromIstream does. A body the
// library collected itself is handed to the parser where it lies, in the pieces the stream
// adaptor would copy it in: the same message whatever the bytes, malformed ones included,
// without copying them on the way.
void ParsePartial(std::istream& stream, Sweep& sweep) {
  constexpr int kAdaptorPiece = 8192;
  auto* body = dynamic_cast<tolmera::kd::dm_client::internal::BodyBuffer*>(stream.rdbuf());
  const std::string_view bytes = body != nullptr ? body->Unread() : std::string_view();
  if (body == nullptr || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    sweep.ParsePartialFromIstream(&stream);
    return;
  }
  google::protobuf::io::ArrayInputStream pieces(bytes.data(), static_cast<int>(bytes.size()),
                                                kAdaptorPiece);
  sweep.ParsePartialFromZeroCopyStream(&pieces);
  body->ConsumeAll();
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
  ParsePartial(v, v_sweep_);
  ParsePartial(dsme, dsme_sweep_);
  ParsePartial(snr, snr_sweep_);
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

  const std::optional<SampleBuffer> v = DecodeMoment(v_sweep_, "V", size);
  if (!v)
    return;
  const std::optional<SampleBuffer> snr = DecodeMoment(snr_sweep_, "SNR", size);
  if (!snr)
    return;
  const std::optional<SampleBuffer> dsme = DecodeMoment(dsme_sweep_, "DSME", size);
  if (!dsme)
    return;

  // A table of the same shape is overwritten in place. Otherwise the old one is released
  // before the new one is allocated, so the two never coexist, and a failed allocation leaves
  // an empty table rather than a half-released one.
  const auto row_count = static_cast<Eigen::Index>(rows);
  if (data_matrix_.rows() != row_count || data_matrix_.cols() != kColumnCount) {
    data_matrix_ = Matrix();
    data_matrix_.resize(row_count, kColumnCount);
    AdviseHugePages(data_matrix_.data(), sizeof(double) * data_matrix_.size());
  }
  if (rows == 0)
    return;

  // Time and range depend only on the ray and the bin: taken once per ray, copied per bin.
  double* ray_time = data_matrix_.col(kRayTime).data();
  double* range = data_matrix_.col(kRange).data();
  std::vector<double> bin_ranges(bins);
  for (std::uint64_t bin = 0; bin < bins; ++bin) {
    bin_ranges[bin] =
        range_scale.getStepScaleStep() * static_cast<double>(bin) + range_scale.getStepScaleStart();
  }
  for (std::uint64_t ray = 0; ray < rays; ++ray) {
    const auto esec = static_cast<double>(v_sweep_.ray(static_cast<int>(ray)).start_time().esec());
    std::fill_n(ray_time + ray * bins, bins, esec);
    std::copy(bin_ranges.begin(), bin_ranges.end(), range + ray * bins);
  }

  ConvertSamples(v->data(), dsme->data(), snr->data(), rows, data_matrix_.col(kV).data(),
                 data_matrix_.col(kDsme).data(), data_matrix_.col(kSnr).data());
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
