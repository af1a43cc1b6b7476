// SPDX-License-Identifier: Apache-2.0
// What a Session is given and what its fetches hand over (session.h): its options, the flag
// that cancels its calls, and the per-volume results. Small on purpose, so that the pieces a
// Session is built on can use these without the Session itself.
#ifndef KD_DM_CLIENT_FETCH_TYPES_H_
#define KD_DM_CLIENT_FETCH_TYPES_H_

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/kd_dm_client_export.h>
#include <kd_dm_client/records.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

  // The one wait kd-dm's --timeout and Python's timeout= set: the connect timeout and the
  // stall limit both. Set the two members instead where they should differ.
  SessionOptions& SetTimeout(Duration timeout) {
    connect_timeout = timeout;
    stall_timeout = timeout;
    return *this;
  }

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

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_FETCH_TYPES_H_
