// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/kd_dm_sweep_data.h>

#include "internal/contiguous_input.h"
#include "internal/huge_pages.h"
#include "internal/sample_conversion.h"
#include "internal/sweep_decoder.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using tkd::pb::input::Sweep;
using tolmera::kd::dm_client::Field;
using tolmera::kd::dm_client::FieldName;
using tolmera::kd::dm_client::kNoData;
using tolmera::kd::dm_client::TableColumn;
using tolmera::kd::dm_client::internal::AdviseHugePages;
using tolmera::kd::dm_client::internal::DecodeMoments;
using tolmera::kd::dm_client::internal::DecodePolicy;
using tolmera::kd::dm_client::internal::MomentBlock;
using tolmera::kd::dm_client::internal::MomentFault;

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

// The reply's first moment as the decoder takes it.
MomentBlock FirstMoment(const Sweep& sweep) {
  if (sweep.sweep_moment_size() == 0)
    return {};
  const auto& buffer = sweep.sweep_moment(0).data();
  return {true, buffer.uncompressed_size(), buffer.data()};
}

// Logs a fault as this table always has, and lets the decode end there.
void LogFault(Field field, MomentFault fault, const MomentBlock&, std::uint64_t) {
  if (fault == MomentFault::kNoMoment)
    spdlog::error("The {} sweep holds no moment data!", FieldName(field));
  else
    spdlog::error("Uncompression error!");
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

  // Each moment checked, given its memory and decoded in turn, in the order V, SNR, DSME, all
  // of V's size, which alone was checked against the geometry.
  const DecodePolicy policy{{Field::kV, Field::kSnr, Field::kDsme},
                            DecodePolicy::Sizes::kCheckedByCaller,
                            DecodePolicy::Checks::kEachBeforeItsDecoding};
  std::array<std::optional<SampleBuffer>, 3> decoded;
  const bool complete =
      DecodeMoments({FirstMoment(v_sweep_), FirstMoment(dsme_sweep_), FirstMoment(snr_sweep_)},
                    rows, policy, LogFault, [&](Field field) {
                      auto& buffer = decoded[static_cast<int>(field)];
                      buffer.emplace(static_cast<std::size_t>(size));
                      return reinterpret_cast<std::uint16_t*>(buffer->data());
                    });
  if (!complete)
    return;
  const SampleBuffer& v = *decoded[static_cast<int>(Field::kV)];
  const SampleBuffer& dsme = *decoded[static_cast<int>(Field::kDsme)];
  const SampleBuffer& snr = *decoded[static_cast<int>(Field::kSnr)];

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
      v.data(), dsme.data(), snr.data(), rows, kNoData, data_matrix_.col(TableColumn::kV).data(),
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
