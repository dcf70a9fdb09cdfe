/*
 * Pins down how frames are cut from received bytes: which inputs give a frame, how many bytes it
 * takes, and that the payload is a view rather than a copy. One table drives both the sharing and
 * the non-sharing cut, so they must agree on its inputs. The other tests cover the payload's
 * lifetime, a walk over several frames, the text form and the clamping of slices.
 */
#include "common/message/message_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace common {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MessageInfoParser, CutsOneFrameOrNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
    int id;
    std::int64_t size;
    std::int64_t consumed;
  };
  // Size bytes come lowest first: in {0xFF, 1, 1, 0, 0} they give 1 + 256 = 257, with no payload
  // present. 0xFFFFFFFB + 5 is 2^32, which would be 0 in 32 bits and slip under a bounds check.
  const Case cases[] = {
      {"empty payload frame", {0x37, 0, 0, 0, 0}, true, 55, 0, 5},
      {"four bytes are no header", {0x37, 0, 0, 0}, false, 0, 0, 0},
      {"nothing at all", {}, false, 0, 0, 0},
      {"announces one byte more than present", {9, 5, 0, 0, 0, 1, 2, 3, 4}, false, 0, 0, 0},
      {"announces exactly what is present", {9, 4, 0, 0, 0, 1, 2, 3, 4}, true, 9, 4, 9},
      {"leaves the bytes after the frame", {9, 3, 0, 0, 0, 1, 2, 3, 4}, true, 9, 3, 8},
      {"size that wraps a 32-bit sum", {1, 0xFB, 0xFF, 0xFF, 0xFF, 1, 2}, false, 0, 0, 0},
      {"largest size", {1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false, 0, 0, 0},
      {"id 255 and a little-endian size", {0xFF, 1, 1, 0, 0}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The temporary SharedBytes is gone after this statement; the payload stays readable through
    // its own share of the buffer.
    const auto [info, consumed] = MessageInfoParser::parse(SharedBytes(c.bytes));
    ASSERT_EQ(info.has_value(), c.found) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    if (info) {
      EXPECT_EQ(info->id(), c.id) << c.name;
      EXPECT_EQ(info->size(), c.size) << c.name;
      EXPECT_EQ(static_cast<std::int64_t>(info->payload().size()), c.size) << c.name;
    }
    const auto frame = MessageInfoParser::view(c.bytes);
    EXPECT_EQ(frame.consumed, c.consumed) << c.name;
    if (c.found) {
      EXPECT_EQ(frame.id, c.id) << c.name;
      // Equal pointers show that the payload was not copied.
      EXPECT_EQ(frame.payload.data(), c.bytes.data() + kMessageFrameHeaderSize) << c.name;
      EXPECT_EQ(static_cast<std::int64_t>(frame.payload.size()), c.size) << c.name;
    }
  }
}

TEST(MessageInfoParser, PayloadIsAViewThatOutlivesTheInput) {
  auto owner = std::make_shared<Bytes>(Bytes{0xF3, 2, 0, 0, 0, 0xAB, 0xCD, 0x25});
  const std::uint8_t* begin = owner->data();
  std::optional<MessageInfo> info;
  {
    const SharedBytes input(owner, std::span<const std::uint8_t>(*owner));
    info = MessageInfoParser::parse(input).info;
  }
  // The weak pointer watches without keeping the vector alive. After owner.reset() the payload's
  // share is the last one, so resetting info must free the vector.
  const std::weak_ptr<Bytes> watch = owner;
  owner.reset();
  ASSERT_TRUE(info.has_value());
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(info->payload().data(), begin + 5);
  EXPECT_EQ(Bytes(info->payload().begin(), info->payload().end()), (Bytes{0xAB, 0xCD}));
  info.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(MessageInfoParser, WalksFramesUntilAPartialOne) {
  // The frames start at 0, 6 and 11 and take 6, 5 and 7 bytes. At 18 the header announces 9
  // payload bytes with one present, so the walk stops there.
  const SharedBytes buffer(
      Bytes{1, 1, 0, 0, 0, 0xAA, 55, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0xBB, 0xCC, 7, 9, 0, 0, 0, 1});
  std::vector<int> ids;
  std::size_t offset = 0;
  while (buffer.size() - offset >= 5) {
    const auto [info, consumed] = MessageInfoParser::parse(buffer.slice(offset));
    if (!info) {
      break;
    }
    ids.push_back(info->id());
    offset += static_cast<std::size_t>(consumed);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 55, 2}));
  EXPECT_EQ(offset, 18U);
}

TEST(MessageInfo, TextForm) {
  const auto info = MessageInfoParser::parse(SharedBytes(Bytes{0xF4, 3, 0, 0, 0, 1, 2, 3})).info;
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->toString(), "<MessageInfoV2 id=244 payloadLength=3 size=3>");
}

TEST(SharedBytes, SlicesClampToTheView) {
  const SharedBytes bytes(Bytes{1, 2, 3, 4});
  EXPECT_EQ(bytes.slice(1, 2).size(), 2U);
  // One byte remains from offset 3, so the length 9 becomes 1; offset 9 becomes 4, the end.
  EXPECT_EQ(bytes.slice(3, 9).size(), 1U);
  EXPECT_TRUE(bytes.slice(9).empty());
  EXPECT_EQ(bytes.slice(2).data(), bytes.data() + 2);
}

}  // namespace
}  // namespace common
