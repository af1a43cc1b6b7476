// SPDX-License-Identifier: Apache-2.0
#include "internal/session_errors.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace tolmera::kd::dm_client::internal {
namespace {

using Kind = DmError::Kind;

std::string Url(const RequestPlace& place) {
  return place.base_url + place.path;
}

std::string Attempts(const RequestPlace& place) {
  return place.attempts > 1 ? " (after " + std::to_string(place.attempts) + " attempts)" : "";
}

// The start of a body, on one line, for messages about what came instead of what was asked.
std::string Excerpt(std::string_view body) {
  constexpr std::size_t kShown = 60;
  std::string shown;
  for (const char c : body.substr(0, kShown))
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : ' ';
  return "'" + shown + (body.size() > kShown ? "...'" : "'");
}

// The "message" member of a JSON error body, if it has one.
std::string DmMessage(std::string_view body) {
  constexpr std::size_t kLargestErrorBody = 64 << 10;
  if (body.empty() || body.size() > kLargestErrorBody)
    return {};
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object())
    return {};
  const auto message = document.find("message");
  return message != document.end() && message->is_string() ? message->get<std::string>()
                                                           : std::string();
}

}  // namespace

std::string DurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

DmError TransportError(const RequestPlace& place, const std::string& cause) {
  return DmError(Kind::kTransport,
                 "cannot reach the DM at " + place.base_url + " for " + place.path + ": " + cause +
                     Attempts(place) + "; is it running, and is the URL right?",
                 Url(place));
}

DmError TimeoutError(const RequestPlace& place, Wait wait, std::chrono::milliseconds limit) {
  std::string what;
  switch (wait) {
    case Wait::kConnect:
      what = "could not connect to the DM at " + place.base_url + " within " + DurationText(limit) +
             " (the connect timeout) for " + place.path;
      break;
    case Wait::kStall:
      what = "the DM at " + place.base_url + " sent nothing for " + DurationText(limit) +
             " (the stall limit) while answering " + place.path;
      break;
    case Wait::kDeadline:
      what = "the DM at " + place.base_url + " did not finish answering " + place.path +
             " within " + DurationText(limit) + " (the deadline)";
      break;
  }
  return DmError(Kind::kTimeout, what, Url(place));
}

DmError StatusError(const RequestPlace& place, long status, std::string_view reason,
                    std::string_view body, std::string_view location) {
  std::string message = DmMessage(body);
  std::string text = "the DM at " + place.base_url + " answered " + std::to_string(status) +
                     (reason.empty() ? "" : " " + std::string(reason)) + " for " + place.path;
  if (!message.empty())
    text += ": " + message;
  text += Attempts(place);
  if (status >= 300 && status < 400) {
    text += "; it redirects to " +
            (location.empty() ? std::string("nowhere") : std::string(location)) +
            ", and redirects are followed only when the options say so";
  }
  return DmError(Kind::kHttpStatus, text, Url(place), static_cast<int>(status), std::move(message));
}

DmError CatalogueError(const DmError& error) {
  if (error.kind() != Kind::kHttpStatus || error.http_status() != 404)
    return error;
  return DmError(error.kind(), std::string(error.what()) + "; is the base URL right?", error.url(),
                 error.http_status(), error.dm_message());
}

DmError TooLargeError(const RequestPlace& place, std::uint64_t cap) {
  return DmError(Kind::kReplyTooLarge,
                 "the DM at " + place.base_url + " answered " + place.path +
                     " with more than the " + std::to_string(cap) +
                     " bytes a reply may hold (the reply size cap)",
                 Url(place));
}

DmError MalformedReplyError(const RequestPlace& place, std::string_view expected,
                            std::string_view cause, std::string_view body) {
  return DmError(Kind::kMalformedReply,
                 "the DM at " + place.base_url + " answered " + place.path + " with " +
                     std::to_string(body.size()) + " bytes that are not " + std::string(expected) +
                     " (" + std::string(cause) + "), beginning " + Excerpt(body) +
                     "; is the base URL that of a DM?",
                 Url(place));
}

DmError CancelledError() {
  return DmError(Kind::kCancelled, "cancelled");
}

}  // namespace tolmera::kd::dm_client::internal
