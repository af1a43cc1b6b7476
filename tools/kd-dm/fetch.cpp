// SPDX-License-Identifier: Apache-2.0
// `kd-dm fetch`: the volumes of a window decoded, summarised per volume, and written as rows
// and a picture. Built on the Session's streaming fetch: volumes arrive decoded, in
// acquisition order, while the next ones are in transfer.
#include "commands.h"
#include "failures.h"
#include "heap_tuning.h"
#include "interrupt.h"
#include "progress.h"
#include "scan_window.h"
#include "table.h"
#include "volume_outputs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kd_dm_tool {
namespace {

using nlohmann::json;

struct VolumeSummary {
  dm::Volume volume;
  std::size_t rays;
  std::size_t bins;
  std::size_t with_v;  // bins with a velocity
  double v_min;
  double v_max;
  double snr_mean;
  // The sweep's, with the site information's gaps filled: Nyquist velocity and PRFs.
  dm::RadarParameters parameters;
};

// What one pass over a sweep's V and SNR samples gathers.
struct SampleTotals {
  std::uint64_t with_v = 0;
  std::uint16_t below_v_low = UINT16_MAX;
  std::uint16_t v_high = 0;
  std::uint64_t snr_sum = 0;
};

// The samples are read once, in blocks whose counts and sums fit 32 bits, so that the one
// loop over a block runs in vector lanes and each sample is loaded from memory once.
SampleTotals TotalOf(const std::uint16_t* v, const std::uint16_t* snr, std::size_t count) {
  constexpr std::size_t kBlock = 1 << 16;  // 65536 samples of at most 65535: below 2^32
  SampleTotals totals;
  for (std::size_t begin = 0; begin < count; begin += kBlock) {
    const std::size_t end = std::min(count, begin + kBlock);
    std::uint32_t with_v = 0;
    std::uint32_t snr_sum = 0;
    std::uint16_t below_low = totals.below_v_low;
    std::uint16_t high = totals.v_high;
    // Comparisons rather than std::min and std::max: the compiler keeps those references
    // out of vector lanes.
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint16_t sample = v[i];
      with_v += sample != 0 ? 1 : 0;
      // A V sample of 0 marks a bin without a velocity: it is no extreme. One less than
      // each sample, it wraps to the largest and drops out of the minimum without a branch.
      const auto below = static_cast<std::uint16_t>(sample - 1);
      below_low = below < below_low ? below : below_low;
      high = sample > high ? sample : high;
      snr_sum += snr[i];
    }
    totals.with_v += with_v;
    totals.snr_sum += snr_sum;
    totals.below_v_low = below_low;
    totals.v_high = high;
  }
  return totals;
}

// From the V and SNR samples. Values are linear in the samples (ScalingOf), so the extremes
// are those of the samples and the mean is that of the samples, scaled: exact to within 1e-12
// of the value, far below the table's decimals.
VolumeSummary Summarise(const dm::SweepRecord& sweep, const dm::SiteInformation* information) {
  const std::size_t count = sweep.rays() * sweep.bins();
  const SampleTotals totals =
      TotalOf(sweep.samples(dm::Field::kV).data(), sweep.samples(dm::Field::kSnr).data(), count);
  const std::uint16_t v_low = totals.below_v_low + 1;
  const dm::FieldScaling v_scaling = dm::ScalingOf(dm::Field::kV);
  const dm::FieldScaling snr_scaling = dm::ScalingOf(dm::Field::kSnr);
  VolumeSummary summary{sweep.volume(),
                        sweep.rays(),
                        sweep.bins(),
                        totals.with_v,
                        0,
                        0,
                        0,
                        information != nullptr
                            ? dm::WithSiteInformation(sweep.parameters(), *information)
                            : sweep.parameters()};
  summary.v_min = v_scaling.offset + v_scaling.gain * v_low;
  summary.v_max = v_scaling.offset + v_scaling.gain * totals.v_high;
  if (count > 0) {
    summary.snr_mean =
        snr_scaling.offset +
        snr_scaling.gain * (static_cast<double>(totals.snr_sum) / static_cast<double>(count));
  }
  return summary;
}

