// SPDX-License-Identifier: Apache-2.0
// The Session's HTTP transfers: GETs below one base URL on connections kept across calls, with
// the options' timeouts, retries, size cap and cancellation, several in flight at once.
#ifndef KD_DM_CLIENT_INTERNAL_TRANSFERS_H_
#define KD_DM_CLIENT_INTERNAL_TRANSFERS_H_

#include "internal/large_buffers.h"

#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/fetch_types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolmera::kd::dm_client::internal {

// A reply with a 2xx status.
struct Reply {
  long status = 0;
  std::string content_type;
  LargeBuffer body;
};

// What became of a request after its attempts: the reply, or the error that ended it.
struct Outcome {
  std::optional<Reply> reply;
  std::optional<DmError> error;
};

// The requests of one Run. Its functions are called on the thread that runs the transfers.
class TransferWork {
 public:
  struct Request {
    std::uint64_t tag;  // handed back to Finish
    std::string path;   // below the base URL
  };

  // The next request to start, or nothing for now (Run asks again after a Wake, or soon).
  virtual std::optional<Request> Next() = 0;
  virtual void Finish(std::uint64_t tag, Outcome outcome) = 0;
  // True once Next() will never supply another request.
  virtual bool Exhausted() const = 0;
  // True once the requests in flight are no longer wanted.
  virtual bool Abandoned() const = 0;

 protected:
  ~TransferWork() = default;
};

class Transfers {
 public:
  // Requests go to `base_url`; errors name `shown_base_url` (the same without a password).
  // The options must outlive the Transfers.
  Transfers(const std::string& base_url, const std::string& shown_base_url,
            const SessionOptions& options);
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Runs the work's requests on the calling thread, up to `parallel` at once, until the work is
  // exhausted and its requests finished, or it is abandoned (the requests in flight are then
  // dropped). Raises DmError kCancelled when the options' CancelFlag is set.
  void Run(TransferWork& work, int parallel);
  // Makes a Run on another thread ask its work for requests now. Thread-safe.
  void Wake();

  // One request, or several at once (outcomes in the order of the paths).
  Outcome Get(const std::string& path);
  std::vector<Outcome> GetAll(const std::vector<std::string>& paths);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_TRANSFERS_H_
