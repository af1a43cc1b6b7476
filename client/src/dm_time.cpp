// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_error.h>
#include <kd_dm_client/dm_time.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace tolmera::kd::dm_client {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the
// algorithms of H. Hinnant's "chrono-Compatible Low-Level Date Algorithms").
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads the text from left to right, each step taking one part of the form; a step that finds
// something else records why and leaves the reader failed.
class TimeText {
 public:
  explicit TimeText(std::string_view text) : text_(text) {}

  bool failed() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }
  bool AtEnd() const { return pos_ == text_.size(); }

  void Fail(std::string reason) {
    if (!failed())
      reason_ = std::move(reason);
  }

  // Exactly `count` decimal digits; `what` names them for the reason ("a 4-digit year").
  unsigned Digits(std::size_t count, const char* what) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count && !failed(); ++i) {
      if (pos_ + i >= text_.size() || text_[pos_ + i] < '0' || text_[pos_ + i] > '9') {
        Fail(std::string("expected ") + what + " at " + Position());
        return 0;
      }
      value = value * 10 + static_cast<unsigned>(text_[pos_ + i] - '0');
    }
    if (!failed())
      pos_ += count;
    return value;
  }

  void Take(char expected, const char* what) {
    if (failed())
      return;
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return;
    }
    Fail(std::string("expected ") + what + " at " + Position());
  }

  // "." and 1 to 9 digits, as nanoseconds; 0 when there is no point.
  std::int64_t Fraction() {
    std::int64_t nanos = 0;
    if (failed() || pos_ >= text_.size() || text_[pos_] != '.')
      return 0;
    ++pos_;
    std::size_t digits = 0;
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++digits) {
      if (digits == 9) {
        Fail("the fraction of a second has more than 9 digits");
        return 0;
      }
      nanos = nanos * 10 + (text_[pos_] - '0');
    }
    if (digits == 0)
      Fail("expected the digits of a fraction after '.' at " + Position());
    for (; digits < 9; ++digits)
      nanos *= 10;
    return nanos;
  }

  // "Z", or "+hh:mm" / "-hh:mm", as seconds east of UTC.
  std::int64_t Zone() {
    if (failed())
      return 0;
    int sign = 0;
    if (pos_ < text_.size() && text_[pos_] == 'Z') {
      ++pos_;
      return 0;
    }
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
      sign = text_[pos_++] == '+' ? 1 : -1;
    if (sign == 0) {
      Fail("expected the zone, Z or an offset such as +02:00, at " + Position());
      return 0;
    }
    const unsigned hours = Digits(2, "the offset's hours");
    Take(':', "':' in the offset");
    const unsigned minutes = Digits(2, "the offset's minutes");
    if (!failed() && (hours > 23 || minutes > 59))
      Fail("the offset " + std::string(text_.substr(pos_ - 6, 6)) + " does not exist");
    return sign * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
  }

  void End() {
    if (!failed() && !AtEnd())
      Fail("unexpected '" + std::string(text_.substr(pos_)) + "' after the time");
  }

 private:
  std::string Position() const {
    if (pos_ >= text_.size())
      return "the end";
    return "'" + std::string(text_.substr(pos_, 12)) + (text_.size() - pos_ > 12 ? "...'" : "'");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string reason_;
};

// Seconds and nanoseconds as a TimePoint; nothing outside the years a TimePoint holds
// (1678 to 2262).
std::optional<TimePoint> ToTimePoint(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (seconds > kLimit || seconds < -kLimit)
    return std::nullopt;
  return TimePoint(nanoseconds(seconds * kNanosPerSecond + nanos));
}

std::string TwoDigits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

constexpr const char* kOutsideTheYears = "it lies outside the years 1678 to 2262";

ParsedTime Refused(std::string reason) {
  ParsedTime parsed;
  parsed.reason = std::move(reason);
  return parsed;
}

