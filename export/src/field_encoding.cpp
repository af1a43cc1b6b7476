#include "field_encoding.h"

#include <kd_dm_export/export_error.h>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace tolmera::kd::dm_export::internal {
namespace {

using dm_client::Field;
using dm_client::SweepRecord;

constexpr std::size_t kChunkBytes = std::size_t{128} * 1024;
constexpr std::size_t kSampleValues = 65536;
// A sample's bits read as a signed integer after flipping this bit are the sample less 32768.
constexpr std::uint16_t kSignBit = 0x8000;

struct Markers {
  std::uint16_t nodata;
  std::uint16_t undetect;
};

// The lowest and the highest sample value that no bin with a value holds. A bin has a V and a
// DSME value where its V sample is not 0, an SNR value always.
Markers FreeMarkers(const SweepRecord& sweep, Field field, const std::filesystem::path& path) {
  std::vector<std::uint8_t> used(kSampleValues, 0);
  const std::uint16_t* v = sweep.samples(Field::kV);
  const std::uint16_t* samples = sweep.samples(field);
  const std::size_t count = sweep.rays() * sweep.bins();
  const bool every_bin = field == Field::kSnr;
  for (std::size_t i = 0; i < count; ++i) {
    if (every_bin || v[i] != 0)
      used[samples[i]] = 1;
  }
  const auto lowest = std::find(used.begin(), used.end(), 0);
  const auto highest = std::find(used.rbegin(), used.rend(), 0);
  if (lowest == used.end() || lowest == highest.base() - 1) {
    const auto taken = static_cast<std::size_t>(std::count(used.begin(), used.end(), 1));
    throw ExportError(
        ExportError::Kind::kUnsupportedSweep,
        "cannot write volume " + sweep.volume().id + " to '" + path.string() + "': its " +
            dm_client::FieldName(field) + " samples take " + std::to_string(taken) +
            " of the 65536 16-bit values, leaving fewer than two to mark bins " + "without a value",
        path);
  }
  return {static_cast<std::uint16_t>(lowest - used.begin()),
          static_cast<std::uint16_t>(highest.base() - 1 - used.begin())};
}

// The field's samples as stored, row after row, with `nodata` in the bins without a value and
// in the rows that pad the last chunk.
std::vector<std::uint16_t> StoredSamples(const SweepRecord& sweep, Field field,
                                         const std::vector<std::size_t>& rays,
                                         std::size_t padded_rows, std::uint16_t nodata,
                                         SampleForm form) {
  const std::size_t bins = sweep.bins();
  const std::uint16_t flip = form == SampleForm::kSigned ? kSignBit : 0;
  std::vector<std::uint16_t> stored(padded_rows * bins, nodata ^ flip);
  const std::uint16_t* v = sweep.samples(Field::kV);
  const std::uint16_t* samples = sweep.samples(field);
  const bool every_bin = field == Field::kSnr;
  for (std::size_t row = 0; row < rays.size(); ++row) {
    const std::size_t first = rays[row] * bins;
    std::uint16_t* out = stored.data() + row * bins;
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const std::size_t i = first + bin;
      out[bin] = static_cast<std::uint16_t>((every_bin || v[i] != 0 ? samples[i] : nodata) ^ flip);
    }
  }
  return stored;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Shuffles `count` samples into `shuffled` and deflates them into a zlib stream.
std::vector<unsigned char> EncodeChunk(libdeflate_compressor* compressor,
                                       const std::uint16_t* samples, std::size_t count,
                                       std::vector<unsigned char>& shuffled) {
  shuffled.resize(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    shuffled[i] = static_cast<unsigned char>(samples[i] & 0xFF);
    shuffled[count + i] = static_cast<unsigned char>(samples[i] >> 8);
  }
  std::vector<unsigned char> bytes(libdeflate_zlib_compress_bound(compressor, shuffled.size()));
  const std::size_t size = libdeflate_zlib_compress(compressor, shuffled.data(), shuffled.size(),
                                                    bytes.data(), bytes.size());
  // The buffer holds the bound, so the stream always fits.
  bytes.resize(size);
  return bytes;
}

unsigned ThreadCount(const WriteOptions& options, std::size_t tasks) {
  const unsigned asked = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                             : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(asked, tasks));
}

}  // namespace

std::size_t ChunkRows(std::size_t rows, std::size_t bins) {
  return std::clamp<std::size_t>(kChunkBytes / (2 * bins), 1, rows);
}

std::vector<EncodedField> EncodeFields(const SweepRecord& sweep,
                                       const std::vector<std::size_t>& rays, SampleForm form,
                                       const WriteOptions& options,
                                       const std::filesystem::path& path) {
  const std::size_t bins = sweep.bins();
  const std::size_t chunk_rows = ChunkRows(rays.size(), bins);
  const std::size_t chunks = (rays.size() + chunk_rows - 1) / chunk_rows;

  std::vector<EncodedField> fields;
  std::vector<std::vector<std::uint16_t>> stored;
  for (const Field field : kFileFields) {
    const Markers markers = FreeMarkers(sweep, field, path);
    fields.push_back({field, markers.nodata, markers.undetect, {}});
    fields.back().chunks.resize(chunks);
    stored.push_back(StoredSamples(sweep, field, rays, chunks * chunk_rows, markers.nodata, form));
  }

  // Every chunk of every field is a task; the calling thread works on them too.
  const std::size_t tasks = fields.size() * chunks;
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      const Compressor compressor(libdeflate_alloc_compressor(options.deflate_level));
      if (!compressor)
        throw std::bad_alloc();
      std::vector<unsigned char> shuffled;
      for (std::size_t task = next++; task < tasks; task = next++) {
        const std::size_t field = task / chunks;
        const std::size_t chunk = task % chunks;
        const std::size_t first_row = chunk * chunk_rows;
        fields[field].chunks[chunk] = {
            first_row, EncodeChunk(compressor.get(), stored[field].data() + first_row * bins,
                                   chunk_rows * bins, shuffled)};
      }
    } catch (...) {
      next = tasks;
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure)
        failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < ThreadCount(options, tasks); ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already started, and this one, do the work
    }
  }
  work();
  for (std::thread& worker : workers)
    worker.join();
  if (failure)
    std::rethrow_exception(failure);
  return fields;
}

}  // namespace tolmera::kd::dm_export::internal
