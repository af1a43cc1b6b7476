// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_paths.h>
#include <kd_dm_client/session.h>
#include <kd_dm_client/version.h>

#include "internal/catalogue_readers.h"
#include "internal/session_errors.h"
#include "internal/sweep_record.h"
#include "internal/sweep_replies.h"
#include "internal/transfers.h"
#include "internal/volume_list_reader.h"
#include "internal/volume_pipeline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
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

// The volumes a list body holds in a form a fetch can use: every member a text, both times
// DM times. Of a volume listed twice, the last.
// Read element by element, with no list of them all between the body and the map.
std::unordered_map<std::string, Volume> KeptVolumes(std::string_view body) {
  std::unordered_map<std::string, Volume> kept;
  internal::ReadListedVolumes(
      body, [](const std::string&) { return true; },
      [&](internal::ListedVolume& listed) {
        if (!listed.readable)
          return;
        const std::optional<TimePoint> started = ParseTime(listed.started);
        const std::optional<TimePoint> finished = ParseTime(listed.finished);
        if (!started || !finished)
          return;
        Volume volume{listed.uuid, *started, *finished, std::move(listed.sweep_id),
                      std::move(listed.configuration_id)};
        kept.insert_or_assign(std::move(listed.uuid), std::move(volume));
      });
  return kept;
}

const char* const kMomentNames[internal::kMomentsPerVolume] = {"V", "DSME", "SNR"};

DmError Refusal(const std::string& what) {
  return {DmError::Kind::kInvalidArgument, what};
}

