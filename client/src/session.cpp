// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_paths.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/version.h>

#include "internal/session_errors.h"
#include "internal/sweep_replies.h"
#include "internal/transfers.h"
#include "internal/volume_list_reader.h"
#include "internal/volume_pipeline.h"
#include "legacy/reply_readers.h"

#include <kd_dm_client/kd_dm_source.h>
#include <kd_dm_client/kd_dm_volume_config.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tolmera::kd::dm_client {
namespace {

using internal::Outcome;
using internal::RequestPlace;

std::string Names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  return joined.empty() ? "none" : joined;
}

Site ToSite(const Source& source) {
  const Location location = source.getSourceLocation();
  return Site{source.getSourceID(),   source.getSourceName(),  source.getSourceModel(),
              source.getSourceType(), location.getLongitude(), location.getLatitude(),
              location.getAltitude()};
}

SweepMode ToMode(SweepConfigurations::SweepType type) {
  switch (type) {
    case tkd::pb::input::SweepConfig_SweepType_RHI:
      return SweepMode::kRhi;
    case tkd::pb::input::SweepConfig_SweepType_MANUAL:
      return SweepMode::kManual;
    case tkd::pb::input::SweepConfig_SweepType_POINTING:
      return SweepMode::kPointing;
    case tkd::pb::input::SweepConfig_SweepType_COPLANE:
      return SweepMode::kCoplane;
    default:
      return SweepMode::kPpi;
  }
}

Scan ToScan(const VolumeConfig& config) {
  const SweepConfigurations& sweep = config.getSweepConfigurations();
  const RayConfigurations& range_scale = sweep.getRayConfigurations();
  return Scan{config.getUuid(),
              config.getName(),
              config.getSourceId(),
              ToMode(sweep.getSweepType()),
              sweep.getAngle(),
              sweep.getStepScaleCount(),
              range_scale.getStepScaleCount(),
              range_scale.getStepScaleStart(),
              range_scale.getStepScaleStep(),
              sweep.getMoments()};
}

// The volumes a list body holds in a form a fetch can use: every member a text, both times
// DM times. Of a volume listed twice, the last.
std::unordered_map<std::string, Volume> KeptVolumes(std::string_view body) {
  std::unordered_map<std::string, Volume> kept;
  for (internal::ListedVolume& listed :
       internal::ReadListedVolumes(body, [](const std::string&) { return true; })) {
    const std::optional<TimePoint> started = ParseTime(listed.started);
    const std::optional<TimePoint> finished = ParseTime(listed.finished);
    if (!listed.readable || !started || !finished)
      continue;
    Volume volume{listed.uuid, *started, *finished, std::move(listed.sweep_id),
                  std::move(listed.configuration_id)};
    kept.insert_or_assign(std::move(listed.uuid), std::move(volume));
  }
  return kept;
}

const char* const kMomentNames[internal::kMomentsPerVolume] = {"V", "DSME", "SNR"};

}  // namespace

std::string SessionOptions::DefaultUserAgent() {
  return std::string("kd_dm_client/") + KD_DM_CLIENT_VERSION_STRING;
}

struct Session::State {
  State(std::string url, SessionOptions session_options)
      : base_url(std::move(url)),
        options(std::move(session_options)),
        transfers(base_url, options) {}

  // The body of a reply with one of the DM's lists, or the error that kept it from the caller.
  std::string Body(const std::string& path) { return Take(transfers.Get(path)); }

  static std::string Take(Outcome outcome) {
    if (outcome.error)
      throw internal::CatalogueError(*outcome.error);
    return std::string(outcome.reply->body.view());
  }

  // Runs `read` over the body; what it raises makes the reply malformed.
  template <class Read>
  void ReadReply(const std::string& path, const std::string& body, const char* expected,
                 Read&& read) const {
    try {
      read();
    } catch (const DmError&) {
      throw;
    } catch (const std::exception& e) {
      throw internal::MalformedReplyError(RequestPlace{base_url, path}, expected, e.what(), body);
    }
  }

  std::vector<Scan> ReadScans(const std::string& path) {
    const std::string body = Body(path);
    std::vector<VolumeConfig> configs;
    ReadReply(path, body, "a JSON list of scan programmes", [&] {
      try {
        internal::ReadVolumeConfigs(body, configs);
      } catch (const std::logic_error& e) {
        // An empty list: the source has no such programme.
        if (std::string(e.what()) != "DM_NO_VOLUME_CONFIG")
          throw;
      }
    });
    std::vector<Scan> scans;
    for (const VolumeConfig& config : configs)
      scans.push_back(ToScan(config));
    return scans;
  }

