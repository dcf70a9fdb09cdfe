#include "lumvane/video_gate/seq_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumvane::video_gate {
namespace {

using Ring = SeqRingBuffer<std::int64_t>;

Ring makeRing(int capacity, int* made = nullptr) {
  return Ring(capacity, [made] {
    if (made != nullptr) {
      ++*made;
    }
    return std::int64_t{-1};
  });
}

// Fills every slot with consecutive numbers up to `newest`; each value is its own number.
void fillUpTo(Ring& ring, std::int64_t newest) {
  for (std::int64_t seq = newest - ring.capacity() + 1; seq <= newest; ++seq) {
    *ring.put(seq).value = seq;
  }
}

TEST(SeqRingBuffer, BoundariesOfAFullRing) {
  struct Case {
    std::int64_t seq;
    bool placed;
    bool isNew;
    std::int64_t nextSeq;
    std::vector<std::int64_t> held;
    std::vector<std::int64_t> notHeld;
  };
  const Case cases[] = {
      {5000, true, false, 5001, {905, 5000}, {904, 5001}},
      {905, true, false, 5001, {905}, {904}},
      {904, false, false, 5001, {905, 5000}, {904}},
      {5001, true, true, 5002, {906, 5001}, {905}},
      {5003, true, true, 5004, {908, 5003}, {907, 5001, 5002}},
      // Exactly one capacity ahead: every slot is taken anew, unfilled but for the new number.
      {9096, true, true, 9097, {9096}, {5000, 5001, 9095}},
      // More than a capacity ahead: the ring starts again at the new number.
      {9097, true, true, 9098, {9097}, {5000, 9096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    Ring ring = makeRing(4096);
    fillUpTo(ring, 5000);
    const auto put = ring.put(c.seq);
    EXPECT_EQ(put.value != nullptr, c.placed);
    EXPECT_EQ(put.isNew, c.isNew);
    EXPECT_EQ(ring.nextSeq(), c.nextSeq);
    for (const std::int64_t seq : c.held) {
      EXPECT_TRUE(ring.holds(seq)) << seq;
    }
    for (const std::int64_t seq : c.notHeld) {
      EXPECT_FALSE(ring.holds(seq)) << seq;
    }
  }
}

TEST(SeqRingBuffer, ClearingJumpAndExactCapacityJumpDifferInCount) {
  Ring exact = makeRing(8);
  fillUpTo(exact, 20);
  EXPECT_NE(exact.put(28).value, nullptr);
  EXPECT_EQ(exact.count(), 8);
  // The skipped numbers 21 to 27 exist unfilled and can still be placed; 20 fell out.
  EXPECT_EQ(exact.put(20).value, nullptr);
  EXPECT_TRUE(exact.put(21).isNew);

  Ring cleared = makeRing(8);
  fillUpTo(cleared, 20);
  EXPECT_NE(cleared.put(29).value, nullptr);
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(cleared.head(), 1);
  EXPECT_EQ(cleared.put(28).value, nullptr);
}

TEST(SeqRingBuffer, ValuesAreMadeOnceAndSlotsFollowThePositionRule) {
  int made = 0;
  Ring ring = makeRing(4, &made);
  EXPECT_EQ(made, 4);

  *ring.put(10).value = 10;
  *ring.put(13).value = 13;  // 11 and 12 are skipped: their slots exist unfilled
  EXPECT_EQ(ring.count(), 4);
  EXPECT_FALSE(ring.holds(11));
  const auto late = ring.put(11);
  ASSERT_NE(late.value, nullptr);
  EXPECT_TRUE(late.isNew);
  EXPECT_EQ(*late.value, -1);  // the factory's value, untouched until written
  *late.value = 11;

  // Four numbers on, the same slot holds the next owner, with the old contents until written.
  const auto again = ring.put(15);
  EXPECT_EQ(*ring.put(14).value, 10);
  EXPECT_EQ(*again.value, 11);
  EXPECT_EQ(ring.find(11), nullptr);
  EXPECT_EQ(made, 4);

  ring.clear();
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.nextSeq(), 0);
  EXPECT_FALSE(ring.holds(15));
  const auto first = ring.put(100);
  EXPECT_TRUE(first.isNew);
  EXPECT_EQ(ring.nextSeq(), 101);
  EXPECT_EQ(made, 4);
}

}  // namespace
}  // namespace lumvane::video_gate
