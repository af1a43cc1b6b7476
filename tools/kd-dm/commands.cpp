#include "commands.h"

#include "dm_access.h"
#include "failures.h"
#include "ppi_picture.h"
#include "progress.h"
#include "table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>

namespace kd_dm_tool {
namespace {

using nlohmann::json;
using tolmera::kd::dm_client::zulu2epoch;

constexpr double kNoData = std::numeric_limits<double>::max();
enum Column { kRayTime, kV, kRange, kDsme, kSnr };

// The time texts DMs take: checked here, so that a typo is reported as such rather than as
// whatever the DM makes of it.
void CheckTime(const char* name, const std::string& text) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?Z)");
  bool valid = std::regex_match(text, form);
  if (valid) {
    // A date that does not exist (2024-02-30) reads back as another one.
    valid = UtcText(zulu2epoch(text)).substr(0, 19) == text.substr(0, 19);
  }
  if (!valid) {
    throw UsageError(std::string("bad time window: ") + name + " '" + text +
                     "' is not a UTC time such as 2024-06-01T10:00:00Z");
  }
}

// Nanoseconds into the second, from the optional fraction.
long Fraction(const std::string& text) {
  const auto dot = text.find('.');
  if (dot == std::string::npos)
    return 0;
  std::string digits = text.substr(dot + 1, text.size() - dot - 2);
  digits.resize(9, '0');
  return std::stol(digits);
}

void CheckWindow(const std::string& start, const std::string& end) {
  CheckTime("START", start);
  CheckTime("END", end);
  const auto a = std::make_pair(zulu2epoch(start), Fraction(start));
  const auto b = std::make_pair(zulu2epoch(end), Fraction(end));
  if (b < a)
    throw UsageError("bad time window: END " + end + " is before START " + start);
}

std::string SweepTypeName(SweepConfigurations::SweepType type) {
  switch (type) {
    case tkd::pb::input::SweepConfig_SweepType_PPI:
      return "PPI";
    case tkd::pb::input::SweepConfig_SweepType_RHI:
      return "RHI";
    case tkd::pb::input::SweepConfig_SweepType_MANUAL:
      return "MANUAL";
    case tkd::pb::input::SweepConfig_SweepType_POINTING:
      return "POINTING";
    default:
      return std::to_string(static_cast<int>(type));
  }
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string joined;
  for (const auto& item : items)
    joined += (joined.empty() ? "" : separator) + item;
  return joined;
}

// Several programmes may share a name; the commands work on the first, as the DM lists them.
const VolumeConfig& FirstConfig(const std::vector<VolumeConfig>& configs, const std::string& scan) {
  if (configs.size() > 1) {
    std::cerr << "kd-dm: " << configs.size() << " scan programmes are named '" << scan
              << "'; using the first, " << configs.front().getUuid() << '\n';
  }
  return configs.front();
}

void Print(const json& document) {
  std::cout << document.dump(2) << '\n';
}

// The volumes of one scan programme in a time window, as `volumes` and `fetch` name them:
// URL SITE SCAN START END.
struct Window {
  std::string site;
  std::string scan;
  std::string start;
  std::string end;
  // Found on the DM by Resolve().
  std::string source_id;
  VolumeConfig config;
  std::set<std::string> ids;
};

// The window the arguments name, checked before anything is asked of the DM.
Window CheckedWindow(const Invocation& invocation) {
  Window window;
  window.site = invocation.args[1];
  window.scan = invocation.args[2];
  window.start = invocation.args[3];
  window.end = invocation.args[4];
  CheckWindow(window.start, window.end);
  return window;
}

void Resolve(const Dm& dm, Window& window) {
  window.source_id = dm.SourceId(window.site);
  window.config = FirstConfig(dm.Configs(window.site, window.source_id, window.scan), window.scan);
  window.ids = dm.VolumeIds(window.source_id, window.config, window.start, window.end);
}

void PrintWindow(const Window& window, json volumes) {
  Print({{"site", window.site},
         {"sourceId", window.source_id},
         {"scan", window.scan},
         {"configuration", window.config.getUuid()},
         {"start", window.start},
         {"end", window.end},
         {"volumes", std::move(volumes)}});
}

void PrintHeading(const Window& window, std::size_t volumes) {
  std::cout << volumes << " volume" << (volumes == 1 ? "" : "s") << " of " << window.site << " / "
            << window.scan << " (" << window.config.getUuid() << ") from " << window.start << " to "
            << window.end << '\n';
}

