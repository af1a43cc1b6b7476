// SPDX-License-Identifier: Apache-2.0
// A connection to one DM that is kept across calls: bounded waits, retries, errors that say
// what happened, and a concurrent fetch that hands over decoded volumes one by one.
//
//   Session dm("http://127.0.0.1:8080");
//   const Site site = dm.FindSite("Harrowfield");
//   const Scan scan = dm.FindScan(site, "PPI_0.5");
//   const auto volumes = dm.Volumes(scan, *ParseTime("2024-06-01T12:00:00Z"),
//                                   *ParseTime("2024-06-01T13:00:00Z"));
//   dm.Fetch(site, scan, volumes, [](Fetched<SweepRecord>& fetched) {
//     if (fetched.value) use(*fetched.value); else report(*fetched.error);
//     return true;  // false stops the fetch
//   });
//
// Every call raises DmError (dm_error.h) when it fails. A Session is movable, not copyable,
// and used by one thread at a time; separate Sessions run on separate threads. Its calls start
// their worker threads themselves and join them before they return. A moved-from Session
// raises kInvalidArgument from every call until another is assigned to it. Fetch handlers run
// on the calling thread, may call the same Session and may keep the records they are handed.
// Timeouts bound each request; docs/session.md shows how to bound a whole fetch.
//
// libcurl's proxy variables (http_proxy, https_proxy, no_proxy and their upper-case forms)
// apply to a Session's requests as they do to any libcurl program.
#ifndef KD_DM_CLIENT_SESSION_H_
#define KD_DM_CLIENT_SESSION_H_

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/fetch_types.h>
#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client {

// What Session::FindVolumes finds: a site, its scan programme and the scan's volumes in a
// window.
struct FoundVolumes {
  Site site;
  Scan scan;
  std::vector<Volume> volumes;
};

class KD_DM_CLIENT_EXPORT Session {
 public:
  // Handlers receive each volume in acquisition order and return false to stop the fetch. An
  // exception from a handler stops the fetch too and leaves Fetch unchanged.
  using SweepHandler = std::function<bool(Fetched<SweepRecord>&)>;
  using ReplyHandler = std::function<bool(Fetched<MomentReplies>&)>;

  // `base_url` is scheme, host and port (and a path prefix, if the DM has one); a trailing "/"
  // is dropped. Raises kInvalidArgument, before any I/O, unless the scheme is http or https and
  // every extra header is one line; a URL without a host, with a query or a fragment, and
  // options out of range (a timeout <= 0, retries < 0, parallel < 1) are refused too. A
  // password in the URL is sent, and shown as "***" in base_url() and in every error.
  explicit Session(std::string base_url, SessionOptions options = {});
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& base_url() const;
  const SessionOptions& options() const;

  // The DM's sites, in its order.
  std::vector<Site> Sites();
  // The only site named `name` exactly, else the only one named so ignoring ASCII case;
  // kNotFound when there is none or several.
  Site FindSite(std::string_view name);
  // The site's scan programmes: the DM's configurations asked for by the site's id alone and
  // kept when they belong to the site.
  std::vector<Scan> Scans(const Site& site);
  // The site's scan programme named `name`, by FindSite's rule.
  Scan FindScan(const Site& site, std::string_view name);

  // The scan's volumes that the DM lists as acquired in [start, end), sorted by acquisition
  // start. Raises kInvalidArgument when end is before start. The DM's time query names them;
  // their times and sweep come from the DM's volume list, read once per Session without
  // building its document and kept. It is read again when the time query names a volume the
  // kept list lacks (a window reaching past what it covers), and on RefreshVolumeList().
  std::vector<Volume> Volumes(const Scan& scan, TimePoint start, TimePoint end);
  // As above, for the window ParseTimeWindow (dm_time.h) reads from two texts: a date alone as
  // `end` is the end of that UTC day. Raises kInvalidArgument naming a text that is no time.
  std::vector<Volume> Volumes(const Scan& scan, std::string_view start, std::string_view end);
  void RefreshVolumeList();

  // FindSite(site_name), its FindScan(scan_name) and that scan's Volumes(start, end) in one
  // call, with the same results and the same errors; empty names and an end before the start
  // are refused before any request. The requests follow each other as each needs the reply
  // before it, but the DM's volume list, when this Session has not read it yet, needs none of
  // them: it is requested with the first and in transfer while the others are.
  FoundVolumes FindVolumes(std::string_view site_name, std::string_view scan_name, TimePoint start,
                           TimePoint end);

  // Fetches the V, DSME and SNR moments of each volume's sweep with up to options().parallel
  // transfers in flight, decodes them on worker threads meanwhile, and calls `handler` on the
  // calling thread for each volume in the order of `volumes`. A volume that fails (a reply
  // with an error status, a damaged reply, a decode error) reaches the handler as its error and
  // the others go on. Memory is bounded by the transfers in flight, whatever the number of
  // volumes. Raises only for what ends the whole fetch (kCancelled, an invalid scan geometry),
  // and kInvalidArgument, before any request, when the scan is not the site's or a volume's
  // configuration_id is not the scan's id. A record the handler lets go of (neither copied nor
  // moved out) is decoded into again for a later volume: its SampleViews are valid only during
  // the call.
  void Fetch(const Site& site, const Scan& scan, const std::vector<Volume>& volumes,
             const SweepHandler& handler);
  // As Fetch, but hands over the replies undecoded.
  void FetchReplies(const std::vector<Volume>& volumes, const ReplyHandler& handler);

  // The body of a GET of `path_and_query` below the base URL (which must start with "/"), for
  // documents the calls above do not read. Errors as for every call.
  std::string Get(std::string_view path_and_query);

 private:
  struct State;
  State& Live() const;  // raises kInvalidArgument on a moved-from Session
  std::unique_ptr<State> state_;
};

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SESSION_H_
