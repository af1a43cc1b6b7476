// SPDX-License-Identifier: Apache-2.0
// A fetch of many volumes in three steps that overlap: transfers of their moment replies (one
// thread, up to `parallel` at once), turning each volume's three replies into its result
// (worker threads), and handing results over in the volumes' order (the caller's thread). At
// most `window` volumes are between their first request and their handing over, which bounds
// memory whatever the number of volumes. A result the handler lets go of can come back as the
// result of a later volume (Reusable), so that a long fetch goes on in the memory it has.
#ifndef KD_DM_CLIENT_INTERNAL_VOLUME_PIPELINE_H_
#define KD_DM_CLIENT_INTERNAL_VOLUME_PIPELINE_H_

#include "internal/session_errors.h"
#include "internal/transfers.h"

#include <kd_dm_client/fetch_types.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolmera::kd::dm_client::internal {

constexpr int kMomentsPerVolume = 3;  // V, DSME and SNR, requested in that order

// Hidden, as everything internal: its instantiations with the library's exported records would
// otherwise be exported too.
template <class T>
class __attribute__((visibility("hidden"))) VolumePipeline final : public TransferWork {
 public:
  using Replies = std::array<LargeBuffer, kMomentsPerVolume>;
  // Turns a volume's replies into `result`: a T made for it, or one handed back for reuse. Raises
  // DmError when they do not make one.
  using Process = std::function<void(const Volume&, Replies&, T& result)>;
  // Whether a result the handler has seen may be processed into again: nothing outside the
  // fetch holds any part of it, nor can any more.
  using Reusable = std::function<bool(const T&)>;
  using MomentPath = std::function<std::string(const Volume&, int moment)>;
  using Handler = std::function<bool(Fetched<T>&)>;

  struct Limits {
    int parallel;        // transfers in flight
    int workers;         // threads running Process
    std::size_t window;  // volumes between first request and handing over
    const CancelFlag* cancel;
  };

  // Without `reusable`, every result is made for its volume.
  VolumePipeline(const std::vector<Volume>& volumes, MomentPath moment_path, Process process,
                 Limits limits, Reusable reusable = nullptr)
      : volumes_(volumes),
        moment_path_(std::move(moment_path)),
        process_(std::move(process)),
        reusable_(std::move(reusable)),
        limits_(limits) {}

  // Runs the fetch to its end: every volume handed over, the handler said stop, or a failure
  // that ends it all (raised here once every thread has stopped).
  void Run(Transfers& transfers, const Handler& handler) {
    std::thread transfer_thread([&] {
      try {
        transfers.Run(*this, limits_.parallel);
      } catch (...) {
        Abort(std::current_exception());
      }
    });
    std::vector<std::thread> workers(static_cast<std::size_t>(limits_.workers));
    for (std::thread& worker : workers)
      worker = std::thread([this] { Work(); });

    std::exception_ptr failure;
    try {
      Deliver(transfers, handler);
    } catch (...) {
      failure = std::current_exception();
    }
    Stop();
    transfers.Wake();
    transfer_thread.join();
    for (std::thread& worker : workers)
      worker.join();
    if (!failure)
      failure = fatal_;
    if (failure)
      std::rethrow_exception(failure);
  }

