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
  const Case cases[] = {
      {0us, "2025-03-01T14:22:05.000"},         {123000us, "2025-03-01T14:22:05.123"},
      {123456us, "2025-03-01T14:22:05.123456"}, {1us, "2025-03-01T14:22:05.000001"},
      {999999us, "2025-03-01T14:22:05.999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLocalIso8601(base + c.offset), c.expected);
  }
}

TEST(IsoTime, UsesLocalTime) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  const WallTime noonUtc = sys_days{2024y / January / 2} + 12h;
  EXPECT_EQ(formatLocalIso8601(noonUtc), "2024-01-02T07:00:00.000");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// The source is replaced and restored so that other cases see the real stopwatch.
class MonotonicClockTest : public testing::Test {
 protected:
  void TearDown() override { MonotonicClock::setElapsedSource({}); }
};

TEST_F(MonotonicClockTest, FollowsTheElapsedSourceFromOneAnchor) {
  microseconds elapsed{0};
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
    ASSERT_GE(next, previous);
    previous = next;
  }
  // Anchored on the wall clock at first use: close to it, in UTC.
  EXPECT_LT(abs(duration_cast<seconds>(MonotonicClock::now() - wallNow()).count()), 5);
}

}  // namespace
}  // namespace common