  void ReadVolumeList(const std::string& path, const std::string& body) {
    ReadReply(path, body, "a JSON volume list", [&] { volume_list = KeptVolumes(body); });
  }

  std::string base_url;
  SessionOptions options;
  internal::Transfers transfers;
  // Every readable volume of the DM's list, by id, once it has been read.
  std::optional<std::unordered_map<std::string, Volume>> volume_list;
};

Session::Session(std::string base_url, SessionOptions options) {
  while (!base_url.empty() && base_url.back() == '/')
    base_url.pop_back();
  const std::size_t scheme_end = base_url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : base_url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") {
    throw DmError(
        DmError::Kind::kInvalidArgument,
        "'" + base_url + "' is not the URL of a DM: it must start with http:// or https://");
  }
  for (const std::string& header : options.headers) {
    // A line break would let a header's value add further headers, or a request of its own.
    if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        header.find(':') == std::string::npos) {
      throw DmError(
          DmError::Kind::kInvalidArgument,
          "the request header '" + header + "' is not one line of the form 'Name: value'");
    }
  }
  state_ = std::make_unique<State>(std::move(base_url), std::move(options));
}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const std::string& Session::base_url() const {
  return state_->base_url;
}

const SessionOptions& Session::options() const {
  return state_->options;
}

std::string Session::Get(std::string_view path_and_query) {
  if (path_and_query.empty() || path_and_query.front() != '/') {
    throw DmError(DmError::Kind::kInvalidArgument,
                  "'" + std::string(path_and_query) +
                      "' is no path below the DM's URL: it must start with /");
  }
  return state_->Body(std::string(path_and_query));
}

std::vector<Site> Session::Sites() {
  const std::string path = SitesPath();
  const std::string body = state_->Body(path);
  std::vector<Source> sources;
  state_->ReadReply(path, body, "a JSON source list", [&] {
    internal::ReadSources(body, sources);
    if (!sources.empty())
      return;
    // A document without a list of sources is no empty list.
    const nlohmann::json document = nlohmann::json::parse(body);
    if (!document.is_object() || !document.contains("sources") ||
        !document.at("sources").is_structured())
      throw std::runtime_error("it has no \"sources\" member that lists them");
  });
  std::vector<Site> sites;
  for (const Source& source : sources)
    sites.push_back(ToSite(source));
  return sites;
}

Site Session::FindSite(std::string_view name) {
  const std::vector<Site> sites = Sites();
  const auto match = std::find_if(sites.rbegin(), sites.rend(),
                                  [&](const Site& site) { return site.name == name; });
  if (match == sites.rend()) {
    std::vector<std::string> names;
    for (const Site& site : sites)
      names.push_back(site.name);
    throw DmError(DmError::Kind::kNotFound, "the DM at " + state_->base_url +
                                                " has no site named '" + std::string(name) +
                                                "' (its sites: " + Names(names) + ")");
  }
  return *match;
}

std::vector<Scan> Session::Scans(const Site& site) {
  std::vector<Scan> scans = state_->ReadScans(SiteScansPath(site.id));
  scans.erase(std::remove_if(scans.begin(), scans.end(),
                             [&](const Scan& scan) { return scan.site_id != site.id; }),
              scans.end());
  return scans;
}

Scan Session::FindScan(const Site& site, std::string_view name) {
  const std::vector<Scan> scans = state_->ReadScans(NamedScansPath(site.id, name));
  const auto match = std::find_if(scans.begin(), scans.end(), [&](const Scan& scan) {
    return scan.site_id == site.id && scan.name == name;
  });
  if (match != scans.end())
    return *match;
  std::vector<std::string> names;
  try {
    for (const Scan& scan : Scans(site))
      names.push_back(scan.name);
  } catch (const DmError&) {
    // The names only help the message; the scan is missing either way.
  }
  throw DmError(DmError::Kind::kNotFound, "site '" + site.name + "' has no scan named '" +
                                              std::string(name) + "' (its scans: " + Names(names) +
                                              ")");
}

