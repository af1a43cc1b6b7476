// SPDX-License-Identifier: Apache-2.0
// The one error type of the Session API (session.h).
#ifndef KD_DM_CLIENT_DM_ERROR_H_
#define KD_DM_CLIENT_DM_ERROR_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <stdexcept>
#include <string>

namespace tolmera::kd::dm_client {

// What went wrong, in the terms a caller acts on. what() tells the user what happened and what
// to check, e.g. "the DM at http://127.0.0.1:8080 answered 404 Not Found for
// /lpn/api/v1/sources; is the base URL right?".
class KD_DM_CLIENT_EXPORT DmError : public std::runtime_error {
 public:
  enum class Kind {
    kInvalidArgument,  // refused before any I/O: a URL that is not http(s), a reversed window
    kTransport,        // no connection, a connection reset, a TLS failure
    kTimeout,          // connect timeout, stall limit or deadline
    kHttpStatus,       // the DM answered with a status other than 2xx; http_status() says which
    kMalformedReply,   // a reply that does not read as what was asked for
    kReplyTooLarge,    // a reply above SessionOptions::max_reply_bytes
    kNotFound,         // the DM has no site or scan of that name
    kCancelled,        // stopped through a CancelFlag
  };

  DmError(Kind kind, const std::string& message, std::string url = {}, int http_status = 0,
          std::string dm_message = {});

  Kind kind() const noexcept { return kind_; }
  // The HTTP status the DM answered with, 0 when there was none.
  int http_status() const noexcept { return http_status_; }
  // The request's URL, empty when the error came before any request.
  const std::string& url() const noexcept { return url_; }
  // The DM's own text from an error reply's "message" member, empty when it gave none.
  const std::string& dm_message() const noexcept { return dm_message_; }

 private:
  Kind kind_;
  int http_status_;
  std::string url_;
  std::string dm_message_;
};

// "transport", "timeout", "http status", ...: the kind in words, for messages and logs.
KD_DM_CLIENT_EXPORT const char* KindName(DmError::Kind kind);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_DM_ERROR_H_
