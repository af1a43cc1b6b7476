// SPDX-License-Identifier: Apache-2.0
#include "internal/transfers.h"

#include "internal/session_errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string_view>
#include <utility>

namespace tolmera::kd::dm_client::internal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Run looks at its limits and its work at least this often, however quiet the network.
constexpr milliseconds kLongestPoll{100};

// One request across its attempts.
struct Transfer {
  Transfer(TransferWork::Request request, std::string url, Clock::time_point now)
      : tag(request.tag), path(std::move(request.path)), url(std::move(url)), first_started(now) {}

  void BeginAttempt(Clock::time_point now) {
    ++attempts;
    last_progress = now;
    status_reason.clear();
    content_type.clear();
    location.clear();
    retry_after.reset();
    body.Clear();
    too_large = false;
    error_text[0] = '\0';
  }

  std::uint64_t tag;
  std::string path;
  std::string url;
  int attempts = 0;
  Clock::time_point first_started;
  Clock::time_point last_progress;
  Clock::time_point retry_at;
  // The reply of the attempt under way.
  LargeBuffer body;
  CURL* easy = nullptr;  // while an attempt runs
  std::uint64_t max_bytes = 0;
  std::string status_reason;
  std::string content_type;
  std::string location;
  std::optional<milliseconds> retry_after;
  bool too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool NameIs(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() &&
         std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Retry-After: seconds, or an HTTP date.
std::optional<milliseconds> ParseRetryAfter(std::string_view value) {
  const std::string text(value);
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return milliseconds(std::min<long long>(std::stoll(text.substr(0, 9)), 1'000'000'000) * 1000);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0)
    return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(when) - std::chrono::system_clock::now();
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(wait));
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_progress = Clock::now();
  const std::string_view line = Trimmed(std::string_view(data, length));
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after an interim one, or a redirect that is followed).
    const std::size_t status_end = line.find(' ', line.find(' ') + 1);
    transfer.status_reason =
        status_end == std::string_view::npos ? "" : std::string(Trimmed(line.substr(status_end)));
    transfer.content_type.clear();
    transfer.location.clear();
    transfer.retry_after.reset();
    transfer.body.Clear();
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return length;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trimmed(line.substr(colon + 1));
  if (NameIs(name, "content-type")) {
    transfer.content_type = value;
  } else if (NameIs(name, "location")) {
    transfer.location = value;
  } else if (NameIs(name, "retry-after")) {
    transfer.retry_after = ParseRetryAfter(value);
  } else if (NameIs(name, "content-length")) {
    const std::uint64_t announced = std::strtoull(std::string(value).c_str(), nullptr, 10);
    if (announced > transfer.max_bytes) {
      transfer.too_large = true;
      return 0;
    }
    // The body arrives in one piece, without regrowing on the way.
    transfer.body.Reserve(static_cast<std::size_t>(announced));
  }
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_progress = Clock::now();
  if (transfer.body.size() + length > transfer.max_bytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.Append(data, length);
  return length;
}

// Connection failures and resets: the same request may well succeed on a new connection.
bool RetryableTransportFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

bool RetryableStatus(long status) {
  return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

struct Transfers::Engine {
  class Round;

  Engine(std::string base, std::string shown, const SessionOptions& session_options)
      : base_url(std::move(base)),
        shown_base_url(std::move(shown)),
        options(session_options),
        random(std::random_device()()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    if (multi == nullptr)
      throw std::bad_alloc();
    for (const std::string& header : options.headers)
      headers = curl_slist_append(headers, header.c_str());
  }

  ~Engine() {
    for (CURL* easy : idle)
      curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_global_cleanup();
  }

  // An easy handle with the options every request of the Session shares.
  CURL* TakeHandle() {
    if (!idle.empty()) {
      CURL* easy = idle.back();
      idle.pop_back();
      return easy;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
      throw std::bad_alloc();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, options.connect_timeout.count())));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers != nullptr)
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (!options.ca_file.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    if (!options.ca_path.empty())
      curl_easy_setopt(easy, CURLOPT_CAPATH, options.ca_path.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L);
    if (options.follow_redirects) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(
                         options.max_reply_bytes, std::numeric_limits<curl_off_t>::max())));
    return easy;
  }