void Session::RefreshVolumeList() {
  const std::string path = VolumeListPath();
  state_->ReadVolumeList(path, state_->Body(path));
}

std::vector<Volume> Session::Volumes(const Scan& scan, TimePoint start, TimePoint end) {
  if (end < start) {
    throw DmError(DmError::Kind::kInvalidArgument, "the time window ends at " + FormatTime(end) +
                                                       ", before it starts at " +
                                                       FormatTime(start));
  }
  State& state = *state_;
  const std::string times_path =
      VolumeTimesPath(scan.id, scan.site_id, FormatTime(start), FormatTime(end));
  const std::string list_path = VolumeListPath();
  bool list_is_fresh = !state.volume_list;
  std::string times_body;
  if (list_is_fresh) {
    // The first window of a Session needs the list too: both requests at once.
    std::vector<Outcome> outcomes = state.transfers.GetAll({times_path, list_path});
    times_body = State::Take(std::move(outcomes[0]));
    state.ReadVolumeList(list_path, State::Take(std::move(outcomes[1])));
  } else {
    times_body = state.Body(times_path);
  }
  std::set<std::string> ids;
  state.ReadReply(times_path, times_body, "a JSON list of volume times",
                  [&] { internal::ReadVolumeTimes(times_body, ids); });

  std::vector<Volume> volumes;
  for (const std::string& id : ids) {
    auto listed = state.volume_list->find(id);
    if (listed == state.volume_list->end() && !list_is_fresh) {
      RefreshVolumeList();
      list_is_fresh = true;
      listed = state.volume_list->find(id);
    }
    if (listed == state.volume_list->end()) {
      throw DmError(DmError::Kind::kMalformedReply,
                    "the DM at " + state.base_url + " names volume " + id +
                        " in its time query, but its volume list has no readable entry for it",
                    state.base_url + list_path);
    }
    volumes.push_back(listed->second);
  }
  std::sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
    return std::tie(a.started, a.id) < std::tie(b.started, b.id);
  });
  return volumes;
}

namespace {

// The Fetch functions' limits from the options. The transfers' thread and the caller's
// handler need a core between them, so decoding takes the others, at least one and no more
// than there are transfers; twice as many volumes as transfers may be between their first
// request and the handler, room enough to keep the transfers busy while the handler works.
template <class T>
typename internal::VolumePipeline<T>::Limits FetchLimits(const SessionOptions& options) {
  const int parallel = std::max(1, options.parallel);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return {parallel, std::clamp(cores - 1, 1, parallel), 2 * static_cast<std::size_t>(parallel),
          options.cancel};
}

std::string VolumeMomentPath(const Volume& volume, int moment) {
  return MomentPath(volume.id, volume.sweep_id, kMomentNames[moment]);
}

}  // namespace

void Session::Fetch(const Site& site, const Scan& scan, const std::vector<Volume>& volumes,
                    const SweepHandler& handler) {
  internal::RequireDecodableGeometry(scan);
  if (volumes.empty())
    return;
  using Pipeline = internal::VolumePipeline<SweepRecord>;
  Pipeline pipeline(
      volumes, VolumeMomentPath,
      [&](const Volume& volume, Pipeline::Replies& replies) {
        return SweepRecord::Decode(site, scan, volume, replies[0].view(), replies[1].view(),
                                   replies[2].view());
      },
      FetchLimits<SweepRecord>(state_->options));
  pipeline.Run(state_->transfers, handler);
}

void Session::FetchReplies(const std::vector<Volume>& volumes, const ReplyHandler& handler) {
  if (volumes.empty())
    return;
  using Pipeline = internal::VolumePipeline<MomentReplies>;
  Pipeline pipeline(
      volumes, VolumeMomentPath,
      [](const Volume& volume, Pipeline::Replies& replies) {
        internal::ParseSweepReply(volume, Field::kV, replies[0].view());
        internal::ParseSweepReply(volume, Field::kDsme, replies[1].view());
        internal::ParseSweepReply(volume, Field::kSnr, replies[2].view());
        const auto kept = std::make_shared<Pipeline::Replies>(std::move(replies));
        return MomentReplies{(*kept)[0].view(), (*kept)[1].view(), (*kept)[2].view(), kept};
      },
      FetchLimits<MomentReplies>(state_->options));
  pipeline.Run(state_->transfers, handler);
}

}  // namespace tolmera::kd::dm_client
