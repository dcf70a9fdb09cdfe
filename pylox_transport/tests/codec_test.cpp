/*
 * Pins the byte layout of packed datagrams and the behaviour of the byte writer and reader. The
 * datagram tests compare packed packets with exact bytes, unpack them again, and cover size
 * limits, odd header values and text forms. The BinWriter and BinCursor tests cover byte order,
 * cut-off values, storage reuse and reads past the end. The tests share no state, so each can run
 * alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/message/shared_bytes.h"
#include "pylox_transport/src/bincursor.h"
#include "pylox_transport/src/binwriter.h"
#include "pylox_transport/src/frame.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/tests/support/link_test_support.h"

namespace pylox {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test_support::messageOf;

TEST(Datagram, LayoutByteForByte) {
  const QXPacket packet{0xFFFFFFFF, 0x01020304, kLinkProto,
                        0xABCD,     true,       common::SharedBytes(Bytes{9, 8})};
  const auto datagram = packDatagram(packet);
  ASSERT_TRUE(datagram.ok());
  // Three frame bytes come first, then source, destination, protocol, reserved field, encrypted
  // flag and payload. Numbers are little-endian: 0x01020304 becomes 4, 3, 2, 1 and 0xABCD becomes
  // 0xCD, 0xAB.
  EXPECT_EQ(datagram.value(),
            (Bytes{201, 0, 255, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 5, 0xCD, 0xAB, 1, 9, 8}));

  const auto [back, error] = unpackDatagram(common::SharedBytes(datagram.value()));
  ASSERT_FALSE(error);
  // Widened to 64 bits, the highest address must read 4294967295; a signed 32-bit field would give
  // -1.
  EXPECT_EQ(static_cast<std::int64_t>(back->src), 4294967295);
  EXPECT_EQ(back->dst, 0x01020304U);
  EXPECT_EQ(back->proto, kLinkProto);
  EXPECT_EQ(back->reserved, 0xABCD);
  EXPECT_TRUE(back->encrypted);
  EXPECT_EQ(Bytes(back->payload.span().begin(), back->payload.span().end()), (Bytes{9, 8}));
}

TEST(Datagram, EmptyPayloadIsFifteenBytesAndPlainIsZero) {
  const auto datagram = packDatagram(QXPacket{1, 2, kLinkProto, 0, false, {}});
  ASSERT_TRUE(datagram.ok());
  // The 15 bytes are 3 of frame header and 12 of packet header; the last one is the cleared
  // encrypted flag.
  EXPECT_EQ(datagram.value(), (Bytes{201, 0, 255, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(Datagram, UnpackBySize) {
  struct Case {
    std::size_t size;
    const char* error;
  };
  // Below 3 bytes the frame header is incomplete, and from 3 to 14 the packet header is. 15 bytes
  // give an empty payload, and 40 leave 25 for it.
  for (const Case& c :
       {Case{0, "wrong frame size"}, Case{2, "wrong frame size"}, Case{3, "wrong packet size"},
        Case{14, "wrong packet size"}, Case{15, nullptr}, Case{40, nullptr}}) {
    SCOPED_TRACE(c.size);
    const auto result = unpackDatagram(common::SharedBytes(Bytes(c.size, 0)));
    if (c.error != nullptr) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(messageOf(result.error()), c.error);
      EXPECT_FALSE(result.error()->stackTraceString().empty());
    } else {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.value().payload.size(), c.size - kDatagramHeaderSize);
    }
  }
}

TEST(Datagram, ReceivedHeaderValuesAreNotJudgedAndPayloadIsAView) {
  // Frame header 7, 7, 7 and an encrypted byte of 2.
  const common::SharedBytes datagram(Bytes{7, 7, 7, 1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 2, 42, 43});
  const auto packet = unpackDatagram(datagram);
  ASSERT_TRUE(packet.ok());
  // The flag byte 2 reads as true, so the flag is not compared with 1.
  EXPECT_TRUE(packet.value().encrypted);
  EXPECT_EQ(packet.value().proto, 9);
  // The same address shows that the payload was not copied but points into the datagram's own
  // storage.
  EXPECT_EQ(packet.value().payload.data(), datagram.data() + kDatagramHeaderSize);
  EXPECT_EQ(packet.value().payload.size(), 2U);
}

TEST(Datagram, PackIntoShortBuffersFails) {
  // pack() writes the packet without the frame header: 12 header bytes and 2 of payload make 14,
  // so 13 is one short and 14 just fits.
  std::array<std::uint8_t, 13> target{};
  const QXPacket packet{1, 2, kLinkProto, 0, false, common::SharedBytes(Bytes{1, 2})};
  EXPECT_EQ(messageOf(packet.pack(target)), "can't pack qxpacket, input buffer is too short");
  std::array<std::uint8_t, 14> exact{};
  EXPECT_EQ(packet.pack(exact), nullptr);

  std::array<std::uint8_t, 2> small{};
  EXPECT_EQ(messageOf(FrameHeader{201, 0, 255}.pack(small)),
            "buffer is too small for frame header");
}

TEST(Datagram, TextForms) {
  const QXPacket packet{1, 0xFFFFFFFF, 5, 0, true, common::SharedBytes(Bytes{1, 200})};
  EXPECT_EQ(packet.toString(),
            "<QXPacket src=0x00000001 dst=0xffffffff proto=5 len=2 payload=[1, 200] "
            "encrypted=true>");
  const auto frame = Frame::unpack(common::SharedBytes(Bytes{201, 0, 255, 3}));
  ASSERT_TRUE(frame.ok());
  // The frame bytes are printed by meaning and not in wire order: 201 is the protocol, 0 the
  // source and 255 the destination.
  EXPECT_EQ(frame.value().toString(), "<Frame src=0 dst=255 proto=201 len=1 payload=[3]>");
  EXPECT_EQ(QXPacket{}.toString(),
            "<QXPacket src=0x00000000 dst=0x00000000 proto=0 len=0 payload=[] encrypted=false>");
}

TEST(BinWriter, BuildsLittleEndianAndKeepsASingleChunk) {
  EXPECT_TRUE(BinWriter().build().empty());

  Bytes chunk{1, 2, 3};
  const std::uint8_t* const storage = chunk.data();
  BinWriter single;
  single.bytes(std::move(chunk));
  const Bytes built = std::move(single).build();
  // An equal pointer proves that a lone chunk is moved through the writer without copying.
  EXPECT_EQ(built.data(), storage);

  BinWriter mixed;
  // Values too wide for their field keep their low bits: 0x1FF is written as 0xFF, and 0x12345 as
  // 0x2345, low byte first.
  mixed.u8(0x1FF);
  mixed.u16(0x12345);
  mixed.u32(0x1'89ABCDEF);
  mixed.bytes(Bytes{7});
  mixed.u8(9);
  // The fields take 1, 2, 4, 1 and 1 bytes.
  EXPECT_EQ(mixed.length(), 9U);
  EXPECT_EQ(std::move(mixed).build(), (Bytes{0xFF, 0x45, 0x23, 0xEF, 0xCD, 0xAB, 0x89, 7, 9}));
}

TEST(BinCursor, ShortReadKeepsPosition) {
  BinCursor cursor(common::SharedBytes(Bytes{0xAA, 1, 2, 3}));
  EXPECT_EQ(cursor.u8(), 0xAA);
  // Three bytes are left and four are needed. The failed read consumes nothing, so the next u16
  // starts at position 1 and reads 1, 2 as 0x0201.
  EXPECT_EQ(cursor.u32(), std::nullopt);
  EXPECT_EQ(cursor.position(), 1U);
  EXPECT_EQ(cursor.u16(), 0x0201);
  EXPECT_EQ(cursor.u16(), std::nullopt);
  EXPECT_EQ(cursor.peekRemaining().size(), 1U);
  // The last byte, too little for a u16, can still be read by itself.
  EXPECT_EQ(cursor.u8(), 3);
  EXPECT_EQ(cursor.u8(), std::nullopt);
  EXPECT_TRUE(cursor.peekRemaining().empty());

  BinCursor high(common::SharedBytes(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The highest value is a valid result, distinct from the empty one of a short read.
  EXPECT_EQ(high.u32(), 0xFFFFFFFFU);
}

}  // namespace
}  // namespace pylox
