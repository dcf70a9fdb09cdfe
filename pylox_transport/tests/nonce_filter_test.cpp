/*
 * Exercises the filter that admits a nonce once and refuses it again while it is remembered. A
 * nonce leaves the memory by age, by being the oldest when capacity is reached, or by clear(), and
 * the tests take these routes apart and then mixed. Times are passed into admit() as offsets from
 * one fixed start, so no test waits or reads a clock. Within a test the order of the calls
 * matters, since each admission changes what later ones see.
 */
#include "pylox_transport/src/nonce_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <set>
#include <vector>

#include "common/testing/allocation_counter.h"

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Nonce = std::array<std::uint8_t, kGcmNonceSize>;

const common::WallTime kStart{std::chrono::hours(24 * 365 * 56)};
constexpr auto kAdmitted = NonceAdmission::admitted;
constexpr auto kSeen = NonceAdmission::seen;

// Spreads the value low byte first and starts over at the ninth byte, so distinct values give
// distinct nonces. For 300 (0x12C), bytes 0 and 8 are 0x2C, bytes 1 and 9 are 0x01, and byte 11 is
// 0x5A.
Nonce nonceOf(std::uint64_t value) {
  Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(value >> ((i % 8) * 8));
  }
  nonce[11] ^= 0x5A;
  return nonce;
}

TEST(NonceFilterTest, RefusesARepeatForItsMemoryOnly) {
  NonceFilter filter(16, 600s);
  ASSERT_EQ(filter.admit(nonceOf(1), kStart), kAdmitted);
  ASSERT_EQ(filter.admit(nonceOf(2), kStart + 1s), kAdmitted);
  struct Case {
    std::chrono::seconds after;
    std::uint64_t nonce;
    bool admitted;
  };
  // The rows share one filter, so they must stay in time order. Nonce 1 is refused at 599 s and
  // admitted at 600 s: an age equal to the memory already counts as forgotten, and a refusal does
  // not renew the entry. Nonce 2, first seen at 1 s, follows one second later.
  for (const Case& c :
       {Case{0s, 1, false}, Case{2s, 2, false}, Case{3s, 3, true}, Case{599s, 1, false},
        Case{600s, 1, true}, Case{600s, 2, false}, Case{601s, 2, true}, Case{601s, 3, false}}) {
    EXPECT_EQ(filter.admit(nonceOf(c.nonce), kStart + c.after) == kAdmitted, c.admitted)
        << "nonce " << c.nonce << " after " << c.after.count() << " s";
  }
}

TEST(NonceFilterTest, NoncesDifferingInOneByteAreDistinct) {
  NonceFilter filter(16);
  const Nonce base = nonceOf(7);
  ASSERT_EQ(filter.admit(base, kStart), kAdmitted);
  for (std::size_t i = 0; i < base.size(); ++i) {
    Nonce other = base;
    other[i] ^= 1;
    EXPECT_EQ(filter.admit(other, kStart), kAdmitted) << "byte " << i;
  }
  // The base and its variants fit within the 16 places, so the base has not been pushed out.
  EXPECT_EQ(filter.admit(base, kStart), kSeen);
}

