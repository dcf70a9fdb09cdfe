// simdrone's own codecs against the layout vectors packed from the schema by an independent
// codec: every vector of a class simdrone speaks must decode to the same values and bytes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/simdrone/messages.h"

namespace simdrone {
namespace {

// One entry of the vectors file. The payload may be longer than what decodes: consumed says how
// many of its leading bytes belong to the message. Each number in failingPrefixes is a length at
// which the cut payload must be refused.
struct Vector {
  std::string className;
  Bytes payload;
  std::size_t consumed = 0;
  std::string text;
  std::vector<std::size_t> failingPrefixes;
};

// Takes two digits per byte, so "0aff" gives {10, 255}. The bound i + 1 leaves out a single digit
// left at the end, and std::stoul throws on a pair that does not start with a hex digit.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A "vector" line opens an entry and the lines after it fill the entry opened last, so their order
// in the file matters. Lines before the first entry and unknown keys are skipped. A file that
// cannot be opened gives an empty list, which the test asserts against.
std::vector<Vector> readVectors() {
  std::ifstream in(LAYOUT_VECTORS_FILE);
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    // Without the check, npos + 1 would wrap to 0 and a line that is only a key would get itself
    // as its value.
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "vector") {
      vectors.push_back(Vector{rest, {}, 0, {}, {}});
    } else if (vectors.empty()) {
      continue;
    } else if (key == "payload") {
      vectors.back().payload = fromHex(rest);
    } else if (key == "consumed") {
      vectors.back().consumed = std::stoul(rest);
    } else if (key == "text") {
      vectors.back().text = rest;
    } else if (key == "fail") {
      vectors.back().failingPrefixes.push_back(std::stoul(rest));
    }
  }
  return vectors;
}

// The text after the first "<name>: " of a text form, up to the next ", " or ")" at its depth.
std::optional<std::string> fieldText(const std::string& text, const std::string& name) {
  // The name must follow "(" or ", ", so that a field whose name merely ends in the wanted one
  // does not match. Of the two possible matches the earlier wins.
  std::size_t start = std::string::npos;
  for (const std::string before : {"(", ", "}) {
    const auto at = text.find(before + name + ": ");
    if (at != std::string::npos && (start == std::string::npos || at + before.size() < start)) {
      start = at + before.size();
    }
  }
  if (start == std::string::npos) {
    return std::nullopt;
  }
  start += name.size() + 2;
  // Commas inside brackets belong to the value: for a in "(a: [1, 2], b: 3)" the depth is 1 at the
  // first comma, and the text ends at the second as "[1, 2]".
  int depth = 0;
  for (auto end = start; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0 && (c == ')' || text.compare(end, 2, ", ") == 0)) {
      return text.substr(start, end - start);
    }
  }
  return std::nullopt;
}

// The numbers of "5", "-1.5", "NaN" or "[1, 2, 3]"; nothing for names and flag sets.
std::optional<std::vector<double>> numbersOf(std::string text) {
  if (!text.empty() && text.front() == '[') {
    // "[]" becomes an empty text and so an empty list, not nullopt; an empty array is therefore
    // still compared by its size.
    text = text.substr(1, text.size() - 2);
  }
  std::vector<double> numbers;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    while (!item.empty() && item.front() == ' ') {
      item.erase(0, 1);
    }
    if (item == "NaN") {
      numbers.push_back(std::nan(""));
      continue;
    }
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    // The number must fill the whole item. One item that does not parse makes the whole text count
    // as not numeric.
    if (item.empty() || end != item.c_str() + item.size()) {
      return std::nullopt;
    }
    numbers.push_back(value);
  }
  return numbers;
}

// Brings the numeric kinds of Value to the form numbersOf gives, so both sides compare as doubles.
// Integers beyond 2^53 may be rounded on the way. Any other kind gives an empty list.
std::vector<double> numbersIn(const Value& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return {static_cast<double>(*integer)};
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return {*real};
  }
  if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&value)) {
    return {integers->begin(), integers->end()};
  }
  if (const auto* reals = std::get_if<std::vector<double>>(&value)) {
    return *reals;
  }
  if (const auto* bytes = std::get_if<Bytes>(&value)) {
    return {bytes->begin(), bytes->end()};
  }
  return {};
}

