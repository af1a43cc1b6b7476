// SPDX-License-Identifier: Apache-2.0
// Instants as the Session API carries them, and their UTC texts.
#ifndef KD_DM_CLIENT_DM_TIME_H_
#define KD_DM_CLIENT_DM_TIME_H_

#include <kd_dm_client/kd_dm_client_export.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolmera::kd::dm_client {

// Nanoseconds since 1970-01-01T00:00:00Z on the system clock. The DM's times carry fractions of
// a second; these keep them whole.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Reads a UTC time in one of the forms
//   2024-06-01T12:00:00Z           (also with a fraction of 1 to 9 digits: 12:00:00.25Z)
//   2024-06-01T14:00:00+02:00      (an offset from UTC instead of Z, also with a fraction)
//   2024-06-01                     (the start of that UTC day)
// The date and time must exist (no 2024-02-30, no 24:00:00). Nothing when the text is not one
// of these forms.
KD_DM_CLIENT_EXPORT std::optional<TimePoint> ParseTime(std::string_view text);

// The forms ParseTime accepts, in words, for messages that reject a text.
KD_DM_CLIENT_EXPORT extern const char* const kTimeForms;

// A text read as ParseTime reads it: the instant, or nothing and the reason in words ("2024-02
// has no day 30", "expected 'T' and a time of day after the date at ' 12:00'").
struct ParsedTime {
  std::optional<TimePoint> time;
  bool date_only = false;  // the text was a date alone
  std::string reason;      // empty when the text was read
};
KD_DM_CLIENT_EXPORT ParsedTime ParseTimeWithReason(std::string_view text);

// The instants from `start` up to, not including, `end`.
struct TimeWindow {
  TimePoint start;
  TimePoint end;
};

// The window two texts name, each in one of ParseTime's forms. A date alone is the start of
// that UTC day as `start` and the end of that day as `end`, so the same date twice is the whole
// day. Raises DmError kInvalidArgument when a text is no time ("start '12:00' is not ...: the
// reason") or the end is before the start ("end ... is before start ...").
KD_DM_CLIENT_EXPORT TimeWindow ParseTimeWindow(std::string_view start, std::string_view end);

// The UTC text of an instant: 2024-06-01T12:00:00Z, and when there is a fraction of a second,
// 3, 6 or 9 digits of it, the fewest that hold it: 2024-06-01T12:00:00.250Z,
// 2024-06-01T12:00:00.000125Z. ParseTime reads it back to the same instant.
KD_DM_CLIENT_EXPORT std::string FormatTime(TimePoint time);

}  // namespace tolmera::kd::dm_client

#endif  // KD_DM_CLIENT_DM_TIME_H_
