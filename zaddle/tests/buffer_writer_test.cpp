/*
 * Checks the writing cursor by comparing the bytes it leaves in a buffer, the position it reaches
 * and its error text. The first two tests run tables of writes held as callables, once with enough
 * room and once with each size that is too small. The later ones cover a counted field that fails
 * halfway, the repair of ill-formed text, and float values read back through BufferReader.
 */
#include "zaddle/buffer_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zaddle/buffer_reader.h"

namespace zaddle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Write = std::function<std::optional<BufferError>(BufferWriter&)>;

TEST(BufferWriter, EveryWidthKeepsTheLowBits) {
  struct Case {
    const char* name;
    Write write;
    Bytes expected;
  };
  // Values outside a field's range show which bits survive: 256 is 0x100, so one byte keeps 00.
  // Among the floats, 1e300 must give infinity, while 0x1.fffffeff0p127 lies above the largest
  // float but below the halfway point 0x1.ffffffp127, so it must give the largest float, FF FF 7F
  // 7F.
  const Case cases[] = {
      {"u8 0", [](BufferWriter& w) { return w.writeUint8(0); }, {0x00}},
      {"u8 255", [](BufferWriter& w) { return w.writeUint8(255); }, {0xFF}},
      {"u8 256", [](BufferWriter& w) { return w.writeUint8(256); }, {0x00}},
      {"u8 -1", [](BufferWriter& w) { return w.writeUint8(-1); }, {0xFF}},
      {"u16", [](BufferWriter& w) { return w.writeUint16(0x1234); }, {0x34, 0x12}},
      {"u16 65536", [](BufferWriter& w) { return w.writeUint16(65536); }, {0x00, 0x00}},
      {"i16 -1", [](BufferWriter& w) { return w.writeInt16(-1); }, {0xFF, 0xFF}},
      {"i16 -32768", [](BufferWriter& w) { return w.writeInt16(-32768); }, {0x00, 0x80}},
      {"u32 -1", [](BufferWriter& w) { return w.writeUint32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"u32", [](BufferWriter& w) { return w.writeUint32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"i32 min", [](BufferWriter& w) { return w.writeInt32(INT32_MIN); }, {0, 0, 0, 0x80}},
      {"u64 as signed bits",
       [](BufferWriter& w) { return w.writeUint64(-1); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"i64 min",
       [](BufferWriter& w) { return w.writeInt64(INT64_MIN); },
       {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"f32 1.0", [](BufferWriter& w) { return w.writeFloat32(1.0); }, {0x00, 0x00, 0x80, 0x3F}},
      {"f32 beyond range",
       [](BufferWriter& w) { return w.writeFloat32(1e300); },
       {0x00, 0x00, 0x80, 0x7F}},
      {"f32 just above max rounds down",
       [](BufferWriter& w) { return w.writeFloat32(0x1.fffffeff0p127); },
       {0xFF, 0xFF, 0x7F, 0x7F}},
      {"f32 -beyond range",
       [](BufferWriter& w) { return w.writeFloat32(-1e39); },
       {0x00, 0x00, 0x80, 0xFF}},
      {"f64 0.1",
       [](BufferWriter& w) { return w.writeFloat64(0.1); },
       {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}},
      {"string", [](BufferWriter& w) { return w.writeString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"empty bytes", [](BufferWriter& w) { return w.writeBytes({}); }, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // One byte more than the write needs, so success does not depend on an exact fit. The position
    // check shows the size used, and the spare byte is dropped before the contents are compared.
    Bytes buffer(c.expected.size() + 1, 0xEE);
    BufferWriter writer(buffer);
    ASSERT_FALSE(c.write(writer).has_value()) << c.name;
    EXPECT_EQ(writer.position(), static_cast<std::int64_t>(c.expected.size())) << c.name;
    buffer.pop_back();
    EXPECT_EQ(buffer, c.expected) << c.name;
  }
}

// The room is checked before the first byte is stored, so a field is written whole or not at all.
// The string and byte entries are empty and need 4 bytes, which makes their count the part that
// fails.
TEST(BufferWriter, ShortOutputWritesNothing) {
  struct Case {
    const char* name;
    int width;
    Write write;
  };
  const Case cases[] = {
      {"u8", 1, [](BufferWriter& w) { return w.writeUint8(1); }},
      {"u16", 2, [](BufferWriter& w) { return w.writeUint16(1); }},
      {"i16", 2, [](BufferWriter& w) { return w.writeInt16(1); }},
      {"u32", 4, [](BufferWriter& w) { return w.writeUint32(1); }},
      {"i32", 4, [](BufferWriter& w) { return w.writeInt32(1); }},
      {"u64", 8, [](BufferWriter& w) { return w.writeUint64(1); }},
      {"i64", 8, [](BufferWriter& w) { return w.writeInt64(1); }},
      {"f32", 4, [](BufferWriter& w) { return w.writeFloat32(1); }},
      {"f64", 8, [](BufferWriter& w) { return w.writeFloat64(1); }},
      {"string count", 4, [](BufferWriter& w) { return w.writeString(""); }},
      {"bytes count", 4, [](BufferWriter& w) { return w.writeBytes({}); }},
  };
  for (const auto& c : cases) {
    // Tries each size below the width; a 4-byte write into 3 bytes must report 4 needed and 3
    // available.
    for (int room = 0; room < c.width; ++room) {
      Bytes buffer(static_cast<std::size_t>(room), 0xEE);
      BufferWriter writer(buffer);
      const auto error = c.write(writer);
      ASSERT_TRUE(error.has_value()) << c.name;
      EXPECT_EQ(error->message(), "Need " + std::to_string(c.width) + " bytes but only " +
                                      std::to_string(room) + " available in output buffer")
          << c.name;
      EXPECT_EQ(writer.position(), 0) << c.name;
      // The filler must be intact, which would reveal a partly written number.
      EXPECT_EQ(buffer, Bytes(static_cast<std::size_t>(room), 0xEE)) << c.name;
    }
  }
}

// The 6 bytes take the 4-byte count and leave 2 for a body of 3. The count stays in the buffer
// after the error, so a caller must not use the contents of a failed write.
TEST(BufferWriter, StringBodyTooLongFailsAfterTheCount) {
  Bytes buffer(6, 0xEE);
  BufferWriter writer(buffer);
  const auto error = writer.writeString("abc");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "Need 3 bytes but only 2 available in output buffer");
  EXPECT_EQ(buffer, (Bytes{3, 0, 0, 0, 0xEE, 0xEE}));
}

TEST(BufferWriter, IllFormedTextIsWrittenWithReplacementCharacters) {
  // The three UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off sequence that began validly, such as E2 82, becomes one replacement. In ED A0 80 the
  // second byte cannot follow the first, so each of the three bytes gets its own. The literal for
  // the invalid lead byte is split in two because the letter a would otherwise be read as part of
  // the hex escape.
  const struct {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"valid text unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"truncated sequence at the end", "a\xE2\x82", "a" + r},
      {"truncated sequence before ASCII", "\xF0\x9F\x98z", r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead byte",
       "\xFF"
       "a",
       r + "a"},
      {"replacement character itself", r, r},
      {"stray byte after a long ASCII run", "abcdefghijk\x80lmnopqrstuvwxyz",
       "abcdefghijk" + r + "lmnopqrstuvwxyz"},
      {"characters between long ASCII runs", "abcdefghij\xC3\xA9klmnopqrs\xE2\x82\xAC",
       "abcdefghij\xC3\xA9klmnopqrs\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodedStringSize(c.text), static_cast<std::int64_t>(c.written.size())) << c.name;
    // Exactly the count plus the announced size, so a repaired text longer than encodedStringSize
    // says would fail to fit.
    Bytes buffer(4 + c.written.size());
    BufferWriter writer(buffer);
    ASSERT_FALSE(writer.writeString(c.text).has_value()) << c.name;
    EXPECT_EQ(writer.position(), static_cast<std::int64_t>(buffer.size())) << c.name;
    // readString refuses ill-formed text, so reading the field back also proves that the repair is
    // complete.
    BufferReader reader(buffer);
    const auto read = reader.readString();
    ASSERT_TRUE(read.value) << c.name;
    EXPECT_EQ(*read.value, c.written) << c.name;
  }
}

// The double 0.1 is rounded to the nearest float on writing, and reading widens that float without
// restoring the lost digits.
TEST(BufferWriter, Float32RoundTripShowsTheBinary32Value) {
  Bytes buffer(4);
  BufferWriter writer(buffer);
  ASSERT_FALSE(writer.writeFloat32(0.1).has_value());
  BufferReader reader(buffer);
  EXPECT_EQ(*reader.readFloat32().value, 0.10000000149011612);
}

TEST(BufferWriter, NotANumberStaysNotANumber) {
  // Holds the 4-byte and the 8-byte value one after the other, so they must be read back in the
  // same order.
  Bytes buffer(12);
  BufferWriter writer(buffer);
  ASSERT_FALSE(writer.writeFloat32(std::numeric_limits<double>::quiet_NaN()).has_value());
  ASSERT_FALSE(writer.writeFloat64(std::numeric_limits<double>::quiet_NaN()).has_value());
  BufferReader reader(buffer);
  // NaN compares unequal even to itself, so isnan is used instead of an equality check.
  EXPECT_TRUE(std::isnan(*reader.readFloat32().value));
  EXPECT_TRUE(std::isnan(*reader.readFloat64().value));
}

}  // namespace
}  // namespace zaddle
