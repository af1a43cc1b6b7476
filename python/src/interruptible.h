// SPDX-License-Identifier: Apache-2.0
// Waits for the library without the GIL, in slices between which Ctrl-C is looked for: Ctrl-C
// stops what is waited for and raises KeyboardInterrupt once its threads have ended.
#ifndef KD_DM_PYTHON_INTERRUPTIBLE_H_
#define KD_DM_PYTHON_INTERRUPTIBLE_H_

#include "session_handle.h"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kd_dm_python {

namespace py = pybind11;

// How long a wait goes on before Ctrl-C is looked for again.
inline constexpr std::chrono::milliseconds kSlice{50};

// Waits through `wait` (which waits up to a slice and says whether it is done) without the GIL.
// On Ctrl-C calls `stop` without the GIL and raises KeyboardInterrupt.
template <class Wait, class Stop>
void WaitInterruptibly(Wait&& wait, Stop&& stop) {
  for (;;) {
    bool done = false;
    {
      const py::gil_scoped_release unlocked;
      done = wait();
    }
    if (done)
      return;
    if (PyErr_CheckSignals() != 0) {
      {
        const py::gil_scoped_release unlocked;
        stop();
      }
      throw py::error_already_set();
    }
  }
}

// The session's lease, once the calls and fetches before have let it go.
SessionHandle::Lease AcquireInterruptibly(SessionHandle& handle);

// Runs `work` with the session on a thread of its own, and returns its result or raises its
// exception; Ctrl-C cancels it.
template <class Work>
auto CallInterruptibly(SessionHandle& handle, Work work) -> decltype(work(handle.session())) {
  using Result = decltype(work(handle.session()));
  const SessionHandle::Lease lease = AcquireInterruptibly(handle);
  std::optional<Result> result;
  std::exception_ptr failure;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
  std::thread worker([&] {
    try {
      result.emplace(work(handle.session()));
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_one();
  });
  WaitInterruptibly(
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        return finished.wait_for(lock, kSlice, [&] { return done; });
      },
      [&] {
        handle.Cancel();
        worker.join();
      });
  {
    const py::gil_scoped_release unlocked;
    worker.join();
  }
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace kd_dm_python

#endif  // KD_DM_PYTHON_INTERRUPTIBLE_H_
