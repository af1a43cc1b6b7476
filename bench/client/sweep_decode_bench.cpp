// SPDX-License-Identifier: Apache-2.0
// Sweep decode throughput against its physical floor (LZ4-decompressing the same three
// buffers and writing a table of the same size), and the decode's peak memory relative to
// the table it produces. Beside it, the Session's record of the same replies decoded into a
// new record and into the one decoded before, as a long fetch does.
#include "resident_memory.h"

#include "internal/sweep_record.h"

#include <kd_dm_client/kd_dm_sweep_data.h>
#include <kd_dm_client/sweep_record.h>

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A weather-like moment: a smooth field plus noise, with no-data beyond a ragged echo edge,
// so the LZ4 blocks compress as real ones do.
struct Moments {
  std::vector<std::uint16_t> v, dsme, snr;
};

Moments SyntheticMoments(std::int64_t rays, std::int64_t bins) {
  Moments m;
  std::mt19937 noise(42);
  std::normal_distribution<double> jitter(0.0, 40.0);
  for (std::int64_t ray = 0; ray < rays; ++ray) {
    const double azimuth = 2.0 * M_PI * static_cast<double>(ray) / static_cast<double>(rays);
    const std::int64_t echo_end =
        bins * 3 / 4 +
        static_cast<std::int64_t>(static_cast<double>(bins) / 8 * std::sin(3 * azimuth));
    for (std::int64_t bin = 0; bin < bins; ++bin) {
      const bool echo = bin < echo_end;
      const double velocity = 1200.0 * std::cos(azimuth) + jitter(noise);
      m.v.push_back(echo ? static_cast<std::uint16_t>(32768 + velocity) : 0);
      m.dsme.push_back(static_cast<std::uint16_t>(1 + (ray * 182) % 65534));
      m.snr.push_back(
          static_cast<std::uint16_t>(35768.0 - 4.0 * static_cast<double>(bin) + jitter(noise)));
    }
  }
  return m;
}

std::string Lz4Block(const std::vector<std::uint16_t>& samples) {
  const int raw_size = static_cast<int>(samples.size() * 2);
  std::string block(LZ4_compressBound(raw_size), '\0');
  block.resize(LZ4_compress_default(reinterpret_cast<const char*>(samples.data()), block.data(),
                                    raw_size, static_cast<int>(block.size())));
  return block;
}

struct Input {
  SweepConfigurations geometry;
  std::string v, dsme, snr;  // serialized sweeps, as served
  std::vector<std::string> blocks;
  int uncompressed_size;
  std::int64_t rows;
};

Input MakeInput(std::int64_t rays, std::int64_t bins) {
  const Moments moments = SyntheticMoments(rays, bins);
  Input input;
  RayConfigurations range_scale;
  range_scale.setStepScaleCount(bins);
  range_scale.setStepScaleStart(500.0);
  range_scale.setStepScaleStep(250.0);
  input.geometry.setStepScaleCount(rays);
  input.geometry.setRayConfigurations(range_scale);
  input.uncompressed_size = static_cast<int>(rays * bins * 2);
  input.rows = rays * bins;
  auto serialize = [&](const std::vector<std::uint16_t>& samples, bool with_rays) {
    tkd::pb::input::Sweep sweep;
    sweep.set_index(0);
    auto* buffer = sweep.add_sweep_moment()->mutable_data();
    buffer->set_uncompressed_size(input.uncompressed_size);
    buffer->set_data(Lz4Block(samples));
    input.blocks.push_back(buffer->data());
    for (std::int64_t ray = 0; with_rays && ray < rays; ++ray) {
      auto* time = sweep.add_ray()->mutable_start_time();
      time->set_esec(1614834367 + ray / 30);
      time->set_usec(0);
    }
    return sweep.SerializeAsString();
  };
  input.v = serialize(moments.v, true);
  input.dsme = serialize(moments.dsme, false);
  input.snr = serialize(moments.snr, false);
  return input;
}

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

SweepData Parsed(const Input& input) {
  SweepData data;
  std::istringstream v(input.v);
  std::istringstream dsme(input.dsme);
  std::istringstream snr(input.snr);
  data.setSweepData(v, input.geometry, dsme, snr);
  return data;
}

