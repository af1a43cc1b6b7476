// SPDX-License-Identifier: Apache-2.0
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
// A sample's bits read as a signed integer after flipping this bit are the sample less
// kSignedOffset.
constexpr std::uint16_t kSignBit = 0x8000;
// Low bytes whose first kProbeBytes deflate to this share of their size or more are noise.
constexpr std::size_t kProbeBytes = 8192;
constexpr double kNoiseRatio = 0.95;
// zlib's stream header: deflate with a 32 KiB window (the level it names only informs).
constexpr unsigned char kZlibMethod = 0x78;
constexpr unsigned char kZlibFastestFlags = 0x01;
constexpr std::size_t kStoredBlockBytes = 65535;

struct Markers {
  std::uint16_t nodata;
  std::uint16_t undetect;
};

// Whether every bin has a value of the field. Elsewhere a bin has a value where its V sample is
// not 0 (SweepRecord::HasValue).
bool EveryBinHasValue(Field field) {
  return field == Field::kSnr;
}

// The lowest and the highest sample value that no bin with a value holds.
Markers FreeMarkers(const SweepRecord& sweep, Field field, const std::filesystem::path& path) {
  std::vector<std::uint8_t> used(kSampleValues, 0);
  const std::uint16_t* v = sweep.samples(Field::kV).data();
  const std::uint16_t* samples = sweep.samples(field).data();
  const std::size_t count = sweep.rays() * sweep.bins();
  const bool every_bin = EveryBinHasValue(field);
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
            " of the 65536 16-bit values, leaving fewer than two to mark bins without a value",
        path);
  }
  return {static_cast<std::uint16_t>(lowest - used.begin()),
          static_cast<std::uint16_t>(highest.base() - 1 - used.begin())};
}

