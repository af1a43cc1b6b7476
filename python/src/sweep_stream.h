// SPDX-License-Identifier: Apache-2.0
// A fetch that runs on a thread of its own and hands its volumes over through a short queue, so
// that the thread consuming them can wait in slices and stop the fetch at any time.
#ifndef KD_DM_PYTHON_SWEEP_STREAM_H_
#define KD_DM_PYTHON_SWEEP_STREAM_H_

#include "session_handle.h"

#include <kd_dm_client/session.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kd_dm_python {

class SweepStream {
 public:
  using Item = dm::Fetched<dm::SweepRecord>;
  enum class Status { kVolume, kEnd, kWaiting };

  // Starts Session::Fetch of the volumes at once, holding `lease` until the fetch has ended.
  SweepStream(std::shared_ptr<SessionHandle> handle, SessionHandle::Lease lease, dm::Site site,
              dm::Scan scan, std::vector<dm::Volume> volumes);
  SweepStream(const SweepStream&) = delete;
  SweepStream& operator=(const SweepStream&) = delete;
  ~SweepStream() { Close(); }

  // Waits up to `slice` for the next volume, in acquisition order, and moves it into `item`
  // (kVolume). kEnd once every volume was handed over or the stream was closed; raises what
  // ended the whole fetch (DmError kCancelled, an invalid scan geometry), once.
  Status Next(std::chrono::milliseconds slice, Item& item);

  // Stops the fetch (its transfers end within about 100 ms) and waits for its thread.
  // Volumes not yet handed over are dropped. Idempotent.
  void Close();

 private:
  // Volumes decoded ahead of the consumer: enough to hide its work on one, few enough to keep
  // memory at the fetch's own bound.
  static constexpr std::size_t kQueueDepth = 2;

  void Run(SessionHandle::Lease lease, const dm::Site& site, const dm::Scan& scan,
           const std::vector<dm::Volume>& volumes);
  bool Push(Item& item);

  std::shared_ptr<SessionHandle> handle_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a volume was queued, or the fetch ended
  std::condition_variable room_;   // the consumer took a volume, or closed the stream
  std::deque<Item> queue_;
  bool fetch_ended_ = false;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::mutex join_mutex_;  // one Close() joins, the others wait for it
  std::thread thread_;
};

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_SWEEP_STREAM_H_
