// SPDX-License-Identifier: Apache-2.0
// The V, DSME and SNR fields of a sweep as the files store them: the DM's 16-bit samples,
// with a free value marking the bins without a value, cut into chunks of whole rays and
// encoded the way HDF5's shuffle and deflate filters store a chunk.
#ifndef KD_DM_EXPORT_SRC_FIELD_ENCODING_H_
#define KD_DM_EXPORT_SRC_FIELD_ENCODING_H_

#include <kd_dm_client/sweep_record.h>
#include <kd_dm_export/writers.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tolmera::kd::dm_export::internal {

// How a file keeps a sample: as the DM's unsigned value, or as that value less kSignedOffset in
// a signed 16-bit integer (whose offset then grows by kSignedOffset gains).
enum class SampleForm { kUnsigned, kSigned };
inline constexpr int kSignedOffset = 32768;

struct EncodedChunk {
  std::size_t first_row;
  std::vector<unsigned char> bytes;  // shuffled (low bytes, then high bytes), then zlib-deflated
};

struct EncodedField {
  dm_client::Field field;
  // Sample values no bin with a value holds: the lowest marks the bins without a value (V and
  // DSME where the V sample is 0), the highest is held by no bin at all.
  std::uint16_t nodata;
  std::uint16_t undetect;
  std::vector<EncodedChunk> chunks;
};

// The fields in the order V, SNR, DSME.
inline constexpr std::array<dm_client::Field, 3> kFileFields = {
    dm_client::Field::kV, dm_client::Field::kSnr, dm_client::Field::kDsme};

// Rows of a chunk for rays of `bins` bins: about 128 KiB of samples, at least one row and at
// most `rows`.
std::size_t ChunkRows(std::size_t rows, std::size_t bins);

// Encodes the three fields (kFileFields) with row r holding the sweep's ray rays[r]. Chunks are
// compressed on up to options.threads threads. Raises ExportError kUnsupportedSweep, naming
// `path`, when a field leaves fewer than two sample values free.
std::vector<EncodedField> EncodeFields(const dm_client::SweepRecord& sweep,
                                       const std::vector<std::size_t>& rays, SampleForm form,
                                       const WriteOptions& options,
                                       const std::filesystem::path& path);

}  // namespace tolmera::kd::dm_export::internal

#endif  // KD_DM_EXPORT_SRC_FIELD_ENCODING_H_