void RequireId(std::string_view id, const std::string& what) {
  if (id.empty())
    throw Refusal(what + " is empty");
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

// The one entry named `name`: the only exact match, else the only match ignoring ASCII case.
// kNotFound when there is none, or several (their ids listed).
template <class T>
T Named(const std::vector<T>& entries, std::string_view name, const std::string& where,
        const char* kind) {
  for (const bool exact : {true, false}) {
    std::vector<const T*> matches;
    for (const T& entry : entries) {
      if (exact ? entry.name == name : SameIgnoringCase(entry.name, name))
        matches.push_back(&entry);
    }
    if (matches.size() == 1)
      return *matches.front();
    if (matches.size() > 1) {
      std::vector<std::string> ids;
      ids.reserve(matches.size());
      for (const T* match : matches)
        ids.push_back(match->id);
      throw DmError(DmError::Kind::kNotFound, where + " has " + std::to_string(matches.size()) +
                                                  " " + kind + "s named '" + std::string(name) +
                                                  "'" + (exact ? "" : " ignoring case") + " (ids " +
                                                  Names(ids) + "); a name must pick one");
    }
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const T& entry : entries)
    names.push_back(entry.name);
  throw DmError(DmError::Kind::kNotFound, where + " has no " + kind + " named '" +
                                              std::string(name) + "' (its " + kind +
                                              "s: " + Names(names) + ")");
}

Scan ScanNamed(const Site& site, const std::vector<Scan>& scans, std::string_view name) {
  return Named(scans, name, "site '" + site.name + "'", "scan");
}

// The base URL as texts may show it: a password replaced by "***".
std::string Shown(const std::string& url, std::size_t authority, std::size_t at) {
  const std::size_t colon = url.find(':', authority);
  if (at == std::string::npos || colon == std::string::npos || colon > at)
    return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// Refuses the options no Session can work with.
void RequireUsable(const SessionOptions& options) {
  using Duration = SessionOptions::Duration;
  const auto positive = [](Duration duration, const char* name) {
    if (duration <= Duration::zero())
      throw Refusal(std::string(name) + " is " + std::to_string(duration.count()) +
                    " ms; it must be more than 0");
  };
  positive(options.connect_timeout, "connect_timeout");
  positive(options.stall_timeout, "stall_timeout");
  if (options.deadline)
    positive(*options.deadline, "deadline");
  if (options.retry_delay < Duration::zero() || options.max_retry_wait < Duration::zero())
    throw Refusal("retry_delay and max_retry_wait must not be negative");
  if (options.retries < 0)
    throw Refusal("retries is " + std::to_string(options.retries) + "; it must be 0 or more");
  if (options.parallel <= 0)
    throw Refusal("parallel is " + std::to_string(options.parallel) + "; it must be 1 or more");
}

// Requests each made after the one before, since it needs that one's reply (the site list, the
// site's scan programmes, the window's time query), and beside them from the start, when
// wanted, one that needs none of them (the volume list): it is in transfer while they are.
// `step` reads the reply of one request of the chain and gives the next one's path, or nothing
// after the last; what it raises ends the run, and the request beside is dropped.
class ChainedRequests final : public internal::TransferWork {
 public:
  using Step = std::function<std::optional<std::string>(Outcome)>;

  ChainedRequests(std::string first, std::optional<std::string> beside, Step step)
      : next_(std::move(first)), beside_(std::move(beside)), step_(std::move(step)) {}

  std::optional<Request> Next() override {
    if (next_) {
      Request request{kChained, std::move(*next_)};
      next_.reset();
      chained_in_flight_ = true;
      return request;
    }
    if (beside_) {
      Request request{kBeside, std::move(*beside_)};
      beside_.reset();
      return request;
    }
    return std::nullopt;
  }

  void Finish(std::uint64_t tag, Outcome outcome) override {
    if (tag == kBeside) {
      beside_outcome_ = std::move(outcome);
      return;
    }
    chained_in_flight_ = false;
    next_ = step_(std::move(outcome));
  }

  bool Exhausted() const override { return !beside_ && !next_ && !chained_in_flight_; }
  bool Abandoned() const override { return false; }

  Outcome TakeBesideOutcome() { return std::move(beside_outcome_); }

 private:
  enum : std::uint64_t { kChained, kBeside };
  std::optional<std::string> next_;
  std::optional<std::string> beside_;
  Step step_;
  bool chained_in_flight_ = false;
  Outcome beside_outcome_;
};

}  // namespace

std::string SessionOptions::DefaultUserAgent() {
  return std::string("kd_dm_client/") + KD_DM_CLIENT_VERSION_STRING;
}

struct Session::State {
  State(std::string url, std::string shown, SessionOptions session_options)
      : request_url(std::move(url)),
        base_url(std::move(shown)),
        options(std::move(session_options)),
        transfers(request_url, base_url, options) {}

  // The transfers free for a call: a fetch under way keeps its own busy, so that its handler
  // may call the Session again.
  internal::Transfers& FreeTransfers() {
    if (fetches_under_way == 0)
      return transfers;
    while (nested_transfers.size() < fetches_under_way) {
      nested_transfers.push_back(
          std::make_unique<internal::Transfers>(request_url, base_url, options));
    }
    return *nested_transfers[fetches_under_way - 1];
  }

  // Runs a fetch's pipeline on free transfers, which stay busy until it ends.
  template <class Pipeline, class Handler>
  void RunFetch(Pipeline& pipeline, const Handler& handler) {
    internal::Transfers& free = FreeTransfers();
    ++fetches_under_way;
    try {
      pipeline.Run(free, handler);
    } catch (...) {
      --fetches_under_way;
      throw;
    }
    --fetches_under_way;
  }

  // The reply to a request for one of the DM's lists, or the error that kept it from the
  // caller.
  Outcome Reply(const std::string& path) { return Checked(FreeTransfers().Get(path)); }

  static Outcome Checked(Outcome outcome) {
    if (outcome.error)
      throw internal::CatalogueError(*outcome.error);
    return outcome;
  }

  // What `read` makes of the reply's body; a body it cannot read makes the reply malformed.
  template <class Read>
  auto ReadReply(const std::string& path, const Outcome& outcome, const char* expected,
                 Read&& read) const {
    const std::string_view body = outcome.reply->body.view();
    try {
      return read(body);
    } catch (const internal::UnreadableReply& e) {
      throw internal::MalformedReplyError(RequestPlace{base_url, path}, expected, e.what(), body);
    } catch (const nlohmann::json::exception& e) {
      // The volume list's reader raises the JSON library's errors as they are.
      throw internal::MalformedReplyError(RequestPlace{base_url, path}, expected, e.what(), body);
    }
  }

  std::vector<Site> ReadSites(const Outcome& outcome) const {
    return ReadReply(SitesPath(), outcome, "a JSON source list", internal::ReadSites);
  }

  Site SiteNamed(const std::vector<Site>& sites, std::string_view name) const {
    return Named(sites, name, "the DM at " + base_url, "site");
  }

  // The scan programmes of the reply to SiteScansPath(site.id) that belong to the site.
  std::vector<Scan> ReadScans(const Site& site, const Outcome& outcome) const {
    std::vector<Scan> scans = ReadReply(SiteScansPath(site.id), outcome,
                                        "a JSON list of scan programmes", internal::ReadScans);
    scans.erase(std::remove_if(scans.begin(), scans.end(),
                               [&](const Scan& scan) { return scan.site_id != site.id; }),
                scans.end());
    return scans;
  }

  void ReadVolumeList(const std::string& path, const Outcome& outcome) {
    volume_list = ReadReply(path, outcome, "a JSON volume list", KeptVolumes);
  }

  // Runs the chain that starts at `first` with the volume list requested beside it when it has
  // not been read yet, then reads the list: after the chain, so that a failure of the chain
  // is the one reported. True when the list was read.
  bool RunBesideVolumeList(std::string first, ChainedRequests::Step step) {
    const bool list_is_fresh = !volume_list;
    ChainedRequests requests(
        std::move(first),
        list_is_fresh ? std::optional<std::string>(VolumeListPath()) : std::nullopt,
        std::move(step));
    FreeTransfers().Run(requests, 2);
    if (list_is_fresh)
      ReadVolumeList(VolumeListPath(), Checked(requests.TakeBesideOutcome()));
    return list_is_fresh;
  }

  void RefreshVolumeList() {
    const std::string path = VolumeListPath();
    ReadVolumeList(path, Reply(path));
  }

  // The volumes the reply to `times_path` names, from the kept list, sorted. The list is read
  // again, once, for a volume it lacks, unless `list_is_fresh`.
  std::vector<Volume> VolumesNamed(const std::string& times_path, const Outcome& times,
                                   bool list_is_fresh);

  std::string request_url;  // with the credentials, if the caller gave some
  std::string base_url;     // without them, for every text and DmError::url()
  SessionOptions options;
  internal::Transfers transfers;
  std::size_t fetches_under_way = 0;
  std::vector<std::unique_ptr<internal::Transfers>> nested_transfers;
  // Every readable volume of the DM's list, by id, once it has been read.
  std::optional<std::unordered_map<std::string, Volume>> volume_list;
};

Session::Session(std::string base_url, SessionOptions options) {
  const std::size_t scheme_end = base_url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : base_url.substr(0, scheme_end);
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  while (base_url.size() > authority && base_url.back() == '/')
    base_url.pop_back();
  const std::size_t authority_end = base_url.find('/', authority);
  const std::size_t at = base_url.rfind('@', authority_end);
  const std::size_t host = at == std::string::npos || at < authority ? authority : at + 1;
  const std::string shown = Shown(base_url, authority, at < authority ? std::string::npos : at);
  if (scheme != "http" && scheme != "https") {
    throw Refusal("'" + shown + "' is not the URL of a DM: it must start with http:// or https://");
  }
  if (host == base_url.size() || host == authority_end) {
    throw Refusal("'" + shown +
                  "' names no host: a DM's URL is scheme, host and port, like "
                  "http://127.0.0.1:8080");
  }
  if (base_url.find_first_of("?#") != std::string::npos) {
    throw Refusal("'" + shown +
                  "' has a query or a fragment; a DM's base URL is scheme, host, port and "
                  "at most a path prefix");
  }
  for (const std::string& header : options.headers) {
    // A line break would let a header's value add further headers, or a request of its own.
    if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        header.find(':') == std::string::npos) {
      throw Refusal("the request header '" + header +
                    "' is not one line of the form 'Name: value'");
    }
  }
  RequireUsable(options);
  state_ = std::make_unique<State>(std::move(base_url), shown, std::move(options));
}

