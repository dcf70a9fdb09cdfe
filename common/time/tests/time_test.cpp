/*
 * Checks the ISO-8601 text functions in both directions, and the monotonic clock on a replaced
 * source as well as on the real stopwatch. The tests touch state of the whole process, namely the
 * TZ variable and the clock's elapsed source, so those that change it set it back or to UTC before
 * they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/time/iso_time.h"
#include "common/time/monotonic_clock.h"

namespace common {
namespace {

using namespace std::chrono;

TEST(IsoTime, MicrosecondsOnlyWhenNotZero) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const WallTime base = sys_days{2025y / March / 1} + 14h + 22min + 5s;
  struct Case {
    microseconds offset;
    const char* expected;
  };
  // The offsets sit on both sides of the rule for the extra digits: 123000 has no microseconds
  // left after its milliseconds and stays short, while 1 needs all six digits.
  const Case cases[] = {
      {0us, "2025-03-01T14:22:05.000"},         {123000us, "2025-03-01T14:22:05.123"},
      {123456us, "2025-03-01T14:22:05.123456"}, {1us, "2025-03-01T14:22:05.000001"},
      {999999us, "2025-03-01T14:22:05.999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLocalIso8601(base + c.offset), c.expected);
  }
}

// "EST5" is a POSIX zone five hours behind UTC without daylight saving, so noon UTC reads 07:00 on
// any system, with no zone database needed.
TEST(IsoTime, UsesLocalTime) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  const WallTime noonUtc = sys_days{2024y / January / 2} + 12h;
  EXPECT_EQ(formatLocalIso8601(noonUtc), "2024-01-02T07:00:00.000");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// A time on 2025-03-04, the date that all zoned cases share.
WallTime utc(int hour, int minute, int second, int micros) {
  return WallTime(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) +
                  std::chrono::hours(hour) + std::chrono::minutes(minute) +
                  std::chrono::seconds(second) + std::chrono::microseconds(micros));
}

// Expected values are in UTC, so the offset is already taken off: 15:06:07 at "-0530" is 20:36:07.
// The seventh digit of ".1234567" is dropped, not rounded.
TEST(ParseIsoDateTimeTest, ReadsZonedTextsExactly) {
  const struct {
    const char* text;
    WallTime expected;
  } cases[] = {
      {"2025-03-04T15:06:07.123456Z", utc(15, 6, 7, 123456)},
      {"2025-03-04 15:06:07,5z", utc(15, 6, 7, 500000)},
      {"2025-03-04T15:06:07.1234567Z", utc(15, 6, 7, 123456)},
      {"2025-03-04T15:06+02:00", utc(13, 6, 0, 0)},
      {"2025-03-04T15:06:07-0530", utc(20, 36, 7, 0)},
      {"2025-03-04T15:06:07+02", utc(13, 6, 7, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseIsoDateTime(c.text), c.expected) << c.text;
  }
}

// Each text is parsed and formatted again, so the test does not depend on which zone is in force.
// In UTC the 1969 case is second -1, the very value mktime returns on failure, and it must still
// parse.
TEST(ParseIsoDateTimeTest, ReadsTextsWithoutZoneAsLocalTime) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"2025-03-04T15:06:07.123", "2025-03-04T15:06:07.123"},
      {"2025-03-04T15:06:07.123456", "2025-03-04T15:06:07.123456"},
      {"2025-07-04T15:06", "2025-07-04T15:06:00.000"},
      {"2025-03-04", "2025-03-04T00:00:00.000"},
      {"1969-12-31T23:59:59", "1969-12-31T23:59:59.000"},
  };
  for (const auto& c : cases) {
    const auto time = parseIsoDateTime(c.text);
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(formatLocalIso8601(*time), c.written);
  }
}

TEST(ParseIsoDateTimeTest, RejectsWhatIsNoDateTime) {
  // Beside malformed text, the list holds well-formed dates that the calendar refuses
  // ("2025-02-30"), values one past their range, a fraction without digits and text left over
  // after the zone.
  for (const char* text :
       {"", "yesterday", "2025-3-04", "2025-13-01", "2025-02-30", "2025-03-04T24:00",
        "2025-03-04T15:60", "2025-03-04T15:06:60", "2025-03-04T15:6", "2025-03-04T15:06:07.",
        "2025-03-04T15:06:07+2", "2025-03-04T15:06:07+24:00", "2025-03-04T15:06:07Z1",
        "2025-03-04X15:06", "2025-03-04T", " 2025-03-04"}) {
    EXPECT_FALSE(parseIsoDateTime(text)) << text;
  }
}

// The source is replaced and restored so that other cases see the real stopwatch.
class MonotonicClockTest : public testing::Test {
 protected:
  void TearDown() override { MonotonicClock::setElapsedSource({}); }
};

TEST_F(MonotonicClockTest, FollowsTheElapsedSourceFromOneAnchor) {
  microseconds elapsed{0};
  // The source refers to a local variable, so it must not be called after this test; TearDown
  // removes it.
  MonotonicClock::setElapsedSource([&elapsed] { return elapsed; });
  const WallTime start = MonotonicClock::now();
  elapsed = 1500us;
  EXPECT_EQ(MonotonicClock::now() - start, 1500us);
  elapsed = 10s;
  EXPECT_EQ(MonotonicClock::now() - start, 10s);
}

TEST_F(MonotonicClockTest, RealStopwatchNeverGoesBackwards) {
  WallTime previous = MonotonicClock::now();
  for (int i = 0; i < 10000; ++i) {
    const WallTime next = MonotonicClock::now();
    // Equal readings are allowed, since two calls can fall within the same microsecond.
    ASSERT_GE(next, previous);
    previous = next;
  }
  // Anchored on the wall clock at first use: close to it, in UTC.
  EXPECT_LT(abs(duration_cast<seconds>(MonotonicClock::now() - wallNow()).count()), 5);
}

}  // namespace
}  // namespace common
