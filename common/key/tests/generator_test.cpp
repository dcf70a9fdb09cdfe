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

// A random source that fails must give an error, never a zero or partial key.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(GenerateKey, FailingRandomSourceIsAnError) {
  static RAND_METHOD failing{};
  failing.bytes = [](unsigned char*, int) { return 0; };
  failing.status = [] { return 0; };
  const RAND_METHOD* original = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  const auto key = generateKey();
  RAND_set_rand_method(original);

  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error()->internalMessage(), "Internal error. Secure random source failed");
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace common
