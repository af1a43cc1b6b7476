// SPDX-License-Identifier: Apache-2.0
// The export of 20 volumes to ODIM_H5 and to CfRadial against writing the same 16-bit samples
// raw to disk, in alternating rounds, and the files' sizes against the DM's LZ4 replies. Each
// format is written volume after volume twice: file by file (WriteToDirectory) and with a
// DirectoryWriter, which makes the next file while the previous one is flushed.
//   export_bench DIRECTORY [ROUNDS]
// The volumes are the synthetic world's Harrowfield PPI_0.5 from 2024-06-01T12:00:00Z, decoded
// from the replies dm-emulator serves for them. Every write is flushed to disk before it counts
// as done: the raw samples with fsync, the exports as WriteFile does it (written under a
// temporary name, flushed, renamed). The raw write without the flush is reported beside it.
#include <kd_dm_export/kd_dm_export.h>

#include "encoding.h"
#include "world.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace dm = tolmera::kd::dm_client;
namespace emulator = tolmera::kd::dm_emulator;
namespace ex = tolmera::kd::dm_export;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kVolumes = 20;
constexpr int kDefaultRounds = 11;
constexpr double kMegabyte = 1e6;

struct Volumes {
  std::vector<dm::SweepRecord> records;
  std::size_t reply_bytes = 0;
};

Volumes DecodedVolumes() {
  const emulator::World world;
  const std::int64_t from = 1717243200LL * 1'000'000'000;  // 2024-06-01T12:00:00Z
  Volumes volumes;
  for (const emulator::Volume& volume : world.volumes()) {
    const emulator::Scan& scan = world.scans()[volume.scan];
    const emulator::Site& site = world.sites()[scan.site];
    if (site.name != "Harrowfield" || scan.name != "PPI_0.5" || volume.started < from ||
        volumes.records.size() == kVolumes) {
      continue;
    }
    const emulator::SweepSamples samples = world.Samples(volume);
    std::string replies[3];
    for (const emulator::Moment moment :
         {emulator::Moment::kV, emulator::Moment::kDsme, emulator::Moment::kSnr}) {
      std::string& reply = replies[static_cast<int>(moment)];
      reply = emulator::EncodeMoment(scan, volume, samples, moment);
      volumes.reply_bytes += reply.size();
    }
    const dm::Site dm_site{site.id,        site.name,     site.model,   site.type,
                           site.longitude, site.latitude, site.altitude};
    dm::Scan dm_scan;
    dm_scan.id = scan.uuid;
    dm_scan.name = scan.name;
    dm_scan.site_id = site.id;
    dm_scan.fixed_angle = scan.elevation;
    dm_scan.rays = static_cast<std::uint64_t>(scan.rays);
    dm_scan.bins = static_cast<std::uint64_t>(scan.bins);
    dm_scan.range_start = scan.range_start;
    dm_scan.range_step = scan.range_step;
    const dm::Volume dm_volume{volume.uuid, dm::TimePoint(std::chrono::nanoseconds(volume.started)),
                               dm::TimePoint(std::chrono::nanoseconds(volume.finished)),
                               volume.sweep_id, scan.uuid};
    volumes.records.push_back(
        dm::SweepRecord::Decode(dm_site, dm_scan, dm_volume, replies[0], replies[1], replies[2]));
  }
  return volumes;
}

// Writes the record's three fields, sample after sample, into `path`; flushed to disk when
// `flush`.
void WriteRaw(const dm::SweepRecord& record, const fs::path& path, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  const std::size_t bytes = 2 * record.rays() * record.bins();
  for (const dm::Field field : {dm::Field::kV, dm::Field::kDsme, dm::Field::kSnr}) {
    const auto* data = reinterpret_cast<const char*>(record.samples(field));
    for (std::size_t done = 0; ok && done < bytes;) {
      const ssize_t written = ::write(fd, data + done, bytes - done);
      ok = written > 0;
      done += ok ? static_cast<std::size_t>(written) : 0;
    }
  }
  ok = ok && (!flush || ::fsync(fd) == 0);
  if (fd >= 0)
    ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::size_t Bytes(const fs::path& directory) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(directory))
    bytes += entry.file_size();
  return bytes;
}