Session::State& Session::Live() const {
  if (!state_) {
    throw Refusal(
        "this Session has been moved from; only assigning another Session to it is "
        "allowed");
  }
  return *state_;
}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

const std::string& Session::base_url() const {
  return Live().base_url;
}

const SessionOptions& Session::options() const {
  return Live().options;
}

std::string Session::Get(std::string_view path_and_query) {
  if (path_and_query.empty() || path_and_query.front() != '/') {
    throw DmError(DmError::Kind::kInvalidArgument,
                  "'" + std::string(path_and_query) +
                      "' is no path below the DM's URL: it must start with /");
  }
  const Outcome outcome = Live().Reply(std::string(path_and_query));
  return std::string(outcome.reply->body.view());
}

std::vector<Site> Session::Sites() {
  State& state = Live();
  return state.ReadSites(state.Reply(SitesPath()));
}

Site Session::FindSite(std::string_view name) {
  RequireId(name, "the site name");
  return Live().SiteNamed(Sites(), name);
}

std::vector<Scan> Session::Scans(const Site& site) {
  RequireId(site.id, "the site's id");
  State& state = Live();
  return state.ReadScans(site, state.Reply(SiteScansPath(site.id)));
}

Scan Session::FindScan(const Site& site, std::string_view name) {
  RequireId(name, "the scan name");
  return ScanNamed(site, Scans(site), name);
}