struct VolumeSummary {
  std::string uuid;
  std::string sweep_id;
  std::string configuration_id;
  std::int64_t started;
  std::int64_t finished;
  std::uint64_t rays;
  std::uint64_t bins;
  std::int64_t rows;
  std::int64_t with_v;
  double v_min;
  double v_max;
  double snr_mean;
};

VolumeSummary Summarise(VolumeData& volume) {
  const SweepConfigurations& sweep = volume.getVolumeConfig().getSweepConfigurations();
  const SweepData::Matrix& table = volume.getSweepData().getDataMatrix();
  VolumeSummary summary{volume.getVolumeUuid(),
                        volume.getSweepId(),
                        volume.getVolumeConfigurationId(),
                        static_cast<std::int64_t>(volume.getAcquisitionStarted()),
                        static_cast<std::int64_t>(volume.getAcquisitionFinished()),
                        sweep.getStepScaleCount(),
                        sweep.getRayConfigurations().getStepScaleCount(),
                        table.rows(),
                        0,
                        kNoData,
                        -kNoData,
                        0.0};
  // One pass over the V and SNR columns, its reductions in vector lanes (the mean's rounding
  // may differ in the last bits from a sum in row order). The no-data marker is the largest
  // double, so it never wins a minimum.
  const double* v = table.col(kV).data();
  const double* snr = table.col(kSnr).data();
  const Eigen::Index rows = table.rows();
  std::int64_t with_v = 0;
  double v_min = kNoData;
  double v_max = -kNoData;
  double snr_sum = 0;
#pragma omp simd reduction(+ : with_v, snr_sum) reduction(min : v_min) reduction(max : v_max)
  for (Eigen::Index i = 0; i < rows; ++i) {
    const bool has_v = v[i] != kNoData;
    with_v += has_v ? 1 : 0;
    v_min = v[i] < v_min ? v[i] : v_min;
    const double counted = has_v ? v[i] : -kNoData;
    v_max = counted > v_max ? counted : v_max;
    snr_sum += snr[i];
  }
  summary.with_v = with_v;
  if (with_v > 0) {
    summary.v_min = v_min;
    summary.v_max = v_max;
  }
  if (rows > 0)
    summary.snr_mean = snr_sum / static_cast<double>(rows);
  return summary;
}

double Coverage(const VolumeSummary& s) {
  return s.rows > 0 ? 100.0 * static_cast<double>(s.with_v) / static_cast<double>(s.rows) : 0.0;
}

json SummaryJson(const VolumeSummary& s) {
  const auto value_or_null = [&](double v) { return s.with_v > 0 ? json(v) : json(nullptr); };
  return {{"uuid", s.uuid},
          {"sweepId", s.sweep_id},
          {"volumeConfigurationId", s.configuration_id},
          {"acquisitionStarted", UtcText(s.started)},
          {"acquisitionStartedSeconds", s.started},
          {"acquisitionFinished", UtcText(s.finished)},
          {"acquisitionFinishedSeconds", s.finished},
          {"rays", s.rays},
          {"bins", s.bins},
          {"rows", s.rows},
          {"vCoveragePercent", Coverage(s)},
          {"vMin", value_or_null(s.v_min)},
          {"vMax", value_or_null(s.v_max)},
          {"snrMean", s.snr_mean}};
}

// The decoded tables of all fetched volumes as CSV, one line per range bin; a bin without a V
// value has empty v and dsme fields.
class CsvWriter {
 public:
  explicit CsvWriter(const std::string& path)
      : path_(path), file_(std::fopen(path.c_str(), "w"), &std::fclose) {
    if (!file_)
      throw Failure("cannot write " + path);
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
    Write("volume,ray_time,v,range,dsme,snr\n");
  }

  void Add(VolumeData& volume) {
    const SweepData::Matrix& table = volume.getSweepData().getDataMatrix();
    const std::string prefix = volume.getVolumeUuid() + ',';
    for (Eigen::Index i = 0; i < table.rows(); ++i) {
      line_ = prefix;
      for (const Column column : {kRayTime, kV, kRange, kDsme, kSnr}) {
        const double value = table(i, column);
        if (value != kNoData)
          AppendNumber(value);
        line_ += column == kSnr ? '\n' : ',';
      }
      Write(line_);
    }
  }

