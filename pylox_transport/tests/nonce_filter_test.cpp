#include "pylox_transport/src/nonce_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <set>

namespace pylox {
namespace {

using namespace std::chrono_literals;
using Nonce = std::array<std::uint8_t, kGcmNonceSize>;

const common::WallTime kStart{std::chrono::hours(24 * 365 * 56)};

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
  ASSERT_TRUE(filter.admit(nonceOf(1), kStart));
  ASSERT_TRUE(filter.admit(nonceOf(2), kStart + 1s));
  struct Case {
    std::chrono::seconds after;
    std::uint64_t nonce;
    bool admitted;
  };
  for (const Case& c :
       {Case{0s, 1, false}, Case{2s, 2, false}, Case{3s, 3, true}, Case{599s, 1, false},
        Case{600s, 1, true}, Case{600s, 2, false}, Case{601s, 2, true}, Case{601s, 3, false}}) {
    EXPECT_EQ(filter.admit(nonceOf(c.nonce), kStart + c.after), c.admitted)
        << "nonce " << c.nonce << " after " << c.after.count() << " s";
  }
}

TEST(NonceFilterTest, NoncesDifferingInOneByteAreDistinct) {
  NonceFilter filter(16);
  const Nonce base = nonceOf(7);
  ASSERT_TRUE(filter.admit(base, kStart));
  for (std::size_t i = 0; i < base.size(); ++i) {
    Nonce other = base;
    other[i] ^= 1;
    EXPECT_TRUE(filter.admit(other, kStart)) << "byte " << i;
  }
  EXPECT_FALSE(filter.admit(base, kStart));
}

// Against a plain model: the newest `capacity` nonces within the memory are refused, every other
// one admitted. Few distinct values make repeats and index collisions frequent.
TEST(NonceFilterTest, WhenFullKeepsTheNewestAsAModelDoes) {
  constexpr std::size_t kCapacity = 64;
  NonceFilter filter(kCapacity, 30s);
  std::deque<std::pair<std::uint64_t, common::WallTime>> model;
  std::mt19937_64 random(44);
  common::WallTime now = kStart;
  for (int step = 0; step < 50'000; ++step, now += std::chrono::milliseconds(random() % 200)) {
    const std::uint64_t value = random() % 300;
    while (!model.empty() &&
           std::chrono::duration_cast<std::chrono::seconds>(now - kStart).count() -
                   std::chrono::duration_cast<std::chrono::seconds>(model.front().second - kStart)
                       .count() >=
               30) {
      model.pop_front();
    }
    const bool seen = std::any_of(model.begin(), model.end(),
                                  [&](const auto& entry) { return entry.first == value; });
    ASSERT_EQ(filter.admit(nonceOf(value), now), !seen) << "step " << step;
    if (!seen) {
      if (model.size() == kCapacity) {
        model.pop_front();
      }
      model.emplace_back(value, now);
    }
    ASSERT_EQ(filter.size(), model.size());
  }
}

TEST(NonceFilterTest, ClearForgetsEverythingAndTheFilterWorksOn) {
  NonceFilter filter(8);
  for (std::uint64_t value = 0; value < 8; ++value) {
    ASSERT_TRUE(filter.admit(nonceOf(value), kStart));
  }
  filter.clear();
  EXPECT_EQ(filter.size(), 0U);
  for (std::uint64_t value = 0; value < 8; ++value) {
    EXPECT_TRUE(filter.admit(nonceOf(value), kStart + 1s));
    EXPECT_FALSE(filter.admit(nonceOf(value), kStart + 1s));
  }
}

}  // namespace
}  // namespace pylox
