// `kd-dm fetch`: the volumes of a window decoded, summarised per volume, and written as rows
// and a picture. Built on the Session's streaming fetch: volumes arrive decoded, in
// acquisition order, while the next ones are in transfer.
#include "commands.h"
#include "failures.h"
#include "interrupt.h"
#include "output_file.h"
#include "ppi_picture.h"
#include "progress.h"
#include "scan_window.h"
#include "table.h"
#include "volume_outputs.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kd_dm_tool {
namespace {

struct VolumeSummary {
  dm::Volume volume;
  std::size_t rays;
  std::size_t bins;
  std::size_t with_v;  // bins with a velocity
  double v_min;
  double v_max;
  double snr_mean;
};

// `values` is room for one field's values, kept from volume to volume.
VolumeSummary Summarise(const dm::SweepRecord& sweep, std::vector<double>& values) {
  const std::size_t count = sweep.rays() * sweep.bins();
  VolumeSummary summary{sweep.volume(),
                        sweep.rays(),
                        sweep.bins(),
                        0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN(),
                        0.0};
  values.resize(count);
  sweep.Values(dm::Field::kV, values.data());
  for (const double v : values) {
    if (std::isnan(v))
      continue;
    summary.v_min = summary.with_v == 0 ? v : std::min(summary.v_min, v);
    summary.v_max = summary.with_v == 0 ? v : std::max(summary.v_max, v);
    ++summary.with_v;
  }
  sweep.Values(dm::Field::kSnr, values.data());
  double snr_sum = 0;
  for (const double snr : values)
    snr_sum += snr;
  if (count > 0)
    summary.snr_mean = snr_sum / static_cast<double>(count);
  return summary;
}

void PrintSummaries(const ScanWindow& found, const std::vector<VolumeSummary>& summaries) {
  std::cout << found.Heading() << '\n';
  Table table({{"ACQUIRED (UTC)"},
               {"VOLUME"},
               {"RAYS", true},
               {"BINS", true},
               {"V DATA %", true},
               {"V MIN (m/s)", true},
               {"V MAX (m/s)", true},
               {"SNR MEAN (dB)", true}});
  for (const VolumeSummary& s : summaries) {
    const std::size_t count = s.rays * s.bins;
    const double coverage =
        count > 0 ? 100.0 * static_cast<double>(s.with_v) / static_cast<double>(count) : 0.0;
    const bool any = s.with_v > 0;
    table.Add({dm::FormatTime(s.volume.started), s.volume.id, std::to_string(s.rays),
               std::to_string(s.bins), Number(coverage, 1), any ? Number(s.v_min, 2) : "-",
               any ? Number(s.v_max, 2) : "-", Number(s.snr_mean, 2)});
  }
  table.Print(std::cout);
}

}  // namespace

int Fetch(const Invocation& invocation) {
  const TimeWindow window = ParseWindow(invocation.args[3], invocation.args[4]);
  // The files are created first: one that cannot be written is reported before any transfer.
  std::vector<std::unique_ptr<VolumeOutput>> outputs;
  if (invocation.csv)
    outputs.push_back(CsvRows(*invocation.csv, invocation.georef));
  if (invocation.json_file)
    outputs.push_back(JsonRows(*invocation.json_file, invocation.georef));
  std::optional<OutputFile> png;
  if (invocation.png)
    png.emplace(*invocation.png);

  dm::Session session = OpenSession(invocation);
  const ScanWindow found = FindScanWindow(session, invocation, window);

  std::vector<VolumeSummary> summaries;
  std::vector<VolumeFailure> failures;
  std::optional<dm::SweepRecord> latest;
  {
    Progress progress("fetched", found.volumes.size(), false);
    std::vector<double> values;
    session.Fetch(found.site, found.scan, found.volumes,
                  [&](dm::Fetched<dm::SweepRecord>& fetched) {
                    if (fetched.error) {
                      failures.push_back({fetched.volume, fetched.error->what()});
                      progress.Step(VolumeLabel(fetched.volume), true);
                      return true;
                    }
                    const dm::SweepRecord& sweep = *fetched.value;
                    summaries.push_back(Summarise(sweep, values));
                    for (const auto& output : outputs)
                      output->Add(sweep);
                    if (png)
                      latest = sweep;
                    progress.Step(VolumeLabel(fetched.volume), false);
                    return true;
                  });
  }
  ThrowIfInterrupted();
  const bool all_failed = !failures.empty() && failures.size() == found.volumes.size();
  if (png && !latest && !all_failed) {
    throw Failure("no volume of " + found.site.name + " / " + found.scan.name + " from " +
                  dm::FormatTime(window.start) + " to " + dm::FormatTime(window.end) + " to draw");
  }
  if (!all_failed) {
    for (const auto& output : outputs)
      output->Commit();
    if (png)
      WritePpiPng(*png, *latest);
  }

  PrintSummaries(found, summaries);
  if (!all_failed) {
    for (const auto& output : outputs)
      std::cerr << "kd-dm: wrote " << output->Written() << '\n';
    if (png)
      std::cerr << "kd-dm: wrote " << png->path() << " (volume " << latest->volume().id << ")\n";
  }
  return ReportFailures(failures, found.volumes.size());
}

}  // namespace kd_dm_tool
