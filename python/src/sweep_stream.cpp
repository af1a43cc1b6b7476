// SPDX-License-Identifier: Apache-2.0
#include "sweep_stream.h"

#include <utility>

namespace kd_dm_python {

SweepStream::SweepStream(std::shared_ptr<SessionHandle> handle, SessionHandle::Lease lease,
                         dm::Site site, dm::Scan scan, std::vector<dm::Volume> volumes)
    : handle_(std::move(handle)) {
  thread_ = std::thread(
      [this, lease = std::move(lease), site = std::move(site), scan = std::move(scan),
       volumes = std::move(volumes)]() mutable { Run(std::move(lease), site, scan, volumes); });
}

void SweepStream::Run(SessionHandle::Lease lease, const dm::Site& site, const dm::Scan& scan,
                      const std::vector<dm::Volume>& volumes) {
  std::exception_ptr failure;
  try {
    handle_->session().Fetch(site, scan, volumes, [this](Item& item) { return Push(item); });
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    fetch_ended_ = true;
    // A fetch cancelled because the consumer closed the stream failed on its request.
    if (!closing_)
      failure_ = failure;
  }
  // After fetch_ended_ is set Close() cancels nothing, so the lease clears the flag for good.
  lease.Release();
  ready_.notify_all();
}

bool SweepStream::Push(Item& item) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return queue_.size() < kQueueDepth || closing_; });
  if (closing_)
    return false;
  queue_.push_back(std::move(item));
  ready_.notify_one();
  return true;
}

SweepStream::Status SweepStream::Next(std::chrono::milliseconds slice, Item& item) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool woken =
      ready_.wait_for(lock, slice, [this] { return !queue_.empty() || fetch_ended_ || closing_; });
  if (!woken)
    return Status::kWaiting;
  if (!queue_.empty()) {
    item = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return Status::kVolume;
  }
  if (failure_) {
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    std::rethrow_exception(failure);
  }
  return Status::kEnd;
}

void SweepStream::Close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
    if (!fetch_ended_)
      handle_->Cancel();
  }
  room_.notify_all();
  ready_.notify_all();
  const std::lock_guard<std::mutex> joining(join_mutex_);
  if (thread_.joinable())
    thread_.join();
}

}  // namespace kd_dm_python
