// SPDX-License-Identifier: Apache-2.0
// How the Session turns what went wrong into a DmError: one place for the kinds and for texts
// that tell the user what happened and what to check.
#ifndef KD_DM_CLIENT_INTERNAL_SESSION_ERRORS_H_
#define KD_DM_CLIENT_INTERNAL_SESSION_ERRORS_H_

#include <kd_dm_client/dm_error.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_client::internal {

// The request a failure belongs to.
struct RequestPlace {
  const std::string& base_url;  // "the DM at ..."
  const std::string& path;      // below the base URL, as asked for
  int attempts = 1;
};

DmError TransportError(const RequestPlace& place, const std::string& cause);

enum class Wait { kConnect, kStall, kDeadline };
DmError TimeoutError(const RequestPlace& place, Wait wait, std::chrono::milliseconds limit);

// A reply whose status is not 2xx. The DM's own message is taken from a JSON error body's
// "message" member.
DmError StatusError(const RequestPlace& place, long status, std::string_view reason,
                    std::string_view body, std::string_view location);

// The error of a request for one of the DM's lists (sites, scans, volumes): its 404 more likely
// means a wrong base URL than a missing document.
DmError CatalogueError(const DmError& error);

DmError TooLargeError(const RequestPlace& place, std::uint64_t cap);

// A 2xx reply that does not read as `expected` ("a JSON source list", say).
DmError MalformedReplyError(const RequestPlace& place, std::string_view expected,
                            std::string_view cause, std::string_view body);

DmError CancelledError();

// "30 s", "250 ms".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace tolmera::kd::dm_client::internal

#endif  // KD_DM_CLIENT_INTERNAL_SESSION_ERRORS_H_
