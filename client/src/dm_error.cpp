// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_error.h>

#include <utility>

namespace tolmera::kd::dm_client {

DmError::DmError(Kind kind, const std::string& message, std::string url, int http_status,
                 std::string dm_message)
    : std::runtime_error(message),
      kind_(kind),
      http_status_(http_status),
      url_(std::move(url)),
      dm_message_(std::move(dm_message)) {}

const char* KindName(DmError::Kind kind) {
  switch (kind) {
    case DmError::Kind::kInvalidArgument:
      return "invalid argument";
    case DmError::Kind::kTransport:
      return "transport";
    case DmError::Kind::kTimeout:
      return "timeout";
    case DmError::Kind::kHttpStatus:
      return "http status";
    case DmError::Kind::kMalformedReply:
      return "malformed reply";
    case DmError::Kind::kReplyTooLarge:
      return "reply too large";
    case DmError::Kind::kNotFound:
      return "not found";
    case DmError::Kind::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace tolmera::kd::dm_client