  void Close() {
    if (std::fclose(file_.release()) != 0)
      throw Failure("cannot write " + path_);
  }

 private:
  void AppendNumber(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    line_.append(text, result.ptr);
  }
  void Write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
      throw Failure("cannot write " + path_);
  }

  std::string path_;
  std::unique_ptr<FILE, decltype(&std::fclose)> file_;
  std::string line_;
};

}  // namespace

void ListSources(const Invocation& invocation) {
  const Dm dm(invocation.args[0]);
  const std::vector<Source> sources = dm.Sources();
  if (invocation.json) {
    json list = json::array();
    for (const Source& s : sources) {
      const Location location = s.getSourceLocation();
      list.push_back({{"id", s.getSourceID()},
                      {"name", s.getSourceName()},
                      {"model", s.getSourceModel()},
                      {"type", s.getSourceType()},
                      {"longitude", location.getLongitude()},
                      {"latitude", location.getLatitude()},
                      {"altitude", location.getAltitude()}});
    }
    Print({{"url", dm.url()}, {"sources", std::move(list)}});
    return;
  }
  Table table({{"NAME"},
               {"ID"},
               {"MODEL"},
               {"TYPE"},
               {"LONGITUDE", true},
               {"LATITUDE", true},
               {"ALTITUDE (m)", true}});
  for (const Source& s : sources) {
    const Location location = s.getSourceLocation();
    table.Add({s.getSourceName(), s.getSourceID(), s.getSourceModel(), s.getSourceType(),
               Number(location.getLongitude(), 6), Number(location.getLatitude(), 6),
               Number(location.getAltitude(), 1)});
  }
  table.Print(std::cout);
}

void ListConfigs(const Invocation& invocation) {
  const Dm dm(invocation.args[0]);
  const std::string& site = invocation.args[1];
  const std::string& scan = invocation.args[2];
  const std::string source_id = dm.SourceId(site);
  const std::vector<VolumeConfig> configs = dm.Configs(site, source_id, scan);
  if (invocation.json) {
    json list = json::array();
    for (const VolumeConfig& c : configs) {
      const SweepConfigurations& s = c.getSweepConfigurations();
      const RayConfigurations& r = s.getRayConfigurations();
      list.push_back({{"uuid", c.getUuid()},
                      {"name", c.getName()},
                      {"sourceId", c.getSourceId()},
                      {"sweepType", SweepTypeName(s.getSweepType())},
                      {"angle", s.getAngle()},
                      {"rays", s.getStepScaleCount()},
                      {"bins", r.getStepScaleCount()},
                      {"rangeStart", r.getStepScaleStart()},
                      {"rangeStep", r.getStepScaleStep()},
                      {"moments", s.getMoments()}});
    }
    Print({{"site", site},
           {"sourceId", source_id},
           {"scan", scan},
           {"configurations", std::move(list)}});
    return;
  }
  Table table({{"UUID"},
               {"NAME"},
               {"TYPE"},
               {"ANGLE", true},
               {"RAYS", true},
               {"BINS", true},
               {"RANGE START (m)", true},
               {"RANGE STEP (m)", true},
               {"MOMENTS"}});
  for (const VolumeConfig& c : configs) {
    const SweepConfigurations& s = c.getSweepConfigurations();
    const RayConfigurations& r = s.getRayConfigurations();
    table.Add({c.getUuid(), c.getName(), SweepTypeName(s.getSweepType()), Number(s.getAngle(), 3),
               std::to_string(s.getStepScaleCount()), std::to_string(r.getStepScaleCount()),
               Number(r.getStepScaleStart(), 3), Number(r.getStepScaleStep(), 3),
               Join(s.getMoments(), ",")});
  }
  table.Print(std::cout);
}

void ListVolumes(const Invocation& invocation) {
  Window window = CheckedWindow(invocation);
  Resolve(Dm(invocation.args[0]), window);
  if (invocation.json) {
    PrintWindow(window, window.ids);
    return;
  }
  PrintHeading(window, window.ids.size());
  Table table({{"VOLUME"}});
  for (const std::string& id : window.ids)
    table.Add({id});
  table.Print(std::cout);
}