TEST(Messages, AgreeWithTheLayoutVectors) {
  const auto vectors = readVectors();
  ASSERT_FALSE(vectors.empty());
  std::set<std::string> covered;
  int fieldsCompared = 0;
  for (const auto& vector : vectors) {
    const Layout* layout = layoutNamed(vector.className);
    if (layout == nullptr) {
      continue;
    }
    SCOPED_TRACE(vector.className + " " + vector.text);
    covered.insert(vector.className);
    const auto decoded = decode(*layout, vector.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->consumed, vector.consumed);
    // Encoding must restore exactly the consumed bytes; what follows them in the payload is not
    // part of the message.
    EXPECT_EQ(encode(*layout, decoded->record),
              Bytes(vector.payload.begin(),
                    vector.payload.begin() + static_cast<std::ptrdiff_t>(vector.consumed)));
    for (const auto prefix : vector.failingPrefixes) {
      EXPECT_FALSE(decode(*layout, std::span(vector.payload).first(prefix))) << prefix;
    }
    for (const auto& field : layout->fields) {
      const auto shown = fieldText(vector.text, field.name);
      // Fields shown as names or flags are not compared one by one; the byte comparison above
      // still covers them.
      const auto expected = shown ? numbersOf(*shown) : std::nullopt;
      if (!expected) {
        continue;
      }
      const auto actual = numbersIn(decoded->record.values.at(field.name));
      ASSERT_EQ(actual.size(), expected->size()) << field.name;
      for (std::size_t i = 0; i < actual.size(); ++i) {
        // NaN is unequal even to itself, so EXPECT_EQ could not pass here.
        if (std::isnan((*expected)[i])) {
          EXPECT_TRUE(std::isnan(actual[i])) << field.name;
        } else {
          EXPECT_EQ(actual[i], (*expected)[i]) << field.name;
        }
      }
      ++fieldsCompared;
    }
  }
  // Mission items are only ever written by the station; they have no vectors.
  EXPECT_EQ(covered.size(), 35U);
  // Fields whose text is not found or not numeric are skipped without a failure, so a change in
  // the text form could empty the loop unnoticed. This floor catches that.
  EXPECT_GT(fieldsCompared, 300);
}

TEST(Messages, MissionBlocksParseItemByItem) {
  Record pass;
  pass.set("lat", std::int64_t{471234568})
      .set("lon", std::int64_t{-81234567})
      .set("alt", std::int64_t{120000});
  Record hover = pass;
  hover.set("wait", std::int64_t{300000000}).set("yaw", std::int64_t{32767});
  Bytes block;
  for (const auto& [layout, record] : {std::pair{&layouts::pass, pass}, {&layouts::hover, hover}}) {
    const auto payload = encode(*layout, record);
    block.push_back(layout->id);
    for (int shift = 0; shift < 32; shift += 8) {
      // Each item is its id byte, the payload size as four little-endian bytes, then the payload.
      // Two items thus have 10 bytes of framing, leaving 49 of the 59 for the payloads.
      block.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    }
    block.insert(block.end(), payload.begin(), payload.end());
  }
  ASSERT_EQ(block.size(), 59U);
  const auto items = parseMission(block);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2U);
  EXPECT_EQ((*items)[0].itemId, 2);
  EXPECT_EQ((*items)[0].fields.integer("lon"), -81234567);
  EXPECT_EQ((*items)[1].fields.integer("wait"), 300000000);
  EXPECT_EQ((*items)[1].fields.integer("yaw"), 32767);
  // One missing byte cuts the last item short, and the whole block is refused rather than the
  // first item returned alone. An unknown item id below has the same effect.
  EXPECT_FALSE(parseMission(std::span(block).first(58)));
  block[0] = 9;
  EXPECT_FALSE(parseMission(block));
}

TEST(Messages, Fnv1a64OfKnownTexts) {
  // With no input the hash stays at the FNV offset basis. The second value also pins the order of
  // steps, since FNV-1a applies xor before the multiplication.
  EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ULL);
  const std::string a = "a";
  EXPECT_EQ(fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size())),
            0xaf63dc4c8601ec8cULL);
}

}  // namespace
}  // namespace simdrone
