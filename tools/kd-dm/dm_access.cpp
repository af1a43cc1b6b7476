#include "dm_access.h"

#include "failures.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace kd_dm_tool {
namespace {

using namespace tolmera::kd::dm_client;

// Error lines are kept for the Failure they lead to, by the thread whose library call logged
// them (a fetch decodes on one thread while it fetches on another); the rest go to standard
// error.
class ToolSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::string TakeError() { return std::exchange(ThreadError(), std::string()); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    if (msg.level >= spdlog::level::err) {
      std::string& error = ThreadError();
      error = error.empty() ? text : error + "; " + text;
    } else {
      std::cerr << "kd-dm: [" << spdlog::level::to_string_view(msg.level).data() << "] " << text
                << '\n';
    }
  }
  void flush_() override { std::cerr.flush(); }

 private:
  // The library logs synchronously, on the calling thread.
  static std::string& ThreadError() {
    thread_local std::string error;
    return error;
  }
};

std::shared_ptr<ToolSink>& Sink() {
  static std::shared_ptr<ToolSink> sink;
  return sink;
}

std::string TakeLoggedError() {
  return Sink() ? Sink()->TakeError() : std::string();
}

// Collects what the library writes on standard error during one call.
class StderrCapture {
 public:
  StderrCapture() : saved_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(saved_); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const {
    std::string text = text_.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  }

 private:
  std::ostringstream text_;
  std::streambuf* saved_;
};

}  // namespace

void InstallLogSink() {
  Sink() = std::make_shared<ToolSink>();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("kd-dm", Sink()));
  DMRestClientLibraryInit();
}

std::vector<Source> Dm::Sources() const {
  std::vector<Source> sources;
  std::string report;
  {
    StderrCapture capture;
    DMRestClientGetSources(url_, sources);
    report = capture.Text();
  }
  if (!report.empty())
    throw Failure("cannot read the sources of the DM at " + url_ + ": " + report);
  return sources;
}

std::string Dm::SourceId(const std::string& site) const {
  std::string id;
  std::string report;
  {
    StderrCapture capture;
    DMRestClientGetSourceID(url_, site, id);
    report = capture.Text();
  }
  if (!report.empty())
    throw Failure("cannot read the sources of the DM at " + url_ + ": " + report);
  if (id.empty())
    throw Failure("the DM at " + url_ + " has no source named '" + site + "'");
  return id;
}

std::vector<VolumeConfig> Dm::Configs(const std::string& site, const std::string& source_id,
                                      const std::string& scan) const {
  std::vector<VolumeConfig> configs;
  try {
    DMRestClientGetVolumeConfigs(url_, source_id, scan, configs);
  } catch (const dm_client_runtime_error& e) {
    if (std::string(e.what()) == "DM_NO_VOLUME_CONFIG")
      throw Failure("source '" + site + "' has no scan named '" + scan + "' (DM_NO_VOLUME_CONFIG)");
    throw Failure("cannot read the scans of source '" + site + "': " + e.what());
  }
  return configs;
}

std::set<std::string> Dm::VolumeIds(const std::string& source_id, const VolumeConfig& config,
                                    const std::string& start, const std::string& end) const {
  std::set<std::string> ids;
  try {
    DMRestClientFilterVolumes(url_, source_id, config, start, end, ids);
  } catch (const std::exception& e) {
    throw Failure("cannot list the volumes of scan '" + config.getName() + "' from " + start +
                  " to " + end + " (" + e.what() + ")");
  }
  return ids;
}

std::vector<VolumeData> Dm::Volumes(const VolumeConfig& config,
                                    const std::set<std::string>& ids) const {
  // The library decodes as it fetches, under the geometry of the configuration it is given.
  // Under an empty geometry every decode stops at its size check and keeps the parsed sweeps,
  // so the tables can be decoded one at a time afterwards; the size errors that this call logs
  // are expected and dropped.
  SweepConfigurations undecoded = config.getSweepConfigurations();
  undecoded.setStepScaleCount(0);
  undecoded.setRayConfigurations(RayConfigurations());
  VolumeConfig fetch_only = config;
  fetch_only.setSweepConfigurations(undecoded);

  std::vector<VolumeData> volumes;
  try {
    DMRestClientGetVolumes(url_, ids, fetch_only, volumes);
  } catch (const std::exception& e) {
    TakeLoggedError();
    throw Failure("cannot fetch the volumes of scan '" + config.getName() + "' (" + e.what() + ")");
  }
  TakeLoggedError();

  // A volume the list names twice is fetched twice; one copy is enough.
  std::set<std::string> seen;
  std::vector<VolumeData> unique;
  for (VolumeData& volume : volumes) {
    if (seen.insert(volume.getVolumeUuid()).second)
      unique.push_back(std::move(volume));
  }
  for (const std::string& id : ids) {
    if (seen.count(id) == 0)
      throw Failure("the DM's volume list does not hold volume " + id);
  }
  return unique;
}

void Dm::Decode(const VolumeConfig& config, VolumeData& volume) const {
  volume.setVolumeConfig(config);
  const SweepConfigurations& sweep = config.getSweepConfigurations();
  volume.getSweepData().setUncompressedData(sweep);
  const auto expected =
      sweep.getStepScaleCount() * sweep.getRayConfigurations().getStepScaleCount();
  const std::string error = TakeLoggedError();
  if (!error.empty() ||
      static_cast<std::uint64_t>(volume.getSweepData().getDataMatrix().rows()) != expected) {
    throw Failure("the moments of volume " + volume.getVolumeUuid() + " do not decode" +
                  (error.empty() ? std::string() : ": " + error));
  }
}

}  // namespace kd_dm_tool