void Fetch(const Invocation& invocation) {
  Window window = CheckedWindow(invocation);
  std::optional<CsvWriter> csv;
  if (invocation.csv)
    csv.emplace(*invocation.csv);

  const Dm dm(invocation.args[0]);
  Resolve(dm, window);
  const std::set<std::string>& ids = window.ids;
  const VolumeConfig& config = window.config;

  // The volumes come in library calls of at most kVolumesPerCall, each reading the DM's whole
  // volume list once: the list is not read again per volume however long the window, and a
  // call's replies stay within a few dozen megabytes. A call's volumes are then decoded and
  // summarised by two threads, which share nothing but the finishing step; with a CSV file,
  // by one, so that its rows follow the list. Only the volumes in hand and the latest one (for
  // the picture) hold a decoded table.
  constexpr std::size_t kVolumesPerCall = 32;
  std::vector<VolumeSummary> summaries;
  std::optional<VolumeData> latest;
  {
    Progress progress(ids.size());
    std::mutex finishing;
    const auto finish = [&](VolumeData& volume, VolumeSummary summary) {
      const std::lock_guard<std::mutex> lock(finishing);
      progress.Step(volume.getVolumeUuid() + " " + UtcText(summary.started));
      summaries.push_back(std::move(summary));
      if (invocation.png &&
          (!latest || volume.getAcquisitionStarted() > latest->getAcquisitionStarted())) {
        latest = std::move(volume);
      }
    };
    const auto decode_all = [&](std::vector<VolumeData>& volumes) {
      std::atomic<std::size_t> next{0};
      std::atomic<bool> failed{false};
      const auto work = [&] {
        try {
          for (std::size_t i = next++; i < volumes.size() && !failed; i = next++) {
            VolumeData& volume = volumes[i];
            dm.Decode(config, volume);
            VolumeSummary summary = Summarise(volume);
            if (csv)
              csv->Add(volume);
            finish(volume, std::move(summary));
            volume = VolumeData();
          }
        } catch (...) {
          failed = true;
          throw;
        }
      };
      if (csv || volumes.size() < 2) {
        work();
        return;
      }
      std::future<void> helper = std::async(std::launch::async, work);
      try {
        work();
      } catch (...) {
        helper.wait();
        throw;
      }
      helper.get();
    };
    for (auto next = ids.begin(); next != ids.end();) {
      std::set<std::string> part;
      while (next != ids.end() && part.size() < kVolumesPerCall)
        part.insert(*next++);
      std::vector<VolumeData> volumes = dm.Volumes(config, part);
      decode_all(volumes);
    }
  }
  if (csv)
    csv->Close();
  std::sort(summaries.begin(), summaries.end(), [](const VolumeSummary& a, const VolumeSummary& b) {
    return std::tie(a.started, a.uuid) < std::tie(b.started, b.uuid);
  });

  if (invocation.png) {
    if (!latest)
      throw Failure("no volume of " + window.site + " / " + window.scan + " from " + window.start +
                    " to " + window.end + " to draw");
    const SweepConfigurations& sweep = config.getSweepConfigurations();
    std::string time = UtcText(static_cast<std::int64_t>(latest->getAcquisitionStarted()));
    time = time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    WritePpiPng(*invocation.png, {window.site, window.scan, sweep.getAngle(), time}, sweep,
                latest->getSweepData());
  }

  if (invocation.json) {
    json volumes = json::array();
    for (const auto& s : summaries)
      volumes.push_back(SummaryJson(s));
    PrintWindow(window, std::move(volumes));
  } else {
    PrintHeading(window, summaries.size());
    Table table({{"ACQUIRED (UTC)"},
                 {"VOLUME"},
                 {"RAYS", true},
                 {"BINS", true},
                 {"V DATA %", true},
                 {"V MIN (m/s)", true},
                 {"V MAX (m/s)", true},
                 {"SNR MEAN (dB)", true}});
    for (const auto& s : summaries) {
      const bool any = s.with_v > 0;
      table.Add({UtcText(s.started), s.uuid, std::to_string(s.rays), std::to_string(s.bins),
                 Number(Coverage(s), 1), any ? Number(s.v_min, 2) : "-",
                 any ? Number(s.v_max, 2) : "-", Number(s.snr_mean, 2)});
    }
    table.Print(std::cout);
  }
  if (invocation.csv)
    std::cerr << "kd-dm: wrote " << *invocation.csv << '\n';
  if (invocation.png)
    std::cerr << "kd-dm: wrote " << *invocation.png << " (volume " << latest->getVolumeUuid()
              << ")\n";
}

}  // namespace kd_dm_tool