// Against a plain model: the newest `capacity` nonces within the memory are refused, every other
// one admitted, and the filter lists them oldest first with the second each came. Few distinct
// values make repeats and index collisions frequent; the larger capacity grows the storage while
// nonces are held.
TEST(NonceFilterTest, KeepsTheNewestAsAModelDoesWhenFullAndWhileGrowing) {
  for (const std::size_t capacity : {std::size_t{64}, std::size_t{1024}}) {
    SCOPED_TRACE(capacity);
    NonceFilter filter(capacity, 30s);
    std::deque<std::pair<std::uint64_t, common::WallTime>> model;
    // The fixed seed makes a failing step reproducible.
    std::mt19937_64 random(44);
    common::WallTime now = kStart;
    const auto secondOf = [](common::WallTime at) {
      return std::chrono::duration_cast<std::chrono::seconds>(at - kStart).count();
    };
    for (int step = 0; step < 50'000; ++step, now += std::chrono::milliseconds(random() % 200)) {
      const std::uint64_t value = random() % 300;
      // Age is counted in whole seconds since the start: an entry from 0.9 s goes at 30.0 s, after
      // only 29.1 s.
      while (!model.empty() && secondOf(now) - secondOf(model.front().second) >= 30) {
        model.pop_front();
      }
      const bool seen = std::any_of(model.begin(), model.end(),
                                    [&](const auto& entry) { return entry.first == value; });
      ASSERT_EQ(filter.admit(nonceOf(value), now), seen ? kSeen : kAdmitted) << "step " << step;
      if (!seen) {
        // Only the capacity of 64 gets here; with 300 possible values, 1024 is never reached and
        // entries leave by age alone.
        if (model.size() == capacity) {
          model.pop_front();
        }
        model.emplace_back(value, now);
      }
      // Holds after a refusal too, so admit() must drop expired entries even when it adds none.
      ASSERT_EQ(filter.size(), model.size());
    }
    std::vector<std::pair<Nonce, std::int64_t>> listed;
    filter.forEach([&](std::span<const std::uint8_t, kGcmNonceSize> nonce, common::WallTime at) {
      Nonce copy;
      std::copy(nonce.begin(), nonce.end(), copy.begin());
      listed.emplace_back(copy, secondOf(at));
    });
    ASSERT_EQ(listed.size(), model.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].first, nonceOf(model[i].first)) << i;
      EXPECT_EQ(listed[i].second, secondOf(model[i].second)) << i;
    }
  }
}

// A link that carries a handful of packets, as a registering node's does, must not pay for a
// full one; and growing must not leave the smaller storage behind, free but resident, for each
// doubling.
TEST(NonceFilterTest, StorageGrowsWithTheNoncesHeldUpToTheCapacity) {
  NonceFilter filter;
  EXPECT_EQ(filter.storageBytes(), 0U);
  for (std::uint64_t value = 0; value < 10; ++value) {
    ASSERT_EQ(filter.admit(nonceOf(value), kStart), kAdmitted);
  }
  EXPECT_LE(filter.storageBytes(), std::size_t{4} << 10);

  NonceFilter full(4096);
  ASSERT_EQ(full.admit(nonceOf(0), kStart), kAdmitted);
  // Counting starts after the first admission, which may allocate; growing from 1 to 4096 nonces
  // and then replacing old ones must not.
  const common::AllocationCounter allocations;
  for (std::uint64_t value = 1; value < 10'000; ++value) {
    ASSERT_EQ(full.admit(nonceOf(value), kStart), kAdmitted);
  }
  EXPECT_EQ(allocations.count(), 0U) << "the ring grew into storage of its own";
  EXPECT_EQ(full.size(), 4096U);
  EXPECT_LE(full.storageBytes(), std::size_t{4096} * 32);
  EXPECT_EQ(full.admit(nonceOf(9'999), kStart), kSeen);
  // All times are equal, so only capacity evicts: 5904 to 9999 are held, and 5903 is the last one
  // pushed out.
  EXPECT_EQ(full.admit(nonceOf(10'000 - 4097), kStart), kAdmitted) << "pushed out by newer ones";
}

TEST(NonceFilterTest, ClearForgetsEverythingAndTheFilterWorksOn) {
  NonceFilter filter(8);
  for (std::uint64_t value = 0; value < 8; ++value) {
    ASSERT_EQ(filter.admit(nonceOf(value), kStart), kAdmitted);
  }
  filter.clear();
  EXPECT_EQ(filter.size(), 0U);
  // The same values one second later are well within the memory, so an entry surviving clear()
  // would show as a refusal.
  for (std::uint64_t value = 0; value < 8; ++value) {
    EXPECT_EQ(filter.admit(nonceOf(value), kStart + 1s), kAdmitted);
    EXPECT_EQ(filter.admit(nonceOf(value), kStart + 1s), kSeen);
  }
}

}  // namespace
}  // namespace pylox