void BM_Decode(benchmark::State& state) {
  const Input input = MakeInput(state.range(0), state.range(1));
  SweepData data = Parsed(input);
  for (auto _ : state) {
    data.setUncompressedData(input.geometry);
    benchmark::DoNotOptimize(data.getDataMatrix().data());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.rows),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// As a record fetched from the DM decodes: into a fresh SweepData, so the table is new memory.
void BM_DecodeFresh(benchmark::State& state) {
  const Input input = MakeInput(state.range(0), state.range(1));
  const SweepData parsed = Parsed(input);
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<SweepData>(parsed);
    state.ResumeTiming();
    data->setUncompressedData(input.geometry);
    benchmark::DoNotOptimize(data->getDataMatrix().data());
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.rows),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Floor(benchmark::State& state) {
  const Input input = MakeInput(state.range(0), state.range(1));
  // The floor allocates nothing: its buffers and its table are reused across iterations, and
  // backed by huge pages as the decoder's are.
  SweepData::Matrix table(input.rows, 5);
  AdviseHugePages(table.data(), sizeof(double) * table.size());
  std::vector<std::unique_ptr<char[]>> buffers;
  for (std::size_t i = 0; i < input.blocks.size(); ++i) {
    buffers.emplace_back(new char[input.uncompressed_size]);
    AdviseHugePages(buffers.back().get(), input.uncompressed_size);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < input.blocks.size(); ++i) {
      const std::string& block = input.blocks[i];
      benchmark::DoNotOptimize(LZ4_decompress_safe(
          block.data(), buffers[i].get(), static_cast<int>(block.size()), input.uncompressed_size));
      benchmark::DoNotOptimize(buffers[i].get());
    }
    for (Eigen::Index column = 0; column < 5; ++column) {
      table.col(column).setConstant(static_cast<double>(column));
    }
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.rows),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The Session's record of the same replies: a new one each time (range 2 is 0), or decoded
// into the record of the iteration before, which nothing else holds (1).
void BM_Record(benchmark::State& state) {
  const Input input = MakeInput(state.range(0), state.range(1));
  namespace dm = tolmera::kd::dm_client;
  const dm::Site site{"site-1", "Harrowfield", "model", "type", 24.87, 60.90, 139.0};
  dm::Scan scan;
  scan.id = "scan-1";
  scan.site_id = site.id;
  scan.rays = static_cast<std::uint64_t>(state.range(0));
  scan.bins = static_cast<std::uint64_t>(state.range(1));
  scan.range_start = 500.0;
  scan.range_step = 250.0;
  const dm::Volume volume{"volume-1", {}, {}, "0", scan.id};
  const bool reuse = state.range(2) != 0;
  dm::SweepRecord record;
  for (auto _ : state) {
    if (reuse) {
      dm::internal::SweepRecordReuse::DecodeInto(record, site, scan, volume, input.v, input.dsme,
                                                 input.snr);
    } else {
      record = dm::SweepRecord::Decode(site, scan, volume, input.v, input.dsme, input.snr);
    }
    benchmark::DoNotOptimize(record.samples(dm::Field::kV).data());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(input.rows),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Decode)->Args({360, 1000})->Args({720, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record)
    ->Args({360, 1000, 0})
    ->Args({360, 1000, 1})
    ->Args({720, 4000, 0})
    ->Args({720, 4000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFresh)->Args({360, 1000})->Args({720, 4000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Args({360, 1000})->Args({720, 4000})->Unit(benchmark::kMillisecond);

// Peak memory of one whole decode (parse and table) in a fresh child, over the table size.
void ReportPeakMemory(std::int64_t rays, std::int64_t bins) {
  const Input input = MakeInput(rays, bins);
  const double table_kib = static_cast<double>(input.rows) * 5 * sizeof(double) / 1024.0;
  const pid_t child = fork();
  if (child == 0) {
    const long before = ResidentKiB();
    SweepData data = Parsed(input);
    benchmark::DoNotOptimize(data.getDataMatrix().data());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of one %lldx%lld decode: %.0f KiB over a %.0f KiB table = %.2fx\n",
                static_cast<long long>(rays), static_cast<long long>(bins),
                static_cast<double>(usage.ru_maxrss - before), table_kib,
                static_cast<double>(usage.ru_maxrss - before) / table_kib);
    std::fflush(stdout);
    _exit(data.getDataMatrix().rows() == input.rows ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  ReportPeakMemory(360, 1000);
  ReportPeakMemory(720, 4000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
