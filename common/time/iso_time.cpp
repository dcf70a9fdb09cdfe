/*
 * Turns wall-clock times into ISO-8601 text in the process's local zone, and such text back into
 * times. Parsing walks the text once: small readers move a shared position forward and collect
 * plain numbers, and the date and time ranges are judged only when the walk is over. A text with a
 * zone is then converted by calendar arithmetic alone, while one without goes through mktime and
 * so depends on the time zone in force.
 */
#include "common/time/iso_time.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace common {
namespace {

// Reads exactly `count` decimal digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // `pos` never passes the end of the text, so this subtraction cannot wrap around.
  if (text.size() - pos < count) {
    return false;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  // Position and result change only here, once all digits have been read; a failed read leaves
  // both as they were.
  pos += count;
  out = value;
  return true;
}

bool skip(std::string_view text, std::size_t& pos, char expected) {
  if (pos < text.size() && text[pos] == expected) {
    ++pos;
    return true;
  }
  return false;
}

bool isDigit(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// The numbers as written, not yet checked for range; parts the text leaves out stay zero.
struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t micros = 0;
  // Minutes east of UTC, when the text names a zone.
  std::optional<int> offsetMinutes;
};

bool readTime(std::string_view text, std::size_t& pos, Fields& fields) {
  if (!readDigits(text, pos, 2, fields.hour) || !skip(text, pos, ':') ||
      !readDigits(text, pos, 2, fields.minute)) {
    return false;
  }
  // Seconds may be missing. What follows instead, such as the zone in "15:06+02:00", is left for
  // the caller to read.
  if (!skip(text, pos, ':')) {
    return true;
  }
  if (!readDigits(text, pos, 2, fields.second)) {
    return false;
  }
  if (!skip(text, pos, '.') && !skip(text, pos, ',')) {
    return true;
  }
  if (!isDigit(text, pos)) {
    return false;
  }
  // The first digit counts 100000 microseconds, so ",5" gives 500000. After six digits the scale
  // has fallen to 0, and further digits are consumed but add nothing: ".1234567" gives 123456.
  std::int64_t scale = 100000;
  for (; isDigit(text, pos); ++pos) {
    fields.micros += (text[pos] - '0') * scale;
    scale /= 10;
  }
  return true;
}

bool readZone(std::string_view text, std::size_t& pos, Fields& fields) {
  if (skip(text, pos, 'Z') || skip(text, pos, 'z')) {
    fields.offsetMinutes = 0;
    return true;
  }
  const bool east = skip(text, pos, '+');
  if (!east && !skip(text, pos, '-')) {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!readDigits(text, pos, 2, hours)) {
    return false;
  }
  // "+02" may end here with zero minutes. Anything more must be two digits after an optional
  // colon, so "+02:00" and "-0530" pass and "+02:" does not.
  if (pos < text.size()) {
    skip(text, pos, ':');
    if (!readDigits(text, pos, 2, minutes)) {
      return false;
    }
  }
  if (hours > 23 || minutes > 59) {
    return false;
  }
  // East is positive: "+02:00" gives 120 and "-0530" gives -330.
  fields.offsetMinutes = (east ? 1 : -1) * (hours * 60 + minutes);
  return true;
}

std::optional<WallTime> localTime(const Fields& fields) {
  std::tm local{};
  local.tm_year = fields.year - 1900;
  local.tm_mon = fields.month - 1;
  local.tm_mday = fields.day;
  local.tm_hour = fields.hour;
  local.tm_min = fields.minute;
  local.tm_sec = fields.second;
  // A negative value makes mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  // Only a successful call sets the weekday, so -1 then tells failure from 1969-12-31T23:59:59Z.
  local.tm_wday = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1) && local.tm_wday < 0) {
    return std::nullopt;
  }
  // `std::tm` holds whole seconds only, so the fraction is added after the conversion.
  return std::chrono::time_point_cast<std::chrono::microseconds>(
             std::chrono::system_clock::from_time_t(seconds)) +
         std::chrono::microseconds(fields.micros);
}

}  // namespace

std::string formatLocalIso8601(WallTime time) {
  using namespace std::chrono;
  // Rounds down rather than towards zero, which keeps the fraction in 0 to 999999 before 1970 too:
  // one microsecond before the epoch is second -1 plus 999999.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto micros = (time - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  std::array<char, 48> buffer{};
  const int millis = static_cast<int>(micros / 1000);
  const int restMicros = static_cast<int>(micros % 1000);
  int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, millis);
  // The lower three digits go directly behind the milliseconds: 123456 is written as "123" and
  // then "456", and 1 as "000" and then "001".
  if (restMicros != 0 && n > 0) {
    n += std::snprintf(buffer.data() + n, buffer.size() - static_cast<std::size_t>(n), "%03d",
                       restMicros);
  }
  return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

WallTime wallNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::optional<WallTime> parseIsoDateTime(std::string_view text) {
  using namespace std::chrono;
  Fields fields;
  std::size_t pos = 0;
  if (!readDigits(text, pos, 4, fields.year) || !skip(text, pos, '-') ||
      !readDigits(text, pos, 2, fields.month) || !skip(text, pos, '-') ||
      !readDigits(text, pos, 2, fields.day)) {
    return std::nullopt;
  }
  // A date alone skips this block and stands for midnight local time.
  if (pos < text.size()) {
    if (!(skip(text, pos, 'T') || skip(text, pos, 't') || skip(text, pos, ' ')) ||
        !readTime(text, pos, fields)) {
      return std::nullopt;
    }
    if (pos < text.size() && !readZone(text, pos, fields)) {
      return std::nullopt;
    }
  }
  // Two digits give at most 99, which chrono's month and day can hold unchanged until `ok()`
  // judges them against the calendar, leap years included.
  const year_month_day date{year(fields.year), month(static_cast<unsigned>(fields.month)),
                            day(static_cast<unsigned>(fields.day))};
  // Leftover text fails here. The ranges must be checked before localTime, because mktime would
  // accept hour 24 and carry it into the next day.
  if (pos != text.size() || !date.ok() || fields.hour > 23 || fields.minute > 59 ||
      fields.second > 59) {
    return std::nullopt;
  }
  if (!fields.offsetMinutes) {
    return localTime(fields);
  }
  // Local time minus its offset is UTC: 15:06 at +120 minutes becomes 13:06, and 15:06:07 at -330
  // becomes 20:36:07.
  return WallTime(sys_days(date)) + hours(fields.hour) + minutes(fields.minute) +
         seconds(fields.second) + microseconds(fields.micros) - minutes(*fields.offsetMinutes);
}

}  // namespace common