  void StartAttempt(Transfer& transfer, Clock::time_point now) {
    transfer.BeginAttempt(now);
    transfer.max_bytes = options.max_reply_bytes;
    CURL* easy = TakeHandle();
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      idle.push_back(easy);
      throw std::bad_alloc();
    }
    transfer.easy = easy;
  }

  // Takes the attempt's handle out of the transfers; a transfer that has not ended is dropped
  // with its connection.
  void EndAttempt(Transfer& transfer) {
    if (transfer.easy == nullptr)
      return;
    curl_multi_remove_handle(multi, transfer.easy);
    curl_easy_setopt(transfer.easy, CURLOPT_ERRORBUFFER, nullptr);
    idle.push_back(transfer.easy);
    transfer.easy = nullptr;
  }

  // How long to wait before attempt `transfer.attempts + 1`.
  milliseconds RetryWait(const Transfer& transfer) {
    if (transfer.retry_after)
      return std::min(*transfer.retry_after, options.max_retry_wait);
    const long long base = options.retry_delay.count();
    const int doublings = std::min(transfer.attempts - 1, 30);
    const long long longest = std::min<long long>(
        options.max_retry_wait.count(), base > (options.max_retry_wait.count() >> doublings)
                                            ? options.max_retry_wait.count()
                                            : base << doublings);
    std::uniform_int_distribution<long long> jitter(longest / 2, std::max(longest / 2, longest));
    return milliseconds(jitter(random));
  }

  bool PastDeadline(const Transfer& transfer, Clock::time_point when) const {
    return options.deadline && when - transfer.first_started >= *options.deadline;
  }

  std::string base_url;
  std::string shown_base_url;
  const SessionOptions& options;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::vector<CURL*> idle;
  std::mt19937_64 random;
};

Transfers::Transfers(const std::string& base_url, const std::string& shown_base_url,
                     const SessionOptions& options)
    : engine_(std::make_unique<Engine>(base_url, shown_base_url, options)) {}

Transfers::~Transfers() = default;

void Transfers::Wake() {
  curl_multi_wakeup(engine_->multi);
}

// One Run of a work: the transfers under way and those waiting to be tried again, moved on
// round by round. A round starts what may start, lets libcurl move data, settles the transfers
// that ended or overran their limits, and waits for the network when nothing ended.
class Transfers::Engine::Round {
 public:
  Round(Engine& engine, TransferWork& work, int parallel)
      : engine_(engine),
        options_(engine.options),
        work_(work),
        in_flight_limit_(static_cast<std::size_t>(std::max(1, parallel))) {}

  // Drops what is still under way (a Run that ends early).
  ~Round() {
    for (auto& transfer : running_)
      engine_.EndAttempt(*transfer);
  }

  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  void RunToEnd() {
    for (;;) {
      if (options_.cancel != nullptr && options_.cancel->cancelled())
        throw CancelledError();
      if (work_.Abandoned())
        return;
      const Clock::time_point now = Clock::now();
      StartDueRetries(now);
      StartNewRequests(now);
      if (running_.empty() && waiting_.empty() && work_.Exhausted())
        return;
      int still_running = 0;
      if (curl_multi_perform(engine_.multi, &still_running) == CURLM_OUT_OF_MEMORY)
        throw std::bad_alloc();
      const Clock::time_point after = Clock::now();
      // Ended transfers leave room for more, or end the run: no waiting before the next round.
      const bool ended = SettleEnded(after);
      if (!(EndOverdue(after) || ended))
        WaitForTheNetwork(after);
    }
  }

 private:
  RequestPlace Place(const Transfer& transfer) const {
    return RequestPlace{engine_.shown_base_url, transfer.path, transfer.attempts};
  }

  void StartDueRetries(Clock::time_point now) {
    for (auto it = waiting_.begin(); it != waiting_.end() && running_.size() < in_flight_limit_;) {
      if ((*it)->retry_at > now) {
        ++it;
        continue;
      }
      engine_.StartAttempt(**it, now);
      running_.push_back(std::move(*it));
      it = waiting_.erase(it);
    }
  }

  void StartNewRequests(Clock::time_point now) {
    while (running_.size() < in_flight_limit_) {
      std::optional<TransferWork::Request> request = work_.Next();
      if (!request)
        return;
      std::string url = engine_.base_url + request->path;
      running_.push_back(std::make_unique<Transfer>(std::move(*request), std::move(url), now));
      engine_.StartAttempt(*running_.back(), now);
    }
  }

  // The transfers libcurl reports done; true when there were any.
  bool SettleEnded(Clock::time_point now) {
    bool ended_any = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(engine_.multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      const auto ended = std::find_if(running_.begin(), running_.end(), [&](const auto& transfer) {
        return transfer->easy == message->easy_handle;
      });
      if (ended == running_.end())
        continue;
      std::unique_ptr<Transfer> transfer = std::move(*ended);
      running_.erase(ended);
      Conclude(std::move(transfer), message->data.result, now);
      ended_any = true;
    }
    return ended_any;
  }

