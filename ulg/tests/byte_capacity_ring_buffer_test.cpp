/*
 * Checks a ring buffer of ints that keeps the newest items whose costs add up to no more than a
 * byte budget. Each item costs its own value, so the surviving contents follow from plain sums. A
 * table checks the state after a few pushes; the other tests cover snapshots, clearing and a long
 * run against a simple vector.
 */
#include "ulg/byte_capacity_ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ulg {
namespace {

using Items = std::vector<int>;

// Items cost their own value, so the expected contents read directly off the table.
ByteCapacityRingBuffer<int> bufferOf(std::int64_t capacity) {
  return {capacity, [](const int& item) { return std::int64_t{item}; }};
}

TEST(ByteCapacityRingBuffer, EvictsOldestItemsByBytes) {
  struct Case {
    const char* name;
    std::int64_t capacity;
    Items pushed;
    Items kept;
  };
  // In the case that evicts only as many as needed, 30, 31 and 32 use 93 of 100 bytes. With 30
  // gone, adding 50 would still give 113, so 31 goes too and 32 + 50 = 82 fits.
  const Case cases[] = {
      {"zero budget keeps only free items", 0, {1, 5, 0}, {0}},
      {"zero budget stores nothing costly", 0, {1, 5}, {}},
      {"negative budget stays empty", -1, {0, 1}, {}},
      {"three of 40 keep the last two", 100, {40, 40, 40}, {40, 40}},
      {"exact fill is stored", 100, {60, 40}, {60, 40}},
      {"cost equal to the budget is stored alone", 100, {30, 100}, {100}},
      {"one byte over the budget empties it", 100, {40, 40, 101}, {}},
      {"evicts only as many as needed", 100, {30, 31, 32, 50}, {32, 50}},
      {"free items fit a full buffer", 100, {100, 0, 0}, {100, 0, 0}},
  };
  for (const auto& c : cases) {
    auto buffer = bufferOf(c.capacity);
    for (const int item : c.pushed) {
      buffer.push(item);
    }
    EXPECT_EQ(buffer.snapshot(), c.kept) << c.name;
    EXPECT_EQ(buffer.entryCount(), c.kept.size()) << c.name;
    EXPECT_EQ(buffer.usedBytes(), std::accumulate(c.kept.begin(), c.kept.end(), std::int64_t{0}))
        << c.name;
    EXPECT_EQ(buffer.capacityBytes(), c.capacity) << c.name;
  }
}

TEST(ByteCapacityRingBuffer, SnapshotIsACopyAndClearEmpties) {
  auto buffer = bufferOf(100);
  buffer.push(30);
  buffer.push(30);
  const Items before = buffer.snapshot();
  buffer.push(50);  // evicts the first 30
  EXPECT_EQ(before, (Items{30, 30}));
  EXPECT_EQ(buffer.snapshot(), (Items{30, 50}));

  buffer.clear();
  EXPECT_EQ(buffer.entryCount(), 0U);
  EXPECT_EQ(buffer.usedBytes(), 0);
  buffer.push(100);  // the whole budget is free again
  EXPECT_EQ(buffer.snapshot(), (Items{100}));
}

TEST(ByteCapacityRingBuffer, RunsLongUnderTheBudget) {
  // Many wrap-arounds of the underlying queue keep the sum exact.
  auto buffer = bufferOf(1000);
  std::int64_t expected = 0;
  Items window;
  for (int i = 0; i < 10000; ++i) {
    // 7919 is 62 modulo the prime 97, so any 97 pushes in a row cost each value from 0 to 96 once,
    // free items included.
    const int item = (i * 7919) % 97;
    buffer.push(item);
    window.push_back(item);
    expected += item;
    // Trimming after the push matches the buffer only because no item costs more than the budget,
    // so the newest one always stays.
    while (expected > 1000) {
      expected -= window.front();
      window.erase(window.begin());
    }
    ASSERT_EQ(buffer.usedBytes(), expected) << i;
  }
  EXPECT_EQ(buffer.snapshot(), window);
}

}  // namespace
}  // namespace ulg
