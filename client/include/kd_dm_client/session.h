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
// their worker threads themselves and join them before they return.
//
// libcurl's proxy variables (http_proxy, https_proxy, no_proxy and their upper-case forms)
// apply to a Session's requests as they do to any libcurl program.
#ifndef KD_DM_CLIENT_SESSION_H_
#define KD_DM_CLIENT_SESSION_H_

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>
#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/records.h>
#include <kd_dm_client/sweep_record.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmera::kd::dm_client {

// Lets another thread, or a signal handler, stop a Session's calls: the call under way ends
// with DmError kind kCancelled within about 100 ms, and so does every call made while the flag
// is set.
class CancelFlag {
 public:
  // Async-signal-safe.
  void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  void Reset() noexcept { cancelled_.store(false, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "Cancel() is called from signal handlers");
};

struct SessionOptions {
  using Duration = std::chrono::milliseconds;

  // How long establishing a connection may take.
  Duration connect_timeout{10'000};
  // A transfer that receives nothing for this long fails (kTimeout), counting from its start.
  // A DM that trickles bytes is not stalled; `deadline` bounds it.
  Duration stall_timeout{30'000};
  // When set, how long one request may take in all, its retries and their waits included.
  std::optional<Duration> deadline;

  // Further attempts after a connection failure, a connection reset, a 5xx or a 429 reply.
  // Other 4xx replies and timeouts are never retried. Attempt k (from 1) waits a random time
  // between half and all of retry_delay * 2^(k-1); a 429 or 503 with Retry-After waits what
  // it asks. Every wait is capped at max_retry_wait.
  int retries = 2;
  Duration retry_delay{500};
  Duration max_retry_wait{30'000};

  // Transfers in flight at once during a fetch.
  int parallel = 4;

  // Sent as User-Agent.
  std::string user_agent = DefaultUserAgent();
  // Extra request headers, "Name: value" each (an "Authorization: Bearer ..." for instance);
  // one that is not one such line is refused (kInvalidArgument).
  std::vector<std::string> headers;

  // TLS: certificate authorities to trust instead of the system's, and whether to verify the
  // DM's certificate and name at all.
  std::string ca_file;
  std::string ca_path;
  bool verify_tls = true;

  // A reply larger than this fails (kReplyTooLarge) without being read further. A sweep of
  // 720 rays x 4000 bins serves about 6 MB a moment.
  std::uint64_t max_reply_bytes = std::uint64_t{1} << 30;

  // Redirects (3xx) are an error (kHttpStatus) unless this is set; followed redirects stay on
  // http and https.
  bool follow_redirects = false;

  // When set, stops the Session's calls (see CancelFlag). Not owned; must outlive the calls.
  const CancelFlag* cancel = nullptr;

  // "kd_dm_client/<version>".
  KD_DM_CLIENT_EXPORT static std::string DefaultUserAgent();
};

// What a fetch hands over for each volume: the value, or the error that kept it from the
// caller. Exactly one of the two is set.
template <class T>
struct Fetched {
  Volume volume;
  std::optional<T> value;
  std::optional<DmError> error;
};

// A volume's moment replies as the DM sent them, byte for byte; each has been checked to parse
// as a complete `Sweep`. The views stay valid as long as some copy of the record holds `bytes`.
struct MomentReplies {
  std::string_view v;
  std::string_view dsme;
  std::string_view snr;
  std::shared_ptr<const void> bytes;  // owns what the views show
};

class KD_DM_CLIENT_EXPORT Session {
 public:
  // Handlers receive each volume in acquisition order and return false to stop the fetch. An
  // exception from a handler stops the fetch too and leaves Fetch unchanged.
  using SweepHandler = std::function<bool(Fetched<SweepRecord>&)>;
  using ReplyHandler = std::function<bool(Fetched<MomentReplies>&)>;

  // `base_url` is scheme, host and port (and a path prefix, if the DM has one); a trailing "/"
  // is dropped. Raises kInvalidArgument, before any I/O, unless the scheme is http or https and
  // every extra header is one line.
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
  // The site named `name` exactly; kNotFound when the DM has none (the last of several).
  Site FindSite(std::string_view name);
  // The site's scan programmes: the DM's configurations asked for by the site's id alone and
  // kept when they belong to the site.
  std::vector<Scan> Scans(const Site& site);
  // The site's scan programme named `name`; kNotFound when there is none (the first of several).
  Scan FindScan(const Site& site, std::string_view name);

  // The scan's volumes that the DM lists as acquired in [start, end), sorted by acquisition
  // start. Raises kInvalidArgument when end is before start. The DM's time query names them;
  // their times and sweep come from the DM's volume list, read once per Session without
  // building its document and kept. It is read again when the time query names a volume the
  // kept list lacks (a window reaching past what it covers), and on RefreshVolumeList().
  std::vector<Volume> Volumes(const Scan& scan, TimePoint start, TimePoint end);
  void RefreshVolumeList();

  // Fetches the V, DSME and SNR moments of each volume's sweep with up to options().parallel
  // transfers in flight, decodes them on worker threads meanwhile, and calls `handler` on the
  // calling thread for each volume in the order of `volumes`. A volume that fails (a reply
  // with an error status, a damaged reply, a decode error) reaches the handler as its error and
  // the others go on. Memory is bounded by the transfers in flight, whatever the number of
  // volumes. Raises only for what ends the whole fetch (kCancelled, an invalid scan geometry).
  void Fetch(const Site& site, const Scan& scan, const std::vector<Volume>& volumes,
             const SweepHandler& handler);
  // As Fetch, but hands over the replies undecoded.
  void FetchReplies(const std::vector<Volume>& volumes, const ReplyHandler& handler);

  // The body of a GET of `path_and_query` below the base URL (which must start with "/"), for
  // documents the calls above do not read. Errors as for every call.
  std::string Get(std::string_view path_and_query);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_SESSION_H_
