// Reading every parameter page by page from the simulated drone, and the typed view of one value.

#include <cstring>

#include "lumvane/drone_controller/tests/drone_controller_fixture.h"

namespace lumvane::testing {
namespace {

using korvesta::ParameterValueType;

// Both byte fields get the same four bytes, so value and default agree. memcpy uses the host's
// byte order, which on a little-endian host matches the bytes spelled out in the
// FromParameterValue tests.
simdrone::SimParameter int32Parameter(std::string name, std::int32_t value) {
  simdrone::Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return {std::move(name), 0, bytes, bytes, 2};
}

// Each name carries its own value, so a record can be checked by name alone: "P24" holds 24.
std::vector<simdrone::SimParameter> numbered(int count) {
  std::vector<simdrone::SimParameter> table;
  for (int i = 0; i < count; ++i) {
    table.push_back(int32Parameter("P" + std::to_string(i), i));
  }
  return table;
}

class ParametersTest : public DroneControllerFixture {
 protected:
  common::Result<DroneController::Parameters> readAll(simdrone::ParameterTable table) {
    vehicle_->setParameters(std::move(table));
    auto task = controller_->getAllParameters();
    return finish(task, 60s);
  }

  // The drone keeps the requests of earlier reads as well, so a test that reads more than once
  // must skip the offsets it has already seen.
  std::vector<std::int64_t> requestedOffsets() const {
    std::vector<std::int64_t> offsets;
    for (const auto& copy : vehicle_->requestCopies(16)) {
      offsets.push_back(simdrone::decode(simdrone::layouts::parameterRequest, copy.frame.payload)
                            ->record.integer("offs"));
    }
    return offsets;
  }
};

TEST_F(ParametersTest, PagesFollowTheRecordsReceived) {
  connect();
  simdrone::ParameterTable table;
  table.parameters = numbered(25);
  const auto result = readAll(table);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().size(), 25U);
  // Ten records a page: offsets 0 and 10 bring twenty, and the request at 20 brings the last five.
  EXPECT_EQ(requestedOffsets(), (std::vector<std::int64_t>{0, 10, 20}));
  const auto p24 = fromParameterValue(result.value().at("P24"));
  ASSERT_TRUE(p24);
  EXPECT_EQ(std::get<std::int64_t>(p24->value), 24);
  EXPECT_EQ(p24->parameterSpace, korvesta::ParameterSpace::kConfig);
}

TEST_F(ParametersTest, FiveHundredInFiftyPages) {
  connect();
  simdrone::ParameterTable table;
  table.parameters = numbered(500);
  const auto result = readAll(table);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().size(), 500U);
  // 500 records at ten a page take exactly 50 requests; no extra one is spent on finding the end.
  EXPECT_EQ(requestedOffsets().size(), 50U);
}

TEST_F(ParametersTest, EmptyNamesCountButAreNotKeptAndLaterDuplicatesReplace) {
  connect();
  simdrone::ParameterTable table;
  table.parameters = numbered(12);
  // Twelve records lose two to empty names and one to the second "P0", which leaves the nine
  // entries expected below.
  table.parameters[3].name = "";
  table.parameters[11].name = "";
  table.parameters[10] = int32Parameter("P0", 99);
  const auto result = readAll(table);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().size(), 9U);
  EXPECT_EQ(result.value().count(""), 0U);
  // The later "P0" sits at index 10, on the second page, and its 99 replaces the 0 read from the
  // first page.
  EXPECT_EQ(std::get<std::int64_t>(fromParameterValue(result.value().at("P0"))->value), 99);
  // The first page keeps only nine names, yet the next offset is 10: paging counts records
  // received, not entries kept. Counting entries would ask for offset 9 and read one record twice.
  EXPECT_EQ(requestedOffsets(), (std::vector<std::int64_t>{0, 10}));
}

