// Properties every generated class must have, checked over all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvesta/testing/message_catalog.h"

namespace korvesta {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::CatalogEntry;
using testing::messageCatalog;

// The buffer has exactly the size the message reports, so a size reported too small shows up here
// as an error. The text after the check is evaluated only on failure, when `error` does hold a
// value.
Bytes serialized(const zaddle::Serializable& message) {
  Bytes bytes(static_cast<std::size_t>(message.serializedSize()));
  const auto error = message.serialize(bytes);
  EXPECT_FALSE(error.has_value()) << message.toString() << ": " << error->message();
  return bytes;
}

// The map counts distinct names and the catalogue counts entries, so a name listed twice makes the
// first number fall short of the second. Adding or removing a class means changing both numbers.
TEST(AllClasses, CatalogHoldsEveryClassOnce) {
  std::map<std::string_view, int> names;
  for (const auto& entry : messageCatalog()) {
    ++names[entry.className];
  }
  EXPECT_EQ(names.size(), 78U);
  EXPECT_EQ(messageCatalog().size(), 78U);
}

TEST(AllClasses, RoundTripKeepsBytesAndText) {
  for (const CatalogEntry& entry : messageCatalog()) {
    const auto sample = entry.sample();
    const Bytes bytes = serialized(*sample);
    // Only classes of fixed size have a number to compare with; for the others the sample's
    // content decides the length.
    if (!entry.variable) {
      EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), entry.fixedSize) << entry.className;
    }
    const auto [message, consumed, error] = entry.decode(bytes);
    ASSERT_TRUE(message.has_value()) << entry.className << ": " << error->message();
    EXPECT_EQ(consumed, static_cast<std::int64_t>(bytes.size())) << entry.className;
    EXPECT_EQ((*message)->serializedSize(), consumed) << entry.className;
    // Messages are compared through their bytes and their text, so the test needs no equality
    // operator on the classes.
    EXPECT_EQ(serialized(**message), bytes) << entry.className;
    EXPECT_EQ((*message)->toString(), sample->toString()) << entry.className;
  }
}

// Every strict prefix fails with no message and nothing consumed; bytes after the message are
// left unconsumed.
TEST(AllClasses, TruncationSweep) {
  for (const CatalogEntry& entry : messageCatalog()) {
    const Bytes bytes = serialized(*entry.sample());
    // Starts with the empty input and stops one byte short of the whole. A message that serialises
    // to nothing has no strict prefix and skips the loop.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const auto [message, consumed, error] =
          entry.decode(std::span<const std::uint8_t>(bytes).first(length));
      ASSERT_FALSE(message.has_value()) << entry.className << " prefix " << length;
      EXPECT_EQ(consumed, 0) << entry.className;
      ASSERT_TRUE(error.has_value()) << entry.className;
      EXPECT_TRUE(error->message().starts_with("Need ")) << error->message();
    }
    // The three extra bytes belong to no message, so the consumed count must still be the original
    // size.
    Bytes longer = bytes;
    longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
    const auto decoded = entry.decode(longer);
    ASSERT_TRUE(decoded.message.has_value()) << entry.className;
    EXPECT_EQ(decoded.consumed, static_cast<std::int64_t>(bytes.size())) << entry.className;
  }
}

// A message decoded into again, as a caller reusing one does, holds the new bytes only; short
// input fails with the error of a fresh decode.
TEST(AllClasses, DecodeIntoAHeldMessage) {
  for (const CatalogEntry& entry : messageCatalog()) {
    const Bytes bytes = serialized(*entry.sample());
    // Starts out empty, so the first lap has no earlier message to decode into, and the second
    // decodes over what the first left. Content that was added to instead of replaced would make
    // the second lap's bytes differ.
    std::unique_ptr<zaddle::Serializable> held;
    for (int lap = 0; lap < 2; ++lap) {
      const auto [consumed, error] = entry.decodeInto(bytes, held);
      ASSERT_FALSE(error.has_value()) << entry.className << ": " << error->message();
      EXPECT_EQ(consumed, static_cast<std::int64_t>(bytes.size())) << entry.className;
      EXPECT_EQ(serialized(*held), bytes) << entry.className << " lap " << lap;
    }
    // The same held message goes through all the failing decodes, one after another. Each error
    // must equal that of a fresh decode of the same prefix, whatever the earlier failures left
    // behind.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const auto prefix = std::span<const std::uint8_t>(bytes).first(length);
      const auto [consumed, error] = entry.decodeInto(prefix, held);
      EXPECT_EQ(consumed, 0) << entry.className;
      ASSERT_TRUE(error.has_value()) << entry.className << " prefix " << length;
      EXPECT_EQ(error, entry.decode(prefix).error) << entry.className << " prefix " << length;
    }
  }
}

