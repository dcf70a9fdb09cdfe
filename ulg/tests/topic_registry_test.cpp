/*
 * Checks how message ids map to topic descriptions and how field lists with fixed arrays are
 * flattened into single numbered fields. The expansion is tested first as a plain text function,
 * then through a registry built from a table, whose topics come out sorted by id with their fields
 * already expanded.
 */
#include "ulg/topic_registry.h"

#include <gtest/gtest.h>

namespace ulg {
namespace {

TEST(ExpandArrayFields, WritesFixedArraysAsNumberedFields) {
  struct Case {
    const char* fields;
    const char* expanded;
  };
  // Besides the arrays, the rows pin down the spacing: one blank is left between type and name,
  // and items without text vanish. A count written as 02 is read as 2.
  const Case cases[] = {
      {"int16_t controls[4];",
       "int16_t controls_0;int16_t controls_1;int16_t controls_2;int16_t controls_3;"},
      {"uint64_t time;", "uint64_t time;"},
      {"", ""},
      {" ; ;", ""},
      {"  uint8_t a ;\tfloat  v[2]  ;uint8_t b", "uint8_t a;float v_0;float v_1;uint8_t b;"},
      {"uint8_t z[0];", "uint8_t z[0];"},  // below 1: unchanged
      {"uint8_t h[99999999999999999999];", "uint8_t h[99999999999999999999];"},    // no parse
      {"uint8_t x[-1];uint8_t[2];a b[1]c;", "uint8_t x[-1];uint8_t[2];a b[1]c;"},  // no match
      {"uint8_t key[1];", "uint8_t key_0;"},
      {"uint8_t\t\tv[02];", "uint8_t v_0;uint8_t v_1;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expandArrayFields(c.fields), c.expanded) << c.fields;
  }
}

TEST(TopicRegistry, FirstRegistrationOfAnIdStands) {
  TopicRegistry registry;
  registry.add(5, {"first", "first_format", "uint8_t a;"});
  registry.add(5, {"second", "second", ""});
  registry.add(9, {"other", "other", ""});
  // A missing id must end the test here, since the next line dereferences the result.
  ASSERT_NE(registry.find(5), nullptr);
  EXPECT_EQ(*registry.find(5), (TopicInfo{"first", "first_format", "uint8_t a;"}));
  EXPECT_EQ(registry.find(9)->name, "other");
  EXPECT_EQ(registry.find(6), nullptr);
  EXPECT_EQ(registry.topics().size(), 2U);
}

TEST(TopicRegistry, BuiltFromAFormatTableInIdOrder) {
  const TopicFormatRow table[] = {
      {11, "vehicle_manual_control", "int16_t controls[2];"},
      {1, "heartbeat", "uint64_t time;"},
      {22, "emergency_landing_spot_list", ""},
      {1, "heartbeat_again", "uint8_t x;"},
  };
  // Four rows give three topics: the second row for id 1 loses to the first, and id 1 comes before
  // 11 although its row stands later.
  const TopicRegistry registry = TopicRegistry::fromFormatTable(table);
  ASSERT_EQ(registry.topics().size(), 3U);
  EXPECT_EQ(registry.topics()[0], (TopicInfo{"heartbeat", "heartbeat", "uint64_t time;"}));
  EXPECT_EQ(registry.topics()[1], (TopicInfo{"vehicle_manual_control", "vehicle_manual_control",
                                             "int16_t controls_0;int16_t controls_1;"}));
  EXPECT_EQ(*registry.find(22),
            (TopicInfo{"emergency_landing_spot_list", "emergency_landing_spot_list", ""}));
}

}  // namespace
}  // namespace ulg