// "1000", or for a staggered or dual-PRF sequence "1200/900"; "-" when the DM sends none.
std::string PrfText(const std::vector<double>& prf) {
  if (prf.empty())
    return "-";
  std::string text;
  for (const double rate : prf)
    text += (text.empty() ? "" : "/") + Number(rate, 2);
  return text;
}

// The summary of the volumes. As a table, a row printed as each volume arrives: the columns
// are as wide as the window's volumes need before the first one arrives. As JSON (--format
// json), one document printed by Finish, the members of a volume those of the table's columns.
class Summary {
 public:
  Summary(const ScanWindow& found, bool as_json, std::ostream& out)
      : found_(found),
        as_json_(as_json),
        out_(out),
        table_({{"ACQUIRED (UTC)"},
                {"VOLUME"},
                {"RAYS", true},
                {"BINS", true},
                {"V DATA %", true},
                {"V MIN (m/s)", true},
                {"V MAX (m/s)", true},
                {"SNR MEAN (dB)", true},
                {"NYQUIST (m/s)", true},
                {"PRF (Hz)", true}}) {
    if (as_json_)
      return;
    for (const dm::Volume& volume : found.volumes) {
      table_.Widen(0, Width(dm::FormatTime(volume.started)));
      table_.Widen(1, Width(volume.id));
    }
    out_ << found.Heading() << '\n';
    table_.PrintHeader(out_);
  }

  void Add(const VolumeSummary& s) {
    const std::size_t count = s.rays * s.bins;
    const double coverage =
        count > 0 ? 100.0 * static_cast<double>(s.with_v) / static_cast<double>(count) : 0.0;
    const bool any = s.with_v > 0;
    const std::optional<double>& nyquist = s.parameters.nyquist_velocity;
    if (as_json_) {
      const auto optional = [](bool known, double value) { return known ? json(value) : json(); };
      // To the samples' 0.01 m/s, as the rows give velocities: 14.65, not 14.649999999999977.
      const auto velocity = [](double value) { return std::round(value * 100) / 100; };
      volumes_.push_back({{"id", s.volume.id},
                          {"acquisitionStarted", dm::FormatTime(s.volume.started)},
                          {"rays", s.rays},
                          {"bins", s.bins},
                          {"vDataPercent", coverage},
                          {"vMin", optional(any, velocity(s.v_min))},
                          {"vMax", optional(any, velocity(s.v_max))},
                          {"snrMean", s.snr_mean},
                          {"nyquistVelocity", optional(nyquist.has_value(), nyquist.value_or(0))},
                          {"nyquistVelocityDerived",
                           nyquist ? json(s.parameters.nyquist_velocity_derived) : json()},
                          {"prf", s.parameters.prf}});
      return;
    }
    table_.PrintRow({dm::FormatTime(s.volume.started), s.volume.id, std::to_string(s.rays),
                     std::to_string(s.bins), Number(coverage, 1), any ? Number(s.v_min, 2) : "-",
                     any ? Number(s.v_max, 2) : "-", Number(s.snr_mean, 2),
                     nyquist ? Number(*nyquist, 2) : "-", PrfText(s.parameters.prf)},
                    out_);
  }

  // Prints the JSON document.
  void Finish() {
    if (!as_json_)
      return;
    const json document = {{"site", found_.site.name},
                           {"siteId", found_.site.id},
                           {"scan", found_.scan.name},
                           {"scanId", found_.scan.id},
                           {"start", dm::FormatTime(found_.window.start)},
                           {"end", dm::FormatTime(found_.window.end)},
                           {"volumes", volumes_}};
    out_ << document.dump(2) << '\n';
  }

 private:
  const ScanWindow& found_;
  bool as_json_;
  std::ostream& out_;
  Table table_;
  json volumes_ = json::array();
};

}  // namespace

