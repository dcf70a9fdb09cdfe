/*
 * Checks the form and the variety of generated keys and numbers, then swaps OpenSSL's random
 * method for a failing one to see that both generators report it.
 */
#include "common/key/generator.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <regex>
#include <set>

namespace common {
namespace {

TEST(GenerateKey, ThirtyTwoUpperCaseHexDigitsAndFresh) {
  std::set<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    const auto key = generateKey();
    ASSERT_TRUE(key.ok());
    EXPECT_TRUE(std::regex_match(key.value(), std::regex("[0-9A-F]{32}"))) << key.value();
    keys.insert(key.value());
  }
  EXPECT_EQ(keys.size(), 64U);
}

TEST(GenerateUint32, SpreadsOverAllFourBytes) {
  std::set<std::uint32_t> values;
  std::uint32_t highBits = 0;
  for (int i = 0; i < 64; ++i) {
    const auto value = generateUint32();
    ASSERT_TRUE(value.ok());
    values.insert(value.value());
    // Gathers the bits seen in the top byte; a given bit stays clear through 64 uniform draws with
    // a chance of 2^-64.
    highBits |= value.value() >> 24;
  }
  EXPECT_EQ(values.size(), 64U);
  EXPECT_EQ(highBits, 0xFFU) << "every bit of the top byte is drawn";
}

// A random source that fails must give an error, never a zero or partial key.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(GenerateKey, FailingRandomSourceIsAnError) {
  // Static because OpenSSL keeps the pointer, not a copy.
  static RAND_METHOD failing{};
  failing.bytes = [](unsigned char*, int) { return 0; };
  failing.status = [] { return 0; };
  const RAND_METHOD* original = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  const auto key = generateKey();
  const auto number = generateUint32();
  // Put back before the assertions: a failing ASSERT leaves the test at once, and later tests
  // would draw from the failing source.
  RAND_set_rand_method(original);

  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error()->internalMessage(), "Internal error. Secure random source failed");
  EXPECT_FALSE(number.ok());
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace common