// Processor time of the whole process, every thread's, in user and system mode.
double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto milliseconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path directory = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : kDefaultRounds;
  const Volumes volumes = DecodedVolumes();
  if (volumes.records.size() != kVolumes || rounds < 1) {
    std::fprintf(stderr, "export_bench: %zu volumes, %d rounds\n", volumes.records.size(), rounds);
    return 1;
  }
  using Records = std::vector<dm::SweepRecord>;
  const auto each = [](std::function<void(const dm::SweepRecord&, const fs::path&)> write) {
    return [write](const Records& records, const fs::path& into) {
      for (const dm::SweepRecord& record : records)
        write(record, into);
    };
  };
  const auto pipelined = [](ex::Format format) {
    return [format](const Records& records, const fs::path& into) {
      ex::DirectoryWriter writer(format, into);
      for (const dm::SweepRecord& record : records)
        writer.Write(record);
      writer.Finish();
    };
  };
  struct Contender {
    const char* name;
    fs::path directory;
    std::function<void(const Records&, const fs::path&)> write;
    std::vector<double> milliseconds{};
    std::vector<double> cpu_milliseconds{};
  };
  std::vector<Contender> contenders = {
      {"raw samples, flushed", directory / "raw",
       each([](const dm::SweepRecord& record, const fs::path& into) {
         WriteRaw(record, into / (record.volume().id + ".raw"), true);
       })},
      {"ODIM_H5, file by file", directory / "odim",
       each([](const dm::SweepRecord& record, const fs::path& into) {
         ex::WriteToDirectory(record, ex::Format::kOdim, into);
       })},
      {"ODIM_H5, DirectoryWriter", directory / "odim-pipelined", pipelined(ex::Format::kOdim)},
      {"CfRadial, file by file", directory / "cfradial",
       each([](const dm::SweepRecord& record, const fs::path& into) {
         ex::WriteToDirectory(record, ex::Format::kCfRadial, into);
       })},
      {"CfRadial, DirectoryWriter", directory / "cfradial-pipelined",
       pipelined(ex::Format::kCfRadial)},
      {"raw samples, not flushed", directory / "raw-unflushed",
       each([](const dm::SweepRecord& record, const fs::path& into) {
         WriteRaw(record, into / (record.volume().id + ".raw"), false);
       })},
  };
  for (Contender& contender : contenders) {
    fs::remove_all(contender.directory);
    fs::create_directories(contender.directory);
    ex::CheckDirectory(contender.directory);
  }
  // Each round runs every contender once, starting with a different one each round.
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      Contender& contender = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      const double cpu_start = CpuMilliseconds();
      const Clock::time_point start = Clock::now();
      contender.write(volumes.records, contender.directory);
      contender.milliseconds.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      contender.cpu_milliseconds.push_back(CpuMilliseconds() - cpu_start);
    }
  }

  const dm::SweepRecord& first = volumes.records.front();
  const double raw_ms = Median(contenders[0].milliseconds);
  const auto replies = static_cast<double>(volumes.reply_bytes);
  std::printf(
      "%zu volumes of %zu rays x %zu bins, %d alternating rounds, %u processors; median "
      "time of each:\n",
      kVolumes, first.rays(), first.bins(), rounds, std::thread::hardware_concurrency());
  for (const Contender& contender : contenders) {
    const double ms = Median(contender.milliseconds);
    const double mb = static_cast<double>(Bytes(contender.directory)) / kMegabyte;
    std::printf(
        "  %-28s %7.1f ms  %5.2fx the flushed raw write  (processor time %7.1f ms)  "
        "%5.1f MB  %4.2fx the DM's LZ4 replies\n",
        contender.name, ms, ms / raw_ms, Median(contender.cpu_milliseconds), mb,
        mb * kMegabyte / replies);
  }
  std::printf(
      "  (the DM's LZ4 replies: %.1f MB; target for the DirectoryWriter: ODIM_H5 <= 2.0x and "
      "CfRadial <= 2.5x the flushed raw write)\n",
      replies / kMegabyte);
  for (const Contender& contender : contenders)
    fs::remove_all(contender.directory);
  return 0;
}