// One bound of a window; a date alone as the end is the end of that day.
TimePoint WindowBound(std::string_view name, std::string_view text, bool is_end) {
  const ParsedTime parsed = ParseTimeWithReason(text);
  if (!parsed.time) {
    throw DmError(DmError::Kind::kInvalidArgument, std::string(name) + " '" + std::string(text) +
                                                       "' is not " + kTimeForms + ": " +
                                                       parsed.reason);
  }
  return is_end && parsed.date_only ? *parsed.time + std::chrono::hours(24) : *parsed.time;
}

}  // namespace

const char* const kTimeForms =
    "a UTC time such as 2024-06-01T12:00:00Z (with a fraction of up to 9 digits, or an offset "
    "such as +02:00 instead of Z) or a date such as 2024-06-01";

ParsedTime ParseTimeWithReason(std::string_view text) {
  if (text.empty())
    return Refused("it is empty");
  TimeText reader(text);
  const unsigned year = reader.Digits(4, "a 4-digit year");
  reader.Take('-', "'-' after the year");
  const unsigned month = reader.Digits(2, "a 2-digit month");
  reader.Take('-', "'-' after the month");
  const unsigned day = reader.Digits(2, "a 2-digit day");
  if (reader.failed())
    return Refused(reader.reason());
  if (month < 1 || month > 12)
    return Refused("there is no month " + TwoDigits(month));
  if (day < 1 || day > DaysInMonth(year, month))
    return Refused(std::to_string(year) + "-" + TwoDigits(month) + " has no day " + TwoDigits(day));
  const std::int64_t days = DaysFromCivil(year, month, day);
  ParsedTime parsed;
  if (reader.AtEnd()) {
    parsed.time = ToTimePoint(days * kSecondsPerDay, 0);
    parsed.date_only = true;
    return parsed.time ? parsed : Refused(kOutsideTheYears);
  }

  reader.Take('T', "'T' and a time of day after the date");
  const unsigned hour = reader.Digits(2, "a 2-digit hour");
  reader.Take(':', "':' after the hour");
  const unsigned minute = reader.Digits(2, "a 2-digit minute");
  reader.Take(':', "':' after the minutes");
  const unsigned second = reader.Digits(2, "2-digit seconds");
  const std::int64_t fraction = reader.Fraction();
  const std::int64_t offset = reader.Zone();
  reader.End();
  if (reader.failed())
    return Refused(reader.reason());
  if (hour > 23 || minute > 59 || second > 59) {
    return Refused("there is no time of day " + TwoDigits(hour) + ":" + TwoDigits(minute) + ":" +
                   TwoDigits(second));
  }
  const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  parsed.time = ToTimePoint(seconds, fraction);
  return parsed.time ? parsed : Refused(kOutsideTheYears);
}

std::optional<TimePoint> ParseTime(std::string_view text) {
  return ParseTimeWithReason(text).time;
}

TimeWindow ParseTimeWindow(std::string_view start, std::string_view end) {
  const TimeWindow window{WindowBound("start", start, false), WindowBound("end", end, true)};
  if (window.end < window.start) {
    throw DmError(DmError::Kind::kInvalidArgument,
                  "end " + FormatTime(window.end) + " is before start " + FormatTime(window.start));
  }
  return window;
}

std::string FormatTime(TimePoint time) {
  const std::int64_t nanos = time.time_since_epoch().count();
  std::int64_t seconds = nanos / kNanosPerSecond;
  std::int64_t fraction = nanos % kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  char text[48];
  int length = std::snprintf(
      text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(date.year),
      date.month, date.day, static_cast<long long>(second_of_day / 3600),
      static_cast<long long>(second_of_day / 60 % 60), static_cast<long long>(second_of_day % 60));
  std::string formatted(text, static_cast<std::size_t>(length));
  if (fraction != 0) {
    // Milli-, micro- or nanoseconds: the fewest of these that hold the fraction.
    int digits = 9;
    for (; digits > 3 && fraction % 1000 == 0; digits -= 3)
      fraction /= 1000;
    length = std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(fraction));
    formatted.append(text, static_cast<std::size_t>(length));
  }
  return formatted + 'Z';
}

}  // namespace tolmera::kd::dm_client
