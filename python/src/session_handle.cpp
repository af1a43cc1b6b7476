// SPDX-License-Identifier: Apache-2.0
#include "session_handle.h"

#include <stdexcept>
#include <utility>

namespace kd_dm_python {
namespace {

dm::SessionOptions WithCancelFlag(dm::SessionOptions options, const dm::CancelFlag* cancel) {
  options.cancel = cancel;
  return options;
}

}  // namespace

SessionHandle::Lease& SessionHandle::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void SessionHandle::Lease::Release() {
  if (handle_ == nullptr)
    return;
  {
    const std::lock_guard<std::mutex> lock(handle_->mutex_);
    handle_->cancel_.Reset();
    handle_->busy_ = false;
    handle_->holder_ = {};
  }
  handle_->freed_.notify_one();
  handle_ = nullptr;
}

SessionHandle::SessionHandle(std::string base_url, dm::SessionOptions options)
    : session_(std::move(base_url), WithCancelFlag(std::move(options), &cancel_)) {}

std::optional<SessionHandle::Lease> SessionHandle::TryAcquire(std::chrono::milliseconds slice) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (busy_ && holder_ == std::this_thread::get_id()) {
    throw std::logic_error(
        "this Session is busy with a fetch this thread has not finished: exhaust or close() "
        "that iterator first, or use a second Session");
  }
  if (!freed_.wait_for(lock, slice, [this] { return !busy_; }))
    return std::nullopt;
  busy_ = true;
  holder_ = std::this_thread::get_id();
  return Lease(this);
}

}  // namespace kd_dm_python
