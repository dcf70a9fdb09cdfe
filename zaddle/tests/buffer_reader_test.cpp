/*
 * Checks the reading cursor against hand-written bytes: the value each read gives, the error text
 * when input runs out, and where the position stands afterwards. The integer reads sit in one
 * table, kIntReads, which the boundary test searches by name and the short-input test walks in
 * full. The remaining tests cover counted text and bytes, UTF-8 refusal, ownership of the copy and
 * moves past either limit. Two checks of the error texts themselves close the file.
 */
#include "zaddle/buffer_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zaddle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One integer read and the bytes it consumes. The width is also the number its error message must
// name.
struct IntRead {
  const char* name;
  int width;
  // A member pointer, so a test can run the read on whichever reader it builds.
  ReadResult<std::int64_t> (BufferReader::*read)();
};

const IntRead kIntReads[] = {
    {"readUint8", 1, &BufferReader::readUint8},   {"readInt8", 1, &BufferReader::readInt8},
    {"readUint16", 2, &BufferReader::readUint16}, {"readInt16", 2, &BufferReader::readInt16},
    {"readUint32", 4, &BufferReader::readUint32}, {"readInt32", 4, &BufferReader::readInt32},
    {"readInt64", 8, &BufferReader::readInt64},
};

// Throws on an unknown name, so a misspelt case fails its test instead of being skipped.
const IntRead& intRead(const std::string& name) {
  for (const auto& r : kIntReads) {
    if (name == r.name) {
      return r;
    }
  }
  throw std::invalid_argument(name);
}

