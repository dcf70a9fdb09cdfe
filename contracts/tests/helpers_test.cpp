/*
 * Checks the helpers between raw protocol bytes and the values a caller uses: parameter pages,
 * one-item writes, parameter numbers, mission item framing and address texts. The page tests build
 * their input through the serializer itself, so the reader is held to what the writer produces,
 * while the other tests compare with literal bytes and texts. No state passes from one test to
 * another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "contracts/src/mission_items.h"
#include "contracts/src/network_address.h"
#include "contracts/src/parameter_page.h"

namespace korvesta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes one float32 config parameter into a buffer of exactly serializedSize() bytes, so a size
// that is too small shows up here. It uses EXPECT because gtest's ASSERT macros need a function
// that returns void.
Bytes parameterBytes(const std::string& name, Bytes value, Bytes defaultValue) {
  ParameterValue item;
  item.name = name;
  item.valueType = ParameterValueType::kFloat32;
  item.value = std::move(value);
  item.defaultValue = std::move(defaultValue);
  item.parameterSpace = ParameterSpace::kConfig;
  Bytes bytes(static_cast<std::size_t>(item.serializedSize()));
  EXPECT_FALSE(item.serialize(bytes).has_value());
  return bytes;
}

// Nothing separates the items: each starts where the one before it ended. An item with an empty
// name counts in itemCount but is left out of values, hence a count of 3 with two values.
TEST(ParameterPage, ReadsItemsBackToBack) {
  Bytes params = parameterBytes("ALPHA", {0, 0, 0x80, 0x3F}, {0, 0, 0, 0});
  const Bytes unnamed = parameterBytes("", {1, 2, 3, 4}, {});
  const Bytes beta = parameterBytes("BETA", {0, 0, 0, 0x40}, {1, 1, 1, 1});
  params.insert(params.end(), unnamed.begin(), unnamed.end());
  params.insert(params.end(), beta.begin(), beta.end());

  const auto [page, error] = readParameterPage(params);
  ASSERT_TRUE(page.has_value()) << error->message();
  EXPECT_EQ(page->itemCount, 3);
  ASSERT_EQ(page->values.size(), 2U);
  EXPECT_EQ(page->values[0].name, "ALPHA");
  EXPECT_EQ(page->values[1].name, "BETA");
  EXPECT_EQ(page->values[1].defaultValue, (Bytes{1, 1, 1, 1}));

  const auto empty = readParameterPage({});
  ASSERT_TRUE(empty.value.has_value());
  EXPECT_EQ(empty.value->itemCount, 0);
}

TEST(ParameterPage, AnItemCutShortFailsThePage) {
  Bytes params = parameterBytes("ALPHA", {0, 0, 0x80, 0x3F}, {0, 0, 0, 0});
  Bytes second = parameterBytes("BETA", {1, 2, 3, 4}, {5, 6, 7, 8});
  // BETA takes 4+4+1+4+4+4+4+1 = 26 bytes, so 23 leave two of its four default bytes. The complete
  // ALPHA in front does not save the page.
  second.resize(second.size() - 3);  // ends inside default_value and lacks the space
  params.insert(params.end(), second.begin(), second.end());
  const auto [page, error] = readParameterPage(params);
  EXPECT_FALSE(page.has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "Need 4 bytes but only 2 available");
}

TEST(ParameterPage, WriteRequestCarriesOneItem) {
  ParameterValue value;
  value.name = "A";
  value.value = {5, 0, 0, 0};
  value.defaultValue = {0, 0, 0, 0};
  value.parameterSpace = ParameterSpace::kUser;
  const ParameterUpdate update = parameterWrite(value);
  EXPECT_EQ(update.offs, 0);
  EXPECT_EQ(update.totalCount, 1);
  // 4+1 for the name, 1 for the type, 4+4 for each of the two byte strings and 1 for the space.
  EXPECT_EQ(update.params.size(), 23U);
  const auto [page, error] = readParameterPage(update.params);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->values.size(), 1U);
  EXPECT_EQ(page->values[0].toString(), value.toString());
}

// The byte C3 opens a UTF-8 sequence that is not completed, so it goes out as U+FFFD, which takes
// three bytes. serializedSize() must count the replaced name, 4 bytes instead of 2, or the buffer
// would be too short.
TEST(ParameterPage, IllFormedNameIsSizedAndSentWithReplacementCharacters) {
  const Bytes bytes = parameterBytes("A\xC3", {1, 2, 3, 4}, {});
  const auto decoded = ParameterValue::deserialize(bytes);
  ASSERT_TRUE(decoded.message.has_value()) << decoded.error->message();
  EXPECT_EQ(decoded.message->name, "A\xEF\xBF\xBD");
  EXPECT_EQ(decoded.consumed, static_cast<std::int64_t>(bytes.size()));
}

TEST(ParameterNumber, ByTypeAndOnlyFromEnoughBytes) {
  struct Case {
    const char* name;
    ParameterValueType type;
    Bytes bytes;
    std::optional<ParameterNumber> expected;
  };
  // Bytes are read low byte first: 00 00 80 3F is 0x3F800000, the float 1.0. A type value without
  // a name gives no number even when eight bytes are there.
  const Case cases[] = {
      {"int32", ParameterValueType::kInt32, {0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
      {"int32 ignores extra bytes", ParameterValueType::kInt32, {5, 0, 0, 0, 9}, std::int64_t{5}},
      {"float32", ParameterValueType::kFloat32, {0, 0, 0x80, 0x3F}, 1.0},
      {"float64", ParameterValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1.0},
      {"int32 from two bytes", ParameterValueType::kInt32, {1, 2}, std::nullopt},
      {"float64 from four bytes", ParameterValueType::kFloat64, {0, 0, 0x80, 0x3F}, std::nullopt},
      {"no bytes", ParameterValueType::kFloat32, {}, std::nullopt},
      {"unnamed type", ParameterValueType{5}, {1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parameterNumber(c.type, c.bytes), c.expected) << c.name;
  }
}

TEST(MissionItems, FramedBackToBack) {
  Hover hover;
  hover.lat = 1;
  hover.yaw = 32767;
  Pass pass;
  pass.speed = 0x0102;
  pass.yaw = 32767;
  const std::vector<MissionItem> items{hover, pass};
  const auto block = packMissionItems(items);
  ASSERT_TRUE(block.ok());
  const Bytes& bytes = block.value();
  // Each item is a type byte, a four-byte little-endian length and the payload: 5+27 for Hover and
  // 5+22 for Pass, so the second frame starts at offset 32.
  ASSERT_EQ(bytes.size(), 32U + 27U);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), (Bytes{1, 0x1B, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 30, bytes.begin() + 32), (Bytes{0xFF, 0x7F}));
  EXPECT_EQ(Bytes(bytes.begin() + 32, bytes.begin() + 37), (Bytes{2, 0x16, 0, 0, 0}));
  EXPECT_EQ(Bytes(bytes.begin() + 49, bytes.begin() + 51), (Bytes{0x02, 0x01}));
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0xFF, 0x7F}));
  EXPECT_TRUE(packMissionItems({}).value().empty());
}

TEST(NetworkAddress, MostSignificantByteFirst) {
  struct Case {
    Bytes addr;
    std::optional<std::string> expected;
  };
  // The length picks the form: four bytes print dotted, sixteen as IPv6. The longest run of zero
  // groups becomes "::", so a lone zero in front of a run of three stays written out. Where zeros
  // only stand alone, nothing is shortened.
  const Case cases[] = {
      {{192, 168, 1, 20}, "192.168.1.20"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {Bytes(16, 0), "::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
      {{0xfe, 0x80, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "fe80:0:1:0:1::"},
      {{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, "1:0:1:0:1:0:1:0"},
      {{1, 2, 3}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    NetworkInterfaceIp address;
    address.addr = c.addr;
    EXPECT_EQ(networkAddressText(address), c.expected);
  }
}

}  // namespace
}  // namespace korvesta