int Fetch(const Invocation& invocation) {
  TuneHeapForVolumes();
  const TimeWindow window = ParseWindow(invocation.Arg("START"), invocation.Arg("END"));
  if (invocation.georef && !invocation.csv && !invocation.json)
    throw UsageError("--georef adds to the rows of --csv or --json; give one of them");
  std::optional<dm::SiteInformationFile> sites;
  if (invocation.site_info)
    sites = dm::SiteInformationFile::Read(*invocation.site_info);
#ifdef KD_DM_TOOL_STANDARD_FILES
  // The standard files asked for, and --strict's refusal before any request when no site
  // information can fill what they would lack.
  std::vector<std::pair<FileFormat, std::string>> standard_files;
  if (invocation.odim_dir)
    standard_files.emplace_back(FileFormat::kOdim, *invocation.odim_dir);
  if (invocation.cfradial_dir)
    standard_files.emplace_back(FileFormat::kCfRadial, *invocation.cfradial_dir);
  if (invocation.strict && standard_files.empty())
    throw UsageError("--strict checks the files of --odim and --cfradial; give one of them");
  if (invocation.strict && !sites) {
    for (const auto& [format, directory] : standard_files)
      RefuseLackingFiles(format, nullptr);
  }
#endif
  // The outputs are created first: one that cannot be written is reported before any transfer.
  std::vector<std::unique_ptr<VolumeOutput>> outputs;
  if (invocation.csv)
    outputs.push_back(CsvRows(*invocation.csv, invocation.georef));
  if (invocation.json)
    outputs.push_back(JsonRows(*invocation.json, invocation.georef));
  if (invocation.png)
    outputs.push_back(PpiPng(*invocation.png));
#ifdef KD_DM_TOOL_STANDARD_FILES
  for (const auto& [format, directory] : standard_files)
    outputs.push_back(StandardFiles(format, directory, sites ? &*sites : nullptr));
#endif
  // With an output on standard output, the summary goes to standard error.
  std::ostream& summary_out = invocation.WritesToStandardOutput() ? std::cerr : std::cout;

  dm::Session session = OpenSession(invocation);
  const ScanWindow found = FindScanWindow(session, invocation, window);
  const dm::SiteInformation* information = sites ? sites->Find(found.site) : nullptr;
#ifdef KD_DM_TOOL_STANDARD_FILES
  if (invocation.strict && sites) {
    for (const auto& [format, directory] : standard_files)
      RefuseLackingFiles(format, information);
  }
#endif
  const std::string window_name = found.site.name + " / " + found.scan.name + " from " +
                                  dm::FormatTime(window.start) + " to " +
                                  dm::FormatTime(window.end);
  for (const auto& output : outputs)
    output->Begin(found.scan, window_name, found.volumes.size());

  std::vector<VolumeFailure> failures;
  Summary summary(found, invocation.json_format, summary_out);
  {
    Progress progress("fetched", found.volumes.size(), false);
    session.Fetch(found.site, found.scan, found.volumes,
                  [&](dm::Fetched<dm::SweepRecord>& fetched) {
                    if (fetched.error) {
                      failures.push_back({fetched.volume, fetched.error->what()});
                      progress.Step(VolumeLabel(fetched.volume), true);
                      return true;
                    }
                    const dm::SweepRecord& sweep = *fetched.value;
                    progress.Clear();
                    summary.Add(Summarise(sweep, information));
                    for (const auto& output : outputs)
                      output->Add(sweep);
                    progress.Step(VolumeLabel(fetched.volume), false);
                    return true;
                  });
  }
  ThrowIfInterrupted();
  summary.Finish();
  const bool all_failed = !failures.empty() && failures.size() == found.volumes.size();
  if (!all_failed) {
    for (const auto& output : outputs)
      output->Commit();
    for (const auto& output : outputs)
      std::cerr << "kd-dm: wrote " << output->Written() << '\n';
    for (const auto& output : outputs) {
      if (const std::string notice = output->Notice(); !notice.empty())
        std::cerr << "kd-dm: note: " << notice << '\n';
    }
  }
  return ReportFailures(failures, found.volumes.size());
}

}  // namespace kd_dm_tool