  // Reads why an attempt ended: a reply to hand over, a failure that may pass, or one that ends
  // the request.
  void Conclude(std::unique_ptr<Transfer> transfer, CURLcode result, Clock::time_point now) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    engine_.EndAttempt(*transfer);
    if (transfer->too_large || result == CURLE_FILESIZE_EXCEEDED) {
      Fail(*transfer, TooLargeError(Place(*transfer), options_.max_reply_bytes));
    } else if (result == CURLE_OK && status >= 200 && status <= 299) {
      work_.Finish(transfer->tag, Outcome{Reply{status, std::move(transfer->content_type),
                                                std::move(transfer->body)},
                                          std::nullopt});
    } else if (result == CURLE_OK) {
      DmError error = StatusError(Place(*transfer), status, transfer->status_reason,
                                  transfer->body.view(), transfer->location);
      RetryOrFail(std::move(transfer), std::move(error), RetryableStatus(status), now);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      Fail(*transfer, TimeoutError(Place(*transfer), Wait::kConnect, options_.connect_timeout));
    } else {
      const std::string cause =
          transfer->error_text[0] != '\0' ? transfer->error_text : curl_easy_strerror(result);
      DmError error = TransportError(Place(*transfer), cause);
      RetryOrFail(std::move(transfer), std::move(error), RetryableTransportFailure(result), now);
    }
  }

  // Tries again when the failure may pass and attempts and time are left.
  void RetryOrFail(std::unique_ptr<Transfer> transfer, DmError error, bool retryable,
                   Clock::time_point now) {
    if (retryable && transfer->attempts <= options_.retries) {
      transfer->retry_at = now + engine_.RetryWait(*transfer);
      if (!engine_.PastDeadline(*transfer, transfer->retry_at)) {
        waiting_.push_back(std::move(transfer));
        return;
      }
    }
    Fail(*transfer, std::move(error));
  }

  void Fail(const Transfer& transfer, DmError error) {
    work_.Finish(transfer.tag, Outcome{std::nullopt, std::move(error)});
  }

  // Ends the transfers past their deadline or stalled; true when there were any.
  bool EndOverdue(Clock::time_point now) {
    bool ended_any = false;
    for (auto it = running_.begin(); it != running_.end();) {
      Transfer& transfer = **it;
      std::optional<DmError> error;
      if (engine_.PastDeadline(transfer, now))
        error = TimeoutError(Place(transfer), Wait::kDeadline, *options_.deadline);
      else if (now - transfer.last_progress >= options_.stall_timeout)
        error = TimeoutError(Place(transfer), Wait::kStall, options_.stall_timeout);
      if (!error) {
        ++it;
        continue;
      }
      engine_.EndAttempt(transfer);
      const std::unique_ptr<Transfer> ended = std::move(*it);
      it = running_.erase(it);
      Fail(*ended, std::move(*error));
      ended_any = true;
    }
    return ended_any;
  }

  // Until the network or a Wake() has news, the next retry is due, or the limits and the work
  // want another look.
  void WaitForTheNetwork(Clock::time_point now) {
    milliseconds wait = kLongestPoll;
    for (const auto& transfer : waiting_) {
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(transfer->retry_at - now) +
                                milliseconds(1));
    }
    curl_multi_poll(engine_.multi, nullptr, 0,
                    static_cast<int>(std::max<long long>(0, wait.count())), nullptr);
  }

  Engine& engine_;
  const SessionOptions& options_;
  TransferWork& work_;
  const std::size_t in_flight_limit_;
  std::vector<std::unique_ptr<Transfer>> running_;
  std::vector<std::unique_ptr<Transfer>> waiting_;  // for their next attempt, in failure order
};

void Transfers::Run(TransferWork& work, int parallel) {
  Engine::Round(*engine_, work, parallel).RunToEnd();
}

namespace {

// Requests made together, their outcomes kept in the order asked.
class RequestList final : public TransferWork {
 public:
  explicit RequestList(const std::vector<std::string>& paths)
      : paths_(paths), outcomes_(paths.size()) {}

  std::optional<Request> Next() override {
    if (next_ == paths_.size())
      return std::nullopt;
    const std::uint64_t tag = next_++;
    return Request{tag, paths_[tag]};
  }
  void Finish(std::uint64_t tag, Outcome outcome) override { outcomes_[tag] = std::move(outcome); }
  bool Exhausted() const override { return next_ == paths_.size(); }
  bool Abandoned() const override { return false; }

  std::vector<Outcome> TakeOutcomes() { return std::move(outcomes_); }

 private:
  const std::vector<std::string>& paths_;
  std::vector<Outcome> outcomes_;
  std::size_t next_ = 0;
};

}  // namespace

std::vector<Outcome> Transfers::GetAll(const std::vector<std::string>& paths) {
  RequestList list(paths);
  Run(list, static_cast<int>(paths.size()));
  return list.TakeOutcomes();
}

Outcome Transfers::Get(const std::string& path) {
  return std::move(GetAll({path}).front());
}

}  // namespace tolmera::kd::dm_client::internal