std::vector<Volume> Session::Volumes(const Scan& scan, std::string_view start,
                                     std::string_view end) {
  const TimeWindow window = ParseTimeWindow(start, end);
  return Volumes(scan, window.start, window.end);
}

void Session::RefreshVolumeList() {
  Live().RefreshVolumeList();
}

namespace {

void RequireWindow(TimePoint start, TimePoint end) {
  if (end < start) {
    throw DmError(DmError::Kind::kInvalidArgument, "the time window ends at " + FormatTime(end) +
                                                       ", before it starts at " +
                                                       FormatTime(start));
  }
}

// The path of the time query of `scan`, after the checks Volumes makes of the scan.
std::string TimesPathOf(const Scan& scan, TimePoint start, TimePoint end) {
  RequireId(scan.id, "the scan's id");
  RequireId(scan.site_id, "the scan's site id");
  return VolumeTimesPath(scan.id, scan.site_id, FormatTime(start), FormatTime(end));
}

}  // namespace

std::vector<Volume> Session::Volumes(const Scan& scan, TimePoint start, TimePoint end) {
  RequireWindow(start, end);
  const std::string times_path = TimesPathOf(scan, start, end);
  State& state = Live();
  Outcome times;
  // The first window of a Session needs the list too: both requests at once.
  const bool list_is_fresh =
      state.RunBesideVolumeList(times_path, [&](Outcome outcome) -> std::optional<std::string> {
        times = State::Checked(std::move(outcome));
        return std::nullopt;
      });
  return state.VolumesNamed(times_path, times, list_is_fresh);
}

FoundVolumes Session::FindVolumes(std::string_view site_name, std::string_view scan_name,
                                  TimePoint start, TimePoint end) {
  RequireId(site_name, "the site name");
  RequireId(scan_name, "the scan name");
  RequireWindow(start, end);
  State& state = Live();
  FoundVolumes found;
  std::string times_path;
  Outcome times;
  int replies = 0;
  const bool list_is_fresh =
      state.RunBesideVolumeList(SitesPath(), [&](Outcome outcome) -> std::optional<std::string> {
        switch (replies++) {
          case 0:
            found.site =
                state.SiteNamed(state.ReadSites(State::Checked(std::move(outcome))), site_name);
            RequireId(found.site.id, "the site's id");
            return SiteScansPath(found.site.id);
          case 1:
            found.scan = ScanNamed(found.site,
                                   state.ReadScans(found.site, State::Checked(std::move(outcome))),
                                   scan_name);
            times_path = TimesPathOf(found.scan, start, end);
            return times_path;
          default:
            times = State::Checked(std::move(outcome));
            return std::nullopt;
        }
      });
  found.volumes = state.VolumesNamed(times_path, times, list_is_fresh);
  return found;
}

