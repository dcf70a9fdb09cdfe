/*
 * Checks the text, equality and hashing of node addresses and endpoints, including their use as
 * keys in a hash set.
 */
#include "common/node/node_address.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace common {
namespace {

TEST(NodeAddress, TextIsLowerCaseHexWithoutLeadingZeros) {
  struct Case {
    std::int64_t address;
    const char* text;
  };
  // 0x0A0B0C0D has eight digits in the source but reads "a0b0c0d", as the leading zero is dropped;
  // zero itself still gives one digit.
  const Case cases[] = {
      {0, "0"},
      {16, "10"},
      {255, "ff"},
      {65535, "ffff"},
      {0x0A0B0C0D, "a0b0c0d"},
      {0xFFFFFFFF, "ffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeAddress(c.address).toString(), c.text);
  }
  // The unsigned 32-bit value is held as it is, never sign-extended.
  EXPECT_EQ(NodeAddress(0xFFFFFFFFU).manetAddress, 4294967295);
}

TEST(NodeAddress, EqualityAndHash) {
  EXPECT_EQ(NodeAddress(42), NodeAddress(42));
  EXPECT_NE(NodeAddress(42), NodeAddress(43));
  EXPECT_EQ(std::hash<NodeAddress>{}(NodeAddress(42)), std::hash<NodeAddress>{}(NodeAddress(42)));
}

TEST(Endpoint, EqualByAddressAndPort) {
  std::unordered_set<Endpoint> heard;
  heard.insert({"192.168.1.20", 9000});
  heard.insert({"192.168.1.20", 9000});
  heard.insert({"192.168.1.20", 9001});
  heard.insert({"192.168.1.21", 9000});
  // Four inserts leave three entries: the repeated pair is equal and is dropped, while another
  // port or another address counts as a new endpoint.
  EXPECT_EQ(heard.size(), 3U);
  EXPECT_TRUE(heard.contains(Endpoint{"192.168.1.20", 9000}));
  EXPECT_EQ((Endpoint{"192.168.1.20", 9000}).toString(), "192.168.1.20:9000");
}

}  // namespace
}  // namespace common