TEST(AllClasses, SerializeIntoAShortBufferFails) {
  for (const CatalogEntry& entry : messageCatalog()) {
    const auto sample = entry.sample();
    const std::int64_t size = sample->serializedSize();
    // No buffer is shorter than an empty one; without this skip, the size of -1 would turn into a
    // huge unsigned number below.
    if (size == 0) {
      continue;
    }
    // One byte too few is the tightest case: all but the end of the message would fit.
    Bytes buffer(static_cast<std::size_t>(size - 1));
    const auto error = sample->serialize(buffer);
    ASSERT_TRUE(error.has_value()) << entry.className;
    EXPECT_TRUE(error->message().ends_with("available in output buffer")) << error->message();
  }
}

// Two digits make one byte, so "0aff" gives 0x0A and 0xFF. A single digit left at the end is
// ignored, and an empty string gives no bytes.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One case from the vectors file: a payload, how many of its bytes the message takes and the text
// it must print. Each failure pairs a prefix length with the exact error message expected for it.
struct Vector {
  std::string className;
  Bytes payload;
  std::int64_t consumed = 0;
  std::string text;
  std::vector<std::pair<std::size_t, std::string>> failures;
};

// Reads lines of a key, a space and a value. A "vector" line opens a new case and the other keys
// fill in the latest one, so it must come before them in the file. Blank lines, lines starting
// with '#' and unknown keys are passed over.
std::vector<Vector> readVectors(const char* path) {
  std::ifstream in(path);
  // An ASSERT cannot be used in a function that returns a value. An unreadable file therefore
  // gives an empty list, which the caller's check on the number of cases also catches.
  EXPECT_TRUE(in.good()) << path;
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    // A key that stands alone gets an empty value, which is how a payload of no bytes can be
    // written.
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "vector") {
      vectors.push_back({rest, {}, 0, {}, {}});
    } else if (key == "payload") {
      vectors.back().payload = fromHex(rest);
    } else if (key == "consumed") {
      vectors.back().consumed = std::stoll(rest);
    } else if (key == "text") {
      vectors.back().text = rest;
    } else if (key == "fail") {
      // Only the first space separates, as the message has spaces of its own: "3 Need more" gives
      // length 3 and the text "Need more".
      const auto gap = rest.find(' ');
      vectors.back().failures.emplace_back(std::stoul(rest.substr(0, gap)), rest.substr(gap + 1));
    }
  }
  return vectors;
}

// Payloads packed by an independent codec from the schema decode to the texts it expects.
TEST(AllClasses, IndependentLayoutVectors) {
  // Holds pointers to the catalogue's entries and views of their names, so the entries must
  // outlive the loop that fills it.
  std::map<std::string_view, const CatalogEntry*> byName;
  for (const auto& entry : messageCatalog()) {
    byName[entry.className] = &entry;
  }
  const auto vectors = readVectors(LAYOUT_VECTORS_FILE);
  // Without a lower bound, an empty or cut-off file would let the loop below pass without checking
  // anything.
  EXPECT_GT(vectors.size(), 200U);
  std::map<std::string, int> covered;
  for (const auto& v : vectors) {
    const auto found = byName.find(v.className);
    ASSERT_NE(found, byName.end()) << v.className;
    ++covered[v.className];
    const auto [message, consumed, error] = found->second->decode(v.payload);
    ASSERT_TRUE(message.has_value()) << v.className << ": " << error->message();
    EXPECT_EQ(consumed, v.consumed) << v.className;
    EXPECT_EQ((*message)->toString(), v.text);
    const Bytes again = serialized(**message);
    // A payload may go on after its message, so only the consumed part is compared with the new
    // bytes.
    EXPECT_EQ(again, Bytes(v.payload.begin(), v.payload.begin() + v.consumed)) << v.className;
    // The lengths come from the file and must not exceed the payload, as `first` requires.
    for (const auto& [length, expected] : v.failures) {
      const auto failed =
          found->second->decode(std::span<const std::uint8_t>(v.payload).first(length));
      EXPECT_FALSE(failed.message.has_value()) << v.className << " prefix " << length;
      EXPECT_EQ(failed.consumed, 0);
      ASSERT_TRUE(failed.error.has_value()) << v.className << " prefix " << length;
      EXPECT_EQ(failed.error->message(), expected) << v.className << " prefix " << length;
    }
  }
  // Counts distinct classes, not cases. With 78 in the catalogue, up to three may go without a
  // vector.
  EXPECT_GE(covered.size(), 75U);
}

}  // namespace
}  // namespace korvesta
