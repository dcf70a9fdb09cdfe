/*
 * Checks the bytes of a frame, made both by ZaddleProtocolMessage::serialize and by writeFrame
 * into storage of the caller's. A frame is also parsed back with MessageInfoParser, and payloads
 * that break their declared size must give an error. Filler is the payload throughout, with its
 * declared and written sizes set apart so that a test can make them disagree.
 */
#include "zaddle/zaddle_protocol_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/message/message_info.h"
#include "zaddle/buffer_reader.h"

namespace zaddle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A payload of `declared` bytes that writes `written` bytes of 0xAB.
class Filler final : public Serializable {
 public:
  Filler(std::int64_t declared, std::int64_t written) : declared_(declared), written_(written) {}

  std::optional<BufferError> writeTo(BufferWriter& writer) const override {
    for (std::int64_t i = 0; i < written_; ++i) {
      if (auto error = writer.writeUint8(0xAB)) {
        return error;
      }
    }
    return std::nullopt;
  }
  std::int64_t serializedSize() const override { return declared_; }
  std::string toString() const override { return "Filler()"; }

 private:
  std::int64_t declared_;
  std::int64_t written_;
};

TEST(ZaddleProtocolMessage, Frames) {
  struct Case {
    std::int64_t id;
    std::int64_t size;
    Bytes expected;
  };
  // The size is little-endian, and only the low byte of the id is sent, so 256 goes out as 0x00.
  const Case cases[] = {
      {55, 0, {0x37, 0, 0, 0, 0}},
      {243, 0, {0xF3, 0, 0, 0, 0}},
      {256, 1, {0x00, 1, 0, 0, 0, 0xAB}},
      {13, 3, {0x0D, 3, 0, 0, 0, 0xAB, 0xAB, 0xAB}},
  };
  for (const auto& c : cases) {
    const ZaddleProtocolMessage message(c.id, std::make_shared<Filler>(c.size, c.size));
    const auto frame = message.serialize();
    ASSERT_TRUE(frame.ok()) << c.id;
    EXPECT_EQ(frame.value(), c.expected) << c.id;
    // The same frame in storage of the sender's own, which must be exactly its size.
    Bytes own(c.expected.size(), 0xEE);
    EXPECT_EQ(writeFrame(c.id, Filler(c.size, c.size), own), nullptr) << c.id;
    EXPECT_EQ(own, c.expected) << c.id;
    // One byte too few and one too many are both refused before the header is written, which the
    // untouched 0xEE fill shows.
    for (const std::size_t size : {c.expected.size() - 1, c.expected.size() + 1}) {
      Bytes wrong(size, 0xEE);
      EXPECT_NE(writeFrame(c.id, Filler(c.size, c.size), wrong), nullptr) << c.id;
      EXPECT_EQ(wrong, Bytes(size, 0xEE)) << c.id << ": nothing written";
    }
  }
}

TEST(ZaddleProtocolMessage, FrameParsesBack) {
  // 300 is 0x012C, so the size needs its second byte, and the whole frame is 5 + 300 = 305 bytes.
  const auto frame = ZaddleProtocolMessage::of(250, Filler(300, 300)).serialize();
  ASSERT_TRUE(frame.ok());
  const auto [info, consumed] =
      common::MessageInfoParser::parse(common::SharedBytes(frame.value()));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->id(), 250);
  EXPECT_EQ(info->size(), 300);
  EXPECT_EQ(consumed, 305);
  EXPECT_EQ(Bytes(info->payload().begin(), info->payload().end()), Bytes(300, 0xAB));
}

TEST(ZaddleProtocolMessageDeathTest, PayloadNotMatchingItsSizeIsAnError) {
  // This style runs the test binary afresh for the child process instead of going on from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::int64_t declared;
    std::int64_t written;
  };
  const Case cases[] = {
      {"writes more than it declares", 2, 3},
      {"writes less than it declares", 3, 2},
      {"declares a negative size", -1, 0},
  };
  for (const auto& c : cases) {
    const ZaddleProtocolMessage message(5, std::make_shared<Filler>(c.declared, c.written));
    // Stays empty in a debug build, where the statement dies on an assert in the child process.
    // With NDEBUG it runs in this process and fills the optional, and the returned error is
    // checked instead.
    std::optional<common::Result<Bytes>> frame;
    EXPECT_DEBUG_DEATH(frame.emplace(message.serialize()), "serializedSize") << c.name;
    if (frame) {
      EXPECT_FALSE(frame->ok()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zaddle
