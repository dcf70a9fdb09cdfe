/*
 * Checks the table that maps message ids to decoders and names, and the flight log field lists,
 * against text tables and the message catalog. Each text table is read into ids, names and the
 * rest of the line, and the id scan fails on an extra id as well as on a missing one. Decoding is
 * tried both through the decoder that returns a new message and through decodeInto, which works on
 * messages kept in a caller's Messages object; both must agree.
 */
#include "korvesta/proto/manet/manet_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvesta/proto/manet/flight_log_fields.h"
#include "korvesta/testing/message_catalog.h"

namespace korvesta {
namespace {

struct ProtocolLine {
  std::int64_t id;
  std::string name;
  std::string rest;
};

// "<id> <name> <rest of the line>" lines, comments and blank lines skipped.
std::vector<ProtocolLine> readTable(const char* path) {
  std::ifstream in(path);
  // A file that cannot be opened is reported here and gives an empty table, which the callers'
  // size checks then stop on.
  EXPECT_TRUE(in.good()) << path;
  std::vector<ProtocolLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    ProtocolLine entry;
    words >> entry.id >> entry.name;
    // entry is new for each line, so a line that ends after the name leaves rest empty instead of
    // keeping the previous text.
    std::getline(words >> std::ws, entry.rest);
    lines.push_back(entry);
  }
  return lines;
}

TEST(ManetProtocol, HoldsExactlyTheProtocolIds) {
  const auto table = readTable(PROTOCOL_FILE);
  ASSERT_EQ(table.size(), 69U);
  const auto& map = ManetProtocol::messageIdToConstructor();
  EXPECT_EQ(map.size(), 69U);
  std::map<std::int64_t, std::string> expected;
  for (const auto& line : table) {
    expected[line.id] = line.name;
  }
  // Running past 255 catches an id cut to one byte, which would turn 257 into 1 and answer
  // "heartbeat".
  for (std::int64_t id = -2; id <= 300; ++id) {
    const auto found = expected.find(id);
    const bool inProtocol = found != expected.end();
    EXPECT_EQ(map.contains(id), inProtocol) << id;
    EXPECT_EQ(ManetProtocol::decoderFor(id) != nullptr, inProtocol) << id;
    EXPECT_EQ(ManetProtocol::messageName(id), inProtocol ? found->second : "unknown") << id;
  }
  EXPECT_EQ(ManetProtocol::messageName(1), "heartbeat");
  EXPECT_EQ(ManetProtocol::messageName(255), "oskel_status");
  EXPECT_EQ(ManetProtocol::messageName(INT64_MIN), "unknown");
  EXPECT_EQ(map.begin()->first, 1);
}

TEST(ManetProtocol, EachIdDecodesItsOwnClass) {
  std::map<std::int64_t, const testing::CatalogEntry*> byId;
  for (const auto& entry : testing::messageCatalog()) {
    if (entry.space == "manet") {
      // These are pointers into the catalog, not copies, so the entries must outlive byId.
      byId[entry.id] = &entry;
    }
  }
  ASSERT_EQ(byId.size(), 69U);
  ManetProtocol::Messages held;
  for (const auto& [id, decoder] : ManetProtocol::messageIdToConstructor()) {
    const auto& entry = *byId.at(id);
    const auto sample = entry.sample();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sample->serializedSize()));
    ASSERT_FALSE(sample->serialize(bytes).has_value());
    const auto decoded = decoder(bytes);
    ASSERT_TRUE(decoded.message.has_value()) << id;
    EXPECT_EQ((*decoded.message)->toString(), sample->toString()) << id;
    // The opening parenthesis keeps a class with a longer name that starts the same from passing.
    EXPECT_TRUE((*decoded.message)->toString().starts_with(std::string(entry.className) + "("));
    // Lap 0 decodes into held before it has seen this id, lap 1 into a message that was already
    // used.
    for (int lap = 0; lap < 2; ++lap) {
      const auto status = ManetProtocol::decodeInto(id, bytes, held);
      ASSERT_FALSE(status.error.has_value()) << id;
      EXPECT_EQ(status.consumed, decoded.consumed) << id;
      ASSERT_NE(held.of(id), nullptr) << id;
      EXPECT_EQ(held.of(id)->toString(), sample->toString()) << id << " lap " << lap;
      // The next lap decodes over what zeros left: each of its fields must be written again.
      static_cast<void>(
          ManetProtocol::decodeInto(id, std::vector<std::uint8_t>(bytes.size()), held));
    }
  }
  // The record that is also the item type of video_state has its own id; 26 has none.
  EXPECT_TRUE(ManetProtocol::decoderFor(27)(std::vector<std::uint8_t>(14))
                  .message.value()
                  ->toString()
                  .starts_with("CameraState("));
  EXPECT_FALSE(ManetProtocol::messageIdToConstructor().contains(26));
}

TEST(ManetProtocol, DecodeFailureGivesNoMessage) {
  // 28 bytes and a four-byte motor count of 0 come first, which leaves 3 of the 4 error flag
  // bytes. consumed is still 0, although those 32 bytes could be read.
  const auto decoded = ManetProtocol::decoderFor(5)(std::vector<std::uint8_t>(35));
  EXPECT_FALSE(decoded.message.has_value());
  EXPECT_EQ(decoded.consumed, 0);
  ASSERT_TRUE(decoded.error.has_value());
  EXPECT_EQ(decoded.error->message(), "Need 4 bytes but only 3 available");

  ManetProtocol::Messages held;
  ASSERT_FALSE(ManetProtocol::decodeInto(5, std::vector<std::uint8_t>(64), held).error);
  EXPECT_NE(held.of(5), nullptr);
  const auto failed = ManetProtocol::decodeInto(5, std::vector<std::uint8_t>(35), held);
  EXPECT_EQ(failed.consumed, 0);
  EXPECT_EQ(failed.error, decoded.error);
  // A failed decode also withdraws the message of the earlier success, so a caller cannot take old
  // or half-written fields for the current ones.
  EXPECT_EQ(held.of(5), nullptr);
  ASSERT_FALSE(ManetProtocol::decodeInto(5, std::vector<std::uint8_t>(64), held).error);
  EXPECT_NE(held.of(5), nullptr) << "a decode after a failed one gives its message again";
  // An id without a decoder comes back as an error, and of() gives null for it.
  for (const std::int64_t id : {-1, 26, 256}) {
    EXPECT_EQ(ManetProtocol::decodeInto(id, std::vector<std::uint8_t>(64), held).error,
              zaddle::BufferError("No message of id " + std::to_string(id)));
    EXPECT_EQ(held.of(id), nullptr);
  }
}

TEST(FlightLogFields, MatchTheTopicTable) {
  const auto table = readTable(FLIGHT_LOG_FIELDS_FILE);
  ASSERT_EQ(table.size(), 69U);
  for (const auto& line : table) {
    EXPECT_EQ(ManetProtocol::messageName(line.id), line.name) << line.id;
    const auto fields = flightLogFields(line.id);
    ASSERT_TRUE(fields.has_value()) << line.id;
    EXPECT_EQ(*fields, line.rest) << line.id;
  }
  EXPECT_FALSE(flightLogFields(26).has_value());
  EXPECT_FALSE(flightLogFields(256).has_value());
  // An id whose message has no listed fields gives an empty text, while an id outside the protocol
  // gives no value, so callers can tell the two apart.
  EXPECT_EQ(flightLogFields(22), "");
}

}  // namespace
}  // namespace korvesta