// Where a field's stored values come from: the DM's samples, `nodata` in the bins without a
// value, the sign bit flipped for SampleForm::kSigned.
struct FieldSource {
  const std::uint16_t* v;
  const std::uint16_t* samples;
  bool every_bin;  // EveryBinHasValue
  std::uint16_t nodata;
  std::uint16_t flip;
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

void AppendBigEndian32(std::uint32_t value, std::vector<unsigned char>& out) {
  for (const int shift : {24, 16, 8, 0})
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// Deflates `size` bytes (a raw deflate stream when `zlib` is false) into `scratch` and returns
// the stream's length.
std::size_t Deflate(libdeflate_compressor* compressor, const unsigned char* bytes, std::size_t size,
                    bool zlib, std::vector<unsigned char>& scratch) {
  scratch.resize(std::max(scratch.size(), libdeflate_zlib_compress_bound(compressor, size)));
  // The scratch holds the bound, so the stream always fits.
  return zlib
             ? libdeflate_zlib_compress(compressor, bytes, size, scratch.data(), scratch.size())
             : libdeflate_deflate_compress(compressor, bytes, size, scratch.data(), scratch.size());
}

// A zlib stream of the shuffled chunk whose low bytes are stored as they are, in stored
// deflate blocks, and whose high bytes are deflated.
std::vector<unsigned char> StoredLowBytes(libdeflate_compressor* compressor,
                                          const std::vector<unsigned char>& shuffled,
                                          std::vector<unsigned char>& scratch) {
  const std::size_t half = shuffled.size() / 2;
  const std::size_t deflated = Deflate(compressor, shuffled.data() + half, half, false, scratch);
  std::vector<unsigned char> bytes = {kZlibMethod, kZlibFastestFlags};
  bytes.reserve(half + half / kStoredBlockBytes * 5 + 5 + deflated + 4);
  for (std::size_t from = 0; from < half; from += kStoredBlockBytes) {
    const std::size_t length = std::min(kStoredBlockBytes, half - from);
    // Not the final block, stored: the header's three bits, padded to a byte; then the length
    // and its complement, little-endian.
    const auto low = static_cast<unsigned char>(length & 0xFF);
    const auto high = static_cast<unsigned char>(length >> 8);
    bytes.insert(bytes.end(), {0, low, high, static_cast<unsigned char>(~low),
                               static_cast<unsigned char>(~high)});
    bytes.insert(bytes.end(), shuffled.begin() + static_cast<std::ptrdiff_t>(from),
                 shuffled.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  // The deflated high bytes end in the final block.
  bytes.insert(bytes.end(), scratch.begin(),
               scratch.begin() + static_cast<std::ptrdiff_t>(deflated));
  AppendBigEndian32(libdeflate_adler32(1, shuffled.data(), shuffled.size()), bytes);
  return bytes;
}

// What a thread keeps from task to task.
class Worker {
 public:
  explicit Worker(int level) : level_(level) {}

  libdeflate_compressor* compressor() {
    if (!compressor_) {
      compressor_.reset(libdeflate_alloc_compressor(level_));
      if (!compressor_)
        throw std::bad_alloc();
    }
    return compressor_.get();
  }
  std::vector<unsigned char>& shuffled() { return shuffled_; }
  std::vector<unsigned char>& scratch() { return scratch_; }

 private:
  int level_;
  Compressor compressor_;
  std::vector<unsigned char> shuffled_;
  std::vector<unsigned char> scratch_;
};

// Runs task(i, worker) for every i below `count` on up to `threads` threads, the calling thread
// among them, and raises what the first failing task raised.
template <class Task>
void RunTasks(std::size_t count, unsigned threads, int level, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      Worker worker(level);
      for (std::size_t i = next++; i < count; i = next++)
        task(i, worker);
    } catch (...) {
      next = count;
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure)
        failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < std::min<std::size_t>(threads, count); ++i) {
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
}

// Puts the stored values of rows [first_row, first_row + chunk_rows) into `shuffled`: all low
// bytes, then all high bytes. Rows past the last ray pad the chunk with nodata.
void ShuffleRows(const FieldSource& source, const std::vector<std::size_t>& rays,
                 std::size_t first_row, std::size_t chunk_rows, std::size_t bins,
                 std::vector<unsigned char>& shuffled) {
  const std::size_t count = chunk_rows * bins;
  shuffled.resize(2 * count);
  const auto pad = static_cast<std::uint16_t>(source.nodata ^ source.flip);
  for (std::size_t r = 0; r < chunk_rows; ++r) {
    unsigned char* low = shuffled.data() + r * bins;
    unsigned char* high = low + count;
    const std::size_t row = first_row + r;
    if (row >= rays.size()) {
      std::fill_n(low, bins, static_cast<unsigned char>(pad & 0xFF));
      std::fill_n(high, bins, static_cast<unsigned char>(pad >> 8));
      continue;
    }
    const std::uint16_t* v = source.v + rays[row] * bins;
    const std::uint16_t* samples = source.samples + rays[row] * bins;
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const std::uint16_t sample = source.every_bin || v[bin] != 0 ? samples[bin] : source.nodata;
      const auto stored = static_cast<std::uint16_t>(sample ^ source.flip);
      low[bin] = static_cast<unsigned char>(stored & 0xFF);
      high[bin] = static_cast<unsigned char>(stored >> 8);
    }
  }
}

// Deflates the shuffled chunk into a zlib stream. Low bytes that are noise (as in most
// moments) would take a third of the time and shrink by nothing: when the first of them do not
// shrink, they are stored as they are.
std::vector<unsigned char> EncodeChunk(Worker& worker) {
  const std::vector<unsigned char>& shuffled = worker.shuffled();
  std::vector<unsigned char>& scratch = worker.scratch();
  libdeflate_compressor* compressor = worker.compressor();
  if (shuffled.size() > 4 * kProbeBytes &&
      static_cast<double>(Deflate(compressor, shuffled.data(), kProbeBytes, false, scratch)) >=
          kNoiseRatio * kProbeBytes) {
    return StoredLowBytes(compressor, shuffled, scratch);
  }
  const std::size_t size = Deflate(compressor, shuffled.data(), shuffled.size(), true, scratch);
  return {scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size)};
}

unsigned ThreadCount(const WriteOptions& options) {
  return options.threads > 0 ? static_cast<unsigned>(options.threads)
                             : std::max(1u, std::thread::hardware_concurrency());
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
  const unsigned threads = ThreadCount(options);
  const int level = options.deflate_level;

  // The fields' markers, then every chunk of every field, shared out among the threads.
  std::vector<EncodedField> fields(kFileFields.size());
  RunTasks(fields.size(), threads, level, [&](std::size_t f, Worker&) {
    const Markers markers = FreeMarkers(sweep, kFileFields[f], path);
    fields[f] = {kFileFields[f], markers.nodata, markers.undetect,
                 std::vector<EncodedChunk>(chunks)};
  });
  RunTasks(fields.size() * chunks, threads, level, [&](std::size_t task, Worker& worker) {
    EncodedField& field = fields[task / chunks];
    const FieldSource source = {sweep.samples(Field::kV).data(), sweep.samples(field.field).data(),
                                EveryBinHasValue(field.field), field.nodata,
                                form == SampleForm::kSigned ? kSignBit : std::uint16_t{0}};
    const std::size_t first_row = task % chunks * chunk_rows;
    ShuffleRows(source, rays, first_row, chunk_rows, bins, worker.shuffled());
    field.chunks[task % chunks] = {first_row, EncodeChunk(worker)};
  });
  return fields;
}

}  // namespace tolmera::kd::dm_export::internal
