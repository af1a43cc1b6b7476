// SPDX-License-Identifier: Apache-2.0
#include <kd_dm_client/dm_time.h>

#include <cstdint>
#include <cstdio>
#include <limits>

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

// Reads the text from left to right, each step taking one part of the form.
class TimeText {
 public:
  explicit TimeText(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  // Exactly `count` decimal digits.
  bool Digits(std::size_t count, unsigned& value) {
    if (text_.size() - pos_ < count)
      return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    return true;
  }

  bool Take(char expected) {
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return true;
    }
    return false;
  }

  // "." and 1 to 9 digits, as nanoseconds; nothing (0) when there is no point.
  bool Fraction(std::int64_t& nanos) {
    nanos = 0;
    if (!Take('.'))
      return true;
    std::size_t digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < 10) {
      nanos = nanos * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0 || digits > 9)
      return false;
    for (; digits < 9; ++digits)
      nanos *= 10;
    return true;
  }

  // "Z", or "+hh:mm" / "-hh:mm" as seconds east of UTC.
  bool Zone(std::int64_t& offset_seconds) {
    offset_seconds = 0;
    if (Take('Z'))
      return true;
    int sign = 0;
    if (Take('+'))
      sign = 1;
    else if (Take('-'))
      sign = -1;
    else
      return false;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!Digits(2, hours) || !Take(':') || !Digits(2, minutes) || hours > 23 || minutes > 59)
      return false;
    offset_seconds = sign * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Seconds and nanoseconds as a TimePoint; nothing outside the years a TimePoint holds
// (1678 to 2262).
std::optional<TimePoint> ToTimePoint(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  if (seconds > kLimit || seconds < -kLimit)
    return std::nullopt;
  return TimePoint(nanoseconds(seconds * kNanosPerSecond + nanos));
}

}  // namespace

const char* const kTimeForms =
    "a UTC time such as 2024-06-01T12:00:00Z (with a fraction of up to 9 digits, or an offset "
    "such as +02:00 instead of Z) or a date such as 2024-06-01";

std::optional<TimePoint> ParseTime(std::string_view text) {
  TimeText reader(text);
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (!reader.Digits(4, year) || !reader.Take('-') || !reader.Digits(2, month) ||
      !reader.Take('-') || !reader.Digits(2, day) || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, month, day);
  if (reader.AtEnd())
    return ToTimePoint(days * kSecondsPerDay, 0);

  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::int64_t fraction = 0;
  std::int64_t offset = 0;
  if (!reader.Take('T') || !reader.Digits(2, hour) || !reader.Take(':') ||
      !reader.Digits(2, minute) || !reader.Take(':') || !reader.Digits(2, second) ||
      !reader.Fraction(fraction) || !reader.Zone(offset) || !reader.AtEnd() || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return ToTimePoint(seconds, fraction);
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
    length = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(fraction));
    std::string digits(text, static_cast<std::size_t>(length));
    while (digits.back() == '0')
      digits.pop_back();
    formatted += digits;
  }
  return formatted + 'Z';
}

}  // namespace tolmera::kd::dm_client