std::vector<Volume> Session::State::VolumesNamed(const std::string& times_path,
                                                 const Outcome& times, bool list_is_fresh) {
  const std::string list_path = VolumeListPath();
  const std::vector<std::string> named =
      ReadReply(times_path, times, "a JSON list of volume times", internal::ReadVolumeTimes);
  const std::set<std::string> ids(named.begin(), named.end());

  std::vector<Volume> volumes;
  for (const std::string& id : ids) {
    auto listed = volume_list->find(id);
    if (listed == volume_list->end() && !list_is_fresh) {
      RefreshVolumeList();
      list_is_fresh = true;
      listed = volume_list->find(id);
    }
    if (listed == volume_list->end()) {
      throw DmError(DmError::Kind::kMalformedReply,
                    "the DM at " + base_url + " names volume " + id +
                        " in its time query, but its volume list has no readable entry for it",
                    base_url + list_path);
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
  const int parallel = options.parallel;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return {parallel, std::clamp(cores - 1, 1, parallel), 2 * static_cast<std::size_t>(parallel),
          options.cancel};
}

void RequireVolumeIds(const std::vector<Volume>& volumes) {
  for (const Volume& volume : volumes) {
    RequireId(volume.id, "a volume's id");
    RequireId(volume.sweep_id, "the sweep id of volume " + volume.id);
  }
}

std::string VolumeMomentPath(const Volume& volume, int moment) {
  return MomentPath(volume.id, volume.sweep_id, kMomentNames[moment]);
}

}  // namespace

void Session::Fetch(const Site& site, const Scan& scan, const std::vector<Volume>& volumes,
                    const SweepHandler& handler) {
  State& state = Live();
  RequireId(site.id, "the site's id");
  RequireId(scan.id, "the scan's id");
  if (scan.site_id != site.id) {
    throw Refusal("scan '" + scan.name + "' belongs to the site with id '" + scan.site_id +
                  "', not to site '" + site.name + "' (id '" + site.id + "')");
  }
  for (const Volume& volume : volumes) {
    if (volume.configuration_id != scan.id) {
      throw Refusal("volume " + volume.id + " was acquired with the scan programme of id '" +
                    volume.configuration_id + "', not with scan '" + scan.name + "' (id '" +
                    scan.id + "')");
    }
  }
  RequireVolumeIds(volumes);
  internal::RequireDecodableGeometry(scan);
  if (volumes.empty())
    return;
  using Pipeline = internal::VolumePipeline<SweepRecord>;
  Pipeline pipeline(
      volumes, VolumeMomentPath,
      [&](const Volume& volume, Pipeline::Replies& replies, SweepRecord& record) {
        internal::SweepRecordReuse::DecodeInto(record, site, scan, volume, replies[0].view(),
                                               replies[1].view(), replies[2].view());
      },
      FetchLimits<SweepRecord>(state.options), internal::SweepRecordReuse::HoldsItsSamplesAlone);
  state.RunFetch(pipeline, handler);
}

void Session::FetchReplies(const std::vector<Volume>& volumes, const ReplyHandler& handler) {
  State& state = Live();
  RequireVolumeIds(volumes);
  if (volumes.empty())
    return;
  using Pipeline = internal::VolumePipeline<MomentReplies>;
  Pipeline pipeline(
      volumes, VolumeMomentPath,
      [](const Volume& volume, Pipeline::Replies& replies, MomentReplies& result) {
        internal::ParseSweepReply(volume, Field::kV, replies[0].view());
        internal::ParseSweepReply(volume, Field::kDsme, replies[1].view());
        internal::ParseSweepReply(volume, Field::kSnr, replies[2].view());
        const auto kept = std::make_shared<Pipeline::Replies>(std::move(replies));
        result = MomentReplies{(*kept)[0].view(), (*kept)[1].view(), (*kept)[2].view(), kept};
      },
      FetchLimits<MomentReplies>(state.options));
  state.RunFetch(pipeline, handler);
}

}  // namespace tolmera::kd::dm_client