TEST_F(ParametersTest, PagesThatEndEarlyOvershootOrMoveTheTotal) {
  connect();
  struct Case {
    std::string name;
    simdrone::ParameterTable table;
    // Empty when the read is expected to succeed.
    std::string error;
    std::vector<std::int64_t> offsets;
  };
  simdrone::ParameterTable stalled;
  stalled.parameters = numbered(25);
  // The read has to fail after the request at offset 10 instead of asking for the same offset
  // again without end.
  stalled.noProgressAt = 10;
  simdrone::ParameterTable overshooting;
  overshooting.parameters = numbered(25);
  overshooting.overshoot = 3;
  simdrone::ParameterTable bigPage;
  bigPage.parameters = numbered(25);
  // Fifteen records arrive although ten were expected, so the next offset is 15, and the ten that
  // follow complete the 25.
  bigPage.pageSize = 15;
  simdrone::ParameterTable shrinking;
  shrinking.parameters = numbered(25);
  // With the total falling by ten, say from 25 to 15, the twenty records of two pages already
  // cover it, so no request at offset 20 follows.
  shrinking.totalCountStep = -10;
  const Case cases[] = {
      {"no progress", stalled, "Parameter request made no progress", {0, 10}},
      {"total below the records", overshooting, "", {0, 10, 20}},
      {"page larger than asked", bigPage, "", {0, 15}},
      {"total shrinking", shrinking, "", {0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one drone and its list of requests; only the offsets added after this point
    // belong to the current case.
    const auto before = requestedOffsets().size();
    const auto result = readAll(c.table);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << messageOf(result.error());
    } else {
      EXPECT_EQ(messageOf(result.error()), c.error);
    }
    const auto offsets = requestedOffsets();
    EXPECT_EQ(std::vector<std::int64_t>(offsets.begin() + static_cast<std::ptrdiff_t>(before),
                                        offsets.end()),
              c.offsets);
  }
}

TEST_F(ParametersTest, ShortValueBytesAreReadAndGiveNoTypedValue) {
  connect();
  simdrone::ParameterTable table;
  table.parameters = numbered(3);
  // Two bytes are too few for a 32-bit integer. The record still enters the map, and only its
  // typed view is missing; its neighbours are not affected.
  table.parameters[1].value = {1, 2};
  const auto result = readAll(table);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().size(), 3U);
  EXPECT_FALSE(fromParameterValue(result.value().at("P1")));
  EXPECT_TRUE(fromParameterValue(result.value().at("P2")));
}

TEST_F(ParametersTest, AnUndecodablePageEndsTheRead) {
  connect();
  simdrone::RequestPolicy garbled;
  garbled.reply = simdrone::RequestPolicy::Reply::undecodable;
  simdrone::ParameterTable table;
  table.parameters = numbered(5);
  vehicle_->setParameters(table);
  vehicle_->setPolicy(16, garbled);
  auto task = controller_->getAllParameters();
  const auto result = finish(task);
  EXPECT_FALSE(result.ok());
  // rfind() with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(messageOf(result.error()).rfind("Bad state: ", 0), 0U);
}

korvesta::ParameterValue valueOf(ParameterValueType type, std::vector<std::uint8_t> value,
                                 std::vector<std::uint8_t> defaultValue) {
  korvesta::ParameterValue parameter;
  parameter.name = "X";
  parameter.valueType = type;
  parameter.value = std::move(value);
  parameter.defaultValue = std::move(defaultValue);
  return parameter;
}

TEST(FromParameterValue, ReadsTheTypeFromTheStartOfTheBytes) {
  // Low byte first, the four bytes form 0x3F800000, which is 1.0F; the fifth byte, 0xFF, lies past
  // the value and is ignored.
  const auto f32 = fromParameterValue(
      valueOf(ParameterValueType::kFloat32, {0x00, 0x00, 0x80, 0x3F, 0xFF}, {0, 0, 0, 0}));
  ASSERT_TRUE(f32);
  EXPECT_EQ(std::get<double>(f32->value), 1.0);
  EXPECT_EQ(std::get<double>(f32->defaultValue), 0.0);
  // The bytes form 0xFFFFFFFE, and the sign has to survive the widening to 64 bits: -2, not
  // 4294967294.
  const auto i32 = fromParameterValue(
      valueOf(ParameterValueType::kInt32, {0xFE, 0xFF, 0xFF, 0xFF}, {5, 0, 0, 0}));
  ASSERT_TRUE(i32);
  EXPECT_EQ(std::get<std::int64_t>(i32->value), -2);
  // The bytes form 0x3FF8000000000000, which is 1.5.
  const auto f64 = fromParameterValue(valueOf(
      ParameterValueType::kFloat64, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, {0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(f64);
  EXPECT_EQ(std::get<double>(f64->value), 1.5);
  auto editable = *i32;
  editable.value = std::int64_t{12};
  EXPECT_EQ(std::get<std::int64_t>(editable.value), 12);
}

TEST(FromParameterValue, NothingForAnUnknownTypeOrShortBytes) {
  const std::vector<std::uint8_t> four{0, 0, 0, 0};
  // Four bytes are enough for the 32-bit types, so only the type can be the reason for the empty
  // result.
  EXPECT_FALSE(fromParameterValue(valueOf(ParameterValueType{5}, four, four)));
  EXPECT_FALSE(fromParameterValue(valueOf(ParameterValueType::kInt32, {1, 2}, four)));
  // The default must be long enough too: a complete value with an empty default gives nothing.
  EXPECT_FALSE(fromParameterValue(valueOf(ParameterValueType::kFloat32, four, {})));
  EXPECT_FALSE(fromParameterValue(valueOf(ParameterValueType::kFloat64, four, four)));
}

}  // namespace
}  // namespace lumvane::testing