  // TransferWork, on the transfer thread.
  std::optional<Request> Next() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    while (!stopped_ && next_request_ < RequestLimit()) {
      const std::uint64_t tag = next_request_++;
      const std::size_t index = tag / kMomentsPerVolume;
      if (index < delivered_ || in_flight_[index].failed)
        continue;  // an earlier moment failed: the volume's result is known
      return Request{tag, moment_path_(volumes_[index], static_cast<int>(tag % kMomentsPerVolume))};
    }
    return std::nullopt;
  }

  void Finish(std::uint64_t tag, Outcome outcome) override {
    const std::size_t index = tag / kMomentsPerVolume;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = in_flight_.find(index);
    if (found == in_flight_.end() || found->second.failed)
      return;
    InFlight& volume = found->second;
    if (outcome.error) {
      volume.failed = true;
      volume.replies = {};
      Publish(index, Fetched<T>{volumes_[index], std::nullopt, std::move(outcome.error)});
      return;
    }
    volume.replies[tag % kMomentsPerVolume] = std::move(outcome.reply->body);
    if (++volume.received == kMomentsPerVolume) {
      ready_.push_back(index);
      work_ready_.notify_one();
    }
  }

  bool Exhausted() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_ || next_request_ == kMomentsPerVolume * volumes_.size();
  }

  bool Abandoned() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

 private:
  struct InFlight {
    Replies replies;
    int received = 0;
    bool failed = false;  // its result is the failure of one of its requests
  };

  std::uint64_t RequestLimit() const {
    return kMomentsPerVolume * std::min(volumes_.size(), delivered_ + limits_.window);
  }

  // Worker threads: Process each volume whose replies are all in.
  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return stopped_ || !ready_.empty(); });
      if (stopped_)
        return;
      const std::size_t index = ready_.front();
      ready_.pop_front();
      Replies replies = std::move(in_flight_[index].replies);
      T result;
      if (!reusables_.empty()) {
        result = std::move(reusables_.back());
        reusables_.pop_back();
      }
      lock.unlock();

      Fetched<T> fetched{volumes_[index], std::nullopt, std::nullopt};
      try {
        process_(volumes_[index], replies, result);
        fetched.value.emplace(std::move(result));
      } catch (const DmError& error) {
        fetched.error = error;
      } catch (...) {
        Abort(std::current_exception());
        return;
      }
      lock.lock();
      Publish(index, std::move(fetched));
    }
  }

  // With the lock held.
  void Publish(std::size_t index, Fetched<T> fetched) {
    results_.emplace(index, std::move(fetched));
    result_ready_.notify_all();
  }

  // The caller's thread: each result in order, the handler outside the lock.
  void Deliver(Transfers& transfers, const Handler& handler) {
    constexpr auto kCancelCheck = std::chrono::milliseconds(100);
    for (std::size_t index = 0; index < volumes_.size(); ++index) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (results_.count(index) == 0 && !fatal_) {
        if (limits_.cancel != nullptr && limits_.cancel->cancelled())
          throw CancelledError();
        result_ready_.wait_for(lock, kCancelCheck);
      }
      if (fatal_)
        return;
      Fetched<T> fetched = std::move(results_.at(index));
      results_.erase(index);
      in_flight_.erase(index);
      ++delivered_;
      lock.unlock();
      transfers.Wake();
      const bool go_on = handler(fetched);
      KeepForReuse(fetched);
      if (!go_on)
        return;
    }
  }

  // After the handler: its result for a later volume, unless the handler kept some part of it.
  // As many are kept as there are workers to take them: in a steady fetch each volume handed
  // over makes room for one more to be processed. More would sit idle, holding memory that
  // the replies could use.
  void KeepForReuse(Fetched<T>& fetched) {
    if (!reusable_ || !fetched.value || !reusable_(*fetched.value))
      return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (reusables_.size() < static_cast<std::size_t>(limits_.workers))
      reusables_.push_back(std::move(*fetched.value));
  }

  void Stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    work_ready_.notify_all();
  }

  // A failure that ends the whole fetch (cancelled transfers, memory exhausted).
  void Abort(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!fatal_)
      fatal_ = failure;
    stopped_ = true;
    work_ready_.notify_all();
    result_ready_.notify_all();
  }

  const std::vector<Volume>& volumes_;
  const MomentPath moment_path_;
  const Process process_;
  const Reusable reusable_;
  const Limits limits_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  bool stopped_ = false;
  std::exception_ptr fatal_;
  std::uint64_t next_request_ = 0;
  std::size_t delivered_ = 0;
  std::map<std::size_t, InFlight> in_flight_;
  std::deque<std::size_t> ready_;
  std::map<std::size_t, Fetched<T>> results_;
  std::vector<T> reusables_;  // handed back, for the workers to process into
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_VOLUME_PIPELINE_H_
