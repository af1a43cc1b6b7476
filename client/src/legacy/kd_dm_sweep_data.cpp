// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_sweep_data.h>

#include "internal/contiguous_input.h"
#include "internal/huge_pages.h"
#include "internal/lz4_blocks.h"
#include "internal/sample_conversion.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <lz4.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using tkd::pb::input::Sweep;
using tolmera::kd::dm_client::kNoData;
using tolmera::kd::dm_client::TableColumn;
using tolmera::kd::dm_client::internal::AdviseHugePages;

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

// Decodes the LZ4 block of element 0 of the sweep's moments into a new buffer. Fails (logging
// why) unless the block decodes to exactly `size` bytes.
std::optional<SampleBuffer> DecodeMoment(const Sweep& sweep, const char* moment, int size) {
  if (sweep.sweep_moment_size() == 0) {
    spdlog::error("The {} sweep holds no moment data!", moment);
    return std::nullopt;
  }
  const std::string& block = sweep.sweep_moment(0).data().data();
  if (block.size() > static_cast<std::size_t>(INT_MAX) ||
      !tolmera::kd::dm_client::internal::CanExpandTo(block.size(),
                                                     static_cast<std::uint64_t>(size))) {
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

// Parses the rest of the stream into `sweep` as ParsePartialFromIstream does. A body held in
// one piece is handed to the parser where it lies, in the pieces the stream
// adaptor would copy it in: the same message whatever the bytes, malformed ones included,
// without copying them on the way.
void ParsePartial(std::istream& stream, Sweep& sweep) {
  constexpr int kAdaptorPiece = 8192;
  auto* body = dynamic_cast<tolmera::kd::dm_client::internal::ContiguousInput*>(stream.rdbuf());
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
  if (data_matrix_.rows() != row_count || data_matrix_.cols() != TableColumn::kCount) {
    data_matrix_ = Matrix();
    data_matrix_.resize(row_count, TableColumn::kCount);
    AdviseHugePages(data_matrix_.data(), sizeof(double) * data_matrix_.size());
  }
  if (rows == 0)
    return;

  // Time and range depend only on the ray and the bin: taken once per ray, copied per bin.
  double* ray_time = data_matrix_.col(TableColumn::kRayTime).data();
  double* range = data_matrix_.col(TableColumn::kRange).data();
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

  tolmera::kd::dm_client::internal::ConvertSamples(
      v->data(), dsme->data(), snr->data(), rows, kNoData, data_matrix_.col(TableColumn::kV).data(),
      data_matrix_.col(TableColumn::kDsme).data(), data_matrix_.col(TableColumn::kSnr).data());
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
