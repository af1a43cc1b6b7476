// SPDX-License-Identifier: Apache-2.0
// One Session shared by a Python Session object and the fetches it started: it is used by one
// call at a time, and every call can be stopped through its CancelFlag.
#ifndef KD_DM_PYTHON_SESSION_HANDLE_H_
#define KD_DM_PYTHON_SESSION_HANDLE_H_

#include <kd_dm_client/session.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kd_dm_python {

namespace dm = tolmera::kd::dm_client;

class SessionHandle {
 public:
  // The right to use the session, held by one call or fetch until it is released or dropped.
  // Releasing clears the cancel flag the holder may have set.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Release(); }

    void Release();

   private:
    friend class SessionHandle;
    explicit Lease(SessionHandle* handle) : handle_(handle) {}
    SessionHandle* handle_ = nullptr;
  };

  // `options.cancel` is replaced by the handle's own flag. Raises DmError as Session does.
  SessionHandle(std::string base_url, dm::SessionOptions options);
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  // The lease once the session is free, or nothing after waiting `slice` for it. Raises
  // std::logic_error when the session is held for the calling thread itself (a fetch it has
  // not finished): waiting for that would wait forever.
  std::optional<Lease> TryAcquire(std::chrono::milliseconds slice);

  // For the holder of a lease only.
  dm::Session& session() { return session_; }
  // Ends the holder's call under way within about 100 ms (kind kCancelled).
  void Cancel() noexcept { cancel_.Cancel(); }

 private:
  dm::CancelFlag cancel_;
  dm::Session session_;
  std::mutex mutex_;
  std::condition_variable freed_;
  bool busy_ = false;
  std::thread::id holder_;
};

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_SESSION_HANDLE_H_