// Uses the extremes of each width, where a wrong sign extension shows: 00 80 is 0x8000, which
// readInt16 must give as -32768, and FF FF is 65535 from readUint16. The asymmetric patterns, such
// as 34 12 for 0x1234, catch a wrong byte order.
TEST(BufferReader, IntegersAtTheirBoundaries) {
  struct Case {
    const char* read;
    Bytes bytes;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"readUint8", {0x00}, 0},
      {"readUint8", {0xFF}, 255},
      {"readInt8", {0x7F}, 127},
      {"readInt8", {0x80}, -128},
      {"readInt8", {0xFF}, -1},
      {"readUint16", {0x34, 0x12}, 0x1234},
      {"readUint16", {0xFF, 0xFF}, 65535},
      {"readInt16", {0xFF, 0x7F}, 32767},
      {"readInt16", {0x00, 0x80}, -32768},
      {"readUint32", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"readUint32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295},
      {"readInt32", {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {"readInt32", {0x00, 0x00, 0x00, 0x80}, -2147483648LL},
      {"readInt64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {"readInt64", {0, 0, 0, 0, 0, 0, 0, 0x80}, INT64_MIN},
      {"readInt64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT64_MAX},
      {"readInt64", {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
  };
  for (const auto& c : cases) {
    const auto& r = intRead(c.read);
    Bytes bytes = c.bytes;
    bytes.push_back(0xEE);  // a byte after the value must stay unread
    BufferReader reader(bytes);
    const auto [value, error] = (reader.*r.read)();
    ASSERT_FALSE(error.has_value()) << c.read;
    EXPECT_EQ(*value, c.expected) << c.read;
    EXPECT_EQ(reader.position(), r.width) << c.read;
  }
}

// The first value is the float nearest 0.1 shown as a double, so it differs from the 0.1 that the
// eight-byte read gives. Both comparisons are exact because widening a float loses nothing.
TEST(BufferReader, FloatsWidenToDouble) {
  const Bytes f32{0xCD, 0xCC, 0xCC, 0x3D};  // 0.1f
  BufferReader r32(f32);
  EXPECT_EQ(*r32.readFloat32().value, 0.10000000149011612);
  const Bytes f64{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F};
  BufferReader r64(f64);
  EXPECT_EQ(*r64.readFloat64().value, 0.1);
  EXPECT_EQ(r64.position(), 8);
}

// Every read, from every short remainder and every start, fails with the width and the remainder
// and does not move.
TEST(BufferReader, ShortBufferAtEveryPosition) {
  struct Read {
    const char* name;
    int width;
    std::function<std::optional<BufferError>(BufferReader&)> run;
  };
  // Wraps reads of different result types into one signature that keeps only the error, so a
  // single loop can drive them all.
  std::vector<Read> reads;
  for (const auto& r : kIntReads) {
    reads.push_back({r.name, r.width, [p = r.read](BufferReader& b) { return (b.*p)().error; }});
  }
  reads.push_back({"readFloat32", 4, [](BufferReader& b) { return b.readFloat32().error; }});
  reads.push_back({"readFloat64", 8, [](BufferReader& b) { return b.readFloat64().error; }});
  // With fewer than 4 bytes left, the counted reads fail on their count, so 4 is the width they
  // report.
  reads.push_back({"readString count", 4, [](BufferReader& b) { return b.readString().error; }});
  reads.push_back({"readBytes count", 4, [](BufferReader& b) { return b.readBytes().error; }});

  for (const auto& read : reads) {
    for (int start = 0; start <= 2; ++start) {
      // Stops one short of the width, so every pass must fail. For readUint32 with start 2 and
      // left 3, the buffer has 5 bytes and the message says 4 needed, 3 available.
      for (int left = 0; left < read.width; ++left) {
        const Bytes bytes(static_cast<std::size_t>(start + left), 0x01);
        BufferReader reader(bytes);
        // Moving by 0 on an empty buffer is allowed, which the pass with start 0 and left 0 relies
        // on.
        ASSERT_FALSE(reader.advance(start).has_value());
        const auto error = read.run(reader);
        ASSERT_TRUE(error.has_value()) << read.name << " start " << start << " left " << left;
        EXPECT_EQ(error->message(), "Need " + std::to_string(read.width) + " bytes but only " +
                                        std::to_string(left) + " available")
            << read.name;
        EXPECT_EQ(reader.position(), start) << read.name;
      }
    }
  }
}

// Runs each input through readString and readBytes, which share the count handling. When the body
// is too short, the position is 4: the count is consumed and the body is not.
TEST(BufferReader, CountedFields) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Absent means the read must fail; an empty string is a present value and means success.
    std::optional<std::string> text;  // the string read, when it succeeds
    std::string error;
    std::int64_t positionAfter;
  };
  // The NUL case gives its length explicitly, because a plain literal would end at the NUL. In the
  // last case the count FF FF FF FF must come out as 4294967295, not as -1, and be refused before
  // anything is allocated for it.
  const Case cases[] = {
      {"empty string", {0, 0, 0, 0, 0xEE}, "", "", 4},
      {"ascii", {3, 0, 0, 0, 'a', 'b', 'c', 0xEE}, "abc", "", 7},
      {"NUL is a character", {2, 0, 0, 0, 'a', 0}, std::string("a\0", 2), "", 6},
      {"four-byte character", {4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80", "", 8},
      {"byte order mark kept", {4, 0, 0, 0, 0xEF, 0xBB, 0xBF, 'x'}, "\xEF\xBB\xBFx", "", 8},
      {"count one past the end",
       {3, 0, 0, 0, 'a', 'b'},
       {},
       "Need 3 bytes but only 2 available",
       4},
      {"largest count",
       {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'},
       {},
       "Need 4294967295 bytes but only 4 available",
       4},
  };
  for (const auto& c : cases) {
    BufferReader reader(c.bytes);
    const auto [text, error] = reader.readString();
    if (c.text) {
      ASSERT_FALSE(error.has_value()) << c.name << ": " << error->message();
      EXPECT_EQ(*text, *c.text) << c.name;
    } else {
      ASSERT_TRUE(error.has_value()) << c.name;
      EXPECT_EQ(error->message(), c.error) << c.name;
    }
    EXPECT_EQ(reader.position(), c.positionAfter) << c.name;

    // A fresh reader, since the first one has already moved.
    BufferReader bytesReader(c.bytes);
    const auto [bytes, bytesError] = bytesReader.readBytes();
    // None of the bodies here is malformed UTF-8, so both reads must succeed or fail together.
    EXPECT_EQ(bytesError.has_value(), !c.text.has_value()) << c.name;
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.text) << c.name;
    }
  }
}

// Each body is present in full, so the count check passes and only the UTF-8 check can refuse it.
// The position therefore ends after the body, unlike a body that is too short.
TEST(BufferReader, RejectsMalformedUtf8) {
  const Bytes bodies[] = {
      {0xC3, 0x28},              // continuation missing
      {0xC0, 0xAF},              // overlong slash
      {0xE0, 0x80, 0xAF},        // overlong three-byte form
      {0xED, 0xA0, 0x80},        // UTF-16 surrogate
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xF8, 0x88, 0x80, 0x80},  // five-byte lead
      {0x80},                    // stray continuation
      {'a', 0xE2, 0x82},         // truncated at the end
      {0xFF},
  };
  for (const auto& body : bodies) {
    // The bodies are far below 256 bytes, so the low byte of the count is enough.
    Bytes bytes{static_cast<std::uint8_t>(body.size()), 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    BufferReader reader(bytes);
    const auto [text, error] = reader.readString();
    ASSERT_TRUE(error.has_value()) << testing::PrintToString(body);
    EXPECT_FALSE(text.has_value());
    EXPECT_TRUE(error->message().starts_with("Failed to decode UTF-8 string: "))
        << error->message();
    // A reason must follow the prefix; its wording is checked in the next test.
    EXPECT_GT(error->message().size(), std::string("Failed to decode UTF-8 string: ").size());
    EXPECT_EQ(reader.position(), static_cast<std::int64_t>(bytes.size()));
  }
}

// Offsets count bytes from the start of the body, not from the count. In the second case 8
// letters, a two-byte character and 12 letters put the bad byte at 22. For a cut-off character the
// offset is that of its first byte, 8 + 2 + 8 = 18.
TEST(BufferReader, Utf8ErrorNamesItsOffsetPastLongAsciiRuns) {
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {"abcdefghijk\x80", "invalid byte sequence at offset 11"},
      {"abcdefgh\xC3\xA9ijklmnopqrst\xFFuvw", "invalid byte sequence at offset 22"},
      {"abcdefgh\xC3\xA9ijklmnop\xE2\x82", "unexpected end of input at offset 18"},
  };
  for (const auto& c : cases) {
    Bytes bytes{static_cast<std::uint8_t>(c.body.size()), 0, 0, 0};
    bytes.insert(bytes.end(), c.body.begin(), c.body.end());
    BufferReader reader(bytes);
    const auto error = reader.readString().error;
    ASSERT_TRUE(error.has_value()) << c.reason;
    EXPECT_EQ(error->message(), "Failed to decode UTF-8 string: " + c.reason);
  }
}

TEST(BufferReader, BytesAreAnOwnedCopy) {
  Bytes input{2, 0, 0, 0, 7, 8};
  BufferReader reader(input);
  const auto bytes = reader.readBytes().value;
  // Overwrites the first body byte, the 7; a result that still pointed into the input would now
  // show 0.
  input[4] = 0;
  EXPECT_EQ(*bytes, (Bytes{7, 8}));
}

TEST(BufferReader, AdvanceNeverPassesTheEnd) {
  const Bytes bytes{1, 2, 3};
  BufferReader reader(bytes);
  ASSERT_FALSE(reader.advance(2).has_value());
  // Asks for 2 with 1 left. This refusal and the negative move below must both leave the position
  // at 2, so the next read gives the third byte.
  const auto past = reader.advance(2);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(past->message(), "Need 2 bytes but only 1 available");
  EXPECT_TRUE(reader.advance(-1).has_value());
  EXPECT_EQ(reader.position(), 2);
  EXPECT_EQ(*reader.readUint8().value, 3);
  EXPECT_EQ(reader.readUint8().error->message(), "Need 1 bytes but only 0 available");
}

TEST(BufferError, LoggedTextHasItsPrefix) {
  EXPECT_EQ(BufferError::shortBuffer(4, 2).toString(),
            "Bad state: Need 4 bytes but only 2 available");
  EXPECT_EQ(BufferError::shortOutput(3, 2).message(),
            "Need 3 bytes but only 2 available in output buffer");
}

}  // namespace
}  // namespace zaddle
