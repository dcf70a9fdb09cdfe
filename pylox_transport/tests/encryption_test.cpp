/*
 * Exercises packet encryption from the bottom up: the AES-GCM cipher alone, then the encryptor
 * that applies it to packets and datagrams, then the random nonces. A sealed payload is a 12-byte
 * nonce, the ciphertext and a 16-byte tag, so sealing adds 28 bytes. The packet tests share a
 * fixture whose helpers seal a packet and pack it, then unpack a datagram and open it. Failures
 * are matched by their exact message texts, so rewording an error breaks these tests. One test
 * swaps OpenSSL's process-wide random source and has to restore it before later tests draw nonces.
 */
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/key/generator.h"
#include "common/message/shared_bytes.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/tests/support/link_test_support.h"

namespace pylox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte, so "feed" gives 0xFE, 0xED. The text must have an even number of
// digits: a lone last digit would become a byte of its own. A pair that does not start with a hex
// digit makes std::stoul throw.
Bytes fromHex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

using test_support::messageOf;

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result. A bad key
// therefore yields null, and the tests that call this directly stop on it with
// ASSERT_TRUE(cipher).
std::shared_ptr<const AesGcmCipher> cipherOf(const std::string& hexKey) {
  auto cipher = AesGcmCipher::fromHexKey(hexKey);
  EXPECT_TRUE(cipher.ok());
  return cipher.ok() ? cipher.value() : nullptr;
}

// 32 hex digits, a 16-byte key. Written twice in a row it is 64 digits, which the tests use as a
// 32-byte key.
const std::string kKey128 = "feffe9928665731c6d6a8f9467308308";

TEST(AesGcmCipher, KeyLengths) {
  // The lengths sit on and just beside the valid ones, so a range check such as "16 to 32" would
  // fail here at 17 and 31.
  for (const std::size_t size : std::vector<std::size_t>{0, 15, 16, 17, 24, 31, 32, 33}) {
    SCOPED_TRACE(size);
    const auto cipher = AesGcmCipher::fromKey(Bytes(size, 7));
    if (size == 16 || size == 24 || size == 32) {
      ASSERT_TRUE(cipher.ok());
      EXPECT_EQ(cipher.value()->keySize(), size);
    } else {
      ASSERT_FALSE(cipher.ok());
      EXPECT_EQ(messageOf(cipher.error()), "Invalid AES key length");
    }
  }
}

TEST(AesGcmCipher, HexKeysAreDecodedStrictlyWithoutEchoingThem) {
  const auto generated = common::generateKey();
  ASSERT_TRUE(generated.ok());
  const auto fromGenerated = AesGcmCipher::fromHexKey(generated.value());
  ASSERT_TRUE(fromGenerated.ok());
  EXPECT_EQ(fromGenerated.value()->keySize(), 16U);
  // Upper and lower case digits may be mixed within one key.
  EXPECT_TRUE(AesGcmCipher::fromHexKey("FEFFE9928665731c6d6a8f9467308308").ok());

  // Empty text has no bad digit, so it decodes to zero bytes and is refused for its length
  // instead.
  EXPECT_EQ(messageOf(AesGcmCipher::fromHexKey("").error()), "Invalid AES key length");
  // 31 digits, one short of a 16-byte key, so that each text below can spoil it in its own way: a
  // 33rd digit, a letter outside the hex range, a space, a newline, a prefix or a colon. Each text
  // still contains "c0ffee", which is what the check for an echoed key looks for in the message.
  const std::string secret = "c0ffee11c0ffee11c0ffee11c0ffee1";
  for (const std::string& text :
       {secret + "1" + "9", secret + "g", secret + " 1", " " + secret + "1", secret + "1\n",
        "0x" + secret.substr(2) + "11", secret + "1:"}) {
    SCOPED_TRACE(text);
    const auto cipher = AesGcmCipher::fromHexKey(text);
    ASSERT_FALSE(cipher.ok());
    const std::string message = messageOf(cipher.error());
    EXPECT_EQ(message.find("c0ffee"), std::string::npos) << message;
    EXPECT_NE(message.find("hexadecimal"), std::string::npos) << message;
  }
}

// Published AES-GCM vectors with additional data: they pin tag placement, AAD and nonce use.
TEST(AesGcmCipher, KnownAnswers) {
  const Bytes plaintext = fromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
      "b525b16aedf5aa0de657ba637b39");
  const Bytes aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const Bytes nonce = fromHex("cafebabefacedbaddecaf888");
  // The expected sealed text is the ciphertext followed by the tag: 60 bytes of plaintext give 60
  // + 16 = 76 bytes.
  struct Case {
    std::string key;
    std::string sealed;
  };
  for (const Case& c :
       {Case{kKey128,
             "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f"
             "6a5aac84aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
        Case{kKey128 + kKey128,
             "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b0"
             "8b1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"}}) {
    const auto cipher = cipherOf(c.key);
    ASSERT_TRUE(cipher);
    const auto sealed = cipher->seal(plaintext, nonce, aad);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value(), fromHex(c.sealed));
    const auto opened = cipher->open(sealed.value(), nonce, aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), plaintext);
    // The same context serves the next packet with a fresh nonce.
    EXPECT_TRUE(cipher->open(sealed.value(), nonce, aad).ok());
  }
}

TEST(AesGcmCipher, CheckOrderOfErrors) {
  const auto cipher = cipherOf(kKey128);
  ASSERT_TRUE(cipher);
  const Bytes nonce(12, 1);
  EXPECT_EQ(messageOf(cipher->seal(Bytes{1}, Bytes(11, 1), {}).error()), "Wrong nonce size");
  // Both inputs are wrong here: 3 bytes cannot hold a tag and 13 is no nonce size. The nonce error
  // wins, so its check has to come first.
  EXPECT_EQ(messageOf(cipher->open(Bytes(3), Bytes(13, 1), {}).error()), "Wrong nonce size");
  // 15 bytes are one short of a tag. With 16 there is a tag over an empty ciphertext, so the
  // length passes and authentication decides.
  EXPECT_EQ(messageOf(cipher->open(Bytes(15), nonce, {}).error()), "Ciphertext too short");
  EXPECT_EQ(messageOf(cipher->open(Bytes(16), nonce, {}).error()), "GCM authentication failed");
}

// A receiver reuses one buffer: a good packet lands in it, a forged one leaves nothing there.
TEST(AesGcmCipher, OpenIntoCallersBuffer) {
  const auto cipher = cipherOf(kKey128);
  ASSERT_TRUE(cipher);
  const Bytes nonce(12, 3);
  const Bytes aad{1, 2, 3, 4, 5};
  const Bytes plaintext(40, 0x5A);
  const auto sealed = cipher->seal(plaintext, nonce, aad);
  ASSERT_TRUE(sealed.ok());

  // The 0xEE filler makes a write past the 40 bytes of plaintext visible at index 40.
  Bytes scratch(64, 0xEE);
  const auto out = std::span<std::uint8_t>(scratch).first(plaintext.size());
  // openInto() returns an error pointer, null on success. The output span must be exactly the
  // sealed size less the tag, here 56 - 16 = 40 bytes.
  ASSERT_EQ(cipher->openInto(sealed.value(), nonce, aad, out), nullptr);
  EXPECT_EQ(Bytes(out.begin(), out.end()), plaintext);
  EXPECT_EQ(scratch[plaintext.size()], 0xEE) << "nothing written past the plaintext";

  EXPECT_EQ(messageOf(cipher->openInto(sealed.value(), nonce, aad,
                                       std::span<std::uint8_t>(scratch).first(41))),
            "AES-GCM buffer sizes do not match");
  // The length check comes before the comparison of buffer sizes, since 15 - 16 has no valid
  // plaintext size to compare with.
  EXPECT_EQ(messageOf(cipher->openInto(Bytes(15), nonce, aad, {})), "Ciphertext too short");

  Bytes forged = sealed.value();
  // Flips one bit of the last tag byte and leaves the ciphertext intact.
  forged.back() ^= 1;
  EXPECT_EQ(messageOf(cipher->openInto(forged, nonce, aad, out)), "GCM authentication failed");
  // The span still held 0x5A from the good open above, so zeros here prove that it was cleared and
  // not merely left alone.
  EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(plaintext.size(), 0)) << "wiped on failure";
}

class PacketEncryption : public testing::Test {
 protected:
  // The encrypted flag is set, which means two things by direction: encrypt() takes it as a
  // request to seal the payload, and decrypt() as a sign that the payload is sealed already.
  static QXPacket packetWith(Bytes payload) {
    return QXPacket{0x0A0B0C0D, 0xFFFFFFFE, kLinkProto,
                    0x0102,     true,       common::SharedBytes(std::move(payload))};
  }

  static Bytes sealedDatagram(const QXPacketEncryptor& encryptor, Bytes payload) {
    const auto sealed = encryptor.encrypt(packetWith(std::move(payload)));
    EXPECT_TRUE(sealed.ok());
    const auto datagram = packDatagram(sealed.value());
    EXPECT_TRUE(datagram.ok());
    return datagram.value();
  }

  // An unpacking error is returned as it is. A test that expects "GCM authentication failed"
  // therefore also proves that the datagram got through unpacking first.
  static common::Result<QXPacket> openDatagram(const QXPacketEncryptor& encryptor, Bytes datagram) {
    auto [packet, error] = unpackDatagram(common::SharedBytes(std::move(datagram)));
    if (error) {
      return error;
    }
    return encryptor.decrypt(*packet);
  }

  // gtest builds a new fixture for each test, so each one starts with its own encryptor under the
  // 16-byte key.
  QXPacketEncryptor encryptor_{cipherOf(kKey128)};
};

TEST_F(PacketEncryption, RoundTripAtSizes) {
  for (const std::size_t size : std::vector<std::size_t>{0, 1, 200, 1200}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
      // The pattern changes from byte to byte and wraps at 256: index 37 gives 259, stored as 3.
      // Bytes that were moved or dropped would show.
      payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Bytes datagram = sealedDatagram(encryptor_, payload);
    // An empty payload still grows by the 28 bytes of nonce and tag, and 1200 bytes become 1228
    // after the header.
    EXPECT_EQ(datagram.size(), kDatagramHeaderSize + 28 + size);
    EXPECT_EQ(datagram[14], 1);
    const auto opened = openDatagram(encryptor_, datagram);
    ASSERT_TRUE(opened.ok());
    // Opening clears the flag, so the result reads as a plain packet and would not be opened
    // twice.
    EXPECT_FALSE(opened.value().encrypted);
    EXPECT_EQ(opened.value().src, 0x0A0B0C0DU);
    EXPECT_EQ(opened.value().dst, 0xFFFFFFFEU);
    EXPECT_EQ(opened.value().reserved, 0x0102);
    EXPECT_EQ(Bytes(opened.value().payload.span().begin(), opened.value().payload.span().end()),
              payload);
  }
}

// Sealing straight into the datagram gives what sealing the packet and then packing it gives:
// the same headers, and a payload that opens to the plaintext.
TEST_F(PacketEncryption, SealDatagramMatchesEncryptThenPack) {
  // Reused from size to size, as a sender does.
  Bytes direct;
  // The largest size comes first, so the reused buffer has to shrink from 1200 to 0 and bytes left
  // over from the earlier datagram would show in its size.
  for (const std::size_t size : std::vector<std::size_t>{1200, 0, 1}) {
    SCOPED_TRACE(size);
    const Bytes payload(size, 0x3C);
    const Bytes reference = sealedDatagram(encryptor_, payload);
    ASSERT_EQ(encryptor_.sealDatagram(packetWith(payload), direct), nullptr);
    ASSERT_EQ(direct.size(), reference.size());
    // Just the headers can be compared byte for byte. Each seal takes a fresh nonce, so the sealed
    // parts differ even for equal plaintext, and they are compared by opening them.
    EXPECT_EQ(Bytes(direct.begin(), direct.begin() + kDatagramHeaderSize),
              Bytes(reference.begin(), reference.begin() + kDatagramHeaderSize));
    const auto opened = openDatagram(encryptor_, direct);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Bytes(opened.value().payload.span().begin(), opened.value().payload.span().end()),
              payload);
  }
  // A packet without the flag is packed unsealed, again replacing what the buffer held.
  QXPacket plain = packetWith(Bytes{1, 2});
  plain.encrypted = false;
  ASSERT_EQ(encryptor_.sealDatagram(plain, direct), nullptr);
  EXPECT_EQ(direct, packDatagram(plain).value());
}

TEST_F(PacketEncryption, AadIsExactlyTheElevenHeaderBytes) {
  const Bytes datagram = sealedDatagram(encryptor_, Bytes{5, 6, 7});
  const auto cipher = cipherOf(kKey128);
  const auto sealed = std::span(datagram).subspan(kDatagramHeaderSize);
  // Opens the datagram by hand with the bare cipher: the nonce is the first 12 bytes after the
  // header, and the additional data is bytes 3 to 13 of the datagram. Sender and receiver must
  // agree on this range, or no packet opens.
  const auto opened =
      cipher->open(sealed.subspan(12), sealed.first(12), std::span(datagram).subspan(3, 11));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), (Bytes{5, 6, 7}));
}

TEST_F(PacketEncryption, TamperingWithCoveredBytesFailsToOpen) {
  const Bytes original = sealedDatagram(encryptor_, Bytes{1, 2, 3, 4});
  for (std::size_t index = 0; index < original.size(); ++index) {
    SCOPED_TRACE(index);
    Bytes datagram = original;
    // Bit 1 keeps the encrypted byte non-zero, so the packet still reads as sealed.
    datagram[index] ^= 0x02;
    const auto opened = openDatagram(encryptor_, datagram);
    // Bytes 0 to 2 and the encrypted byte at 14 lie outside the additional data, so a change there
    // leaves the tag valid. From byte 15 on, a change hits the nonce, the ciphertext or the tag.
    const bool covered = index >= 3 && index != 14;
    if (covered) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(messageOf(opened.error()), "GCM authentication failed");
    } else {
      EXPECT_TRUE(opened.ok());
    }
  }
}

TEST_F(PacketEncryption, OtherKeyFailsAndSealsAreFresh) {
  const Bytes first = sealedDatagram(encryptor_, Bytes{1, 2, 3});
  const Bytes second = sealedDatagram(encryptor_, Bytes{1, 2, 3});
  // Bytes 15 to 26 of a datagram are the nonce. Equal plaintexts under one key must not share it.
  EXPECT_NE(Bytes(first.begin() + 15, first.begin() + 27),
            Bytes(second.begin() + 15, second.begin() + 27));
  EXPECT_NE(first, second);

  const QXPacketEncryptor other(cipherOf(kKey128 + kKey128));
  EXPECT_EQ(messageOf(openDatagram(other, first).error()), "GCM authentication failed");
}

TEST_F(PacketEncryption, SealedPayloadSizes) {
  struct Case {
    std::size_t size;
    const char* error;
  };
  // Below 12 bytes the nonce itself is incomplete. From 12 to 27 the nonce is there, but what
  // follows is shorter than a tag: 27 - 12 = 15. At 28 an empty ciphertext and a full tag remain,
  // so authentication is reached. Both ways of decrypting must report the same error.
  for (const Case& c : {Case{0, "wrong packet size"}, Case{11, "wrong packet size"},
                        Case{12, "Ciphertext too short"}, Case{27, "Ciphertext too short"},
                        Case{28, "GCM authentication failed"}}) {
    SCOPED_TRACE(c.size);
    BufferPool pool;
    EXPECT_EQ(messageOf(encryptor_.decrypt(packetWith(Bytes(c.size))).error()), c.error);
    EXPECT_EQ(messageOf(encryptor_.decryptInto(packetWith(Bytes(c.size)), pool).error()), c.error);
  }
}

// A pooled buffer is written again only once no view of what was opened into it is left, failed
// opens included.
TEST_F(PacketEncryption, DecryptIntoReusesOnlyBuffersNoViewHolds) {
  BufferPool pool;
  const auto openInto = [&](const Bytes& payload) {
    const auto packet = unpackDatagram(common::SharedBytes(sealedDatagram(encryptor_, payload)));
    return encryptor_.decryptInto(packet.value(), pool);
  };
  const auto bytesOf = [](const common::SharedBytes& view) {
    return Bytes(view.span().begin(), view.span().end());
  };
  // The view outlives the packet it came in and is what keeps its buffer out of use.
  common::SharedBytes held = openInto(Bytes{1, 2, 3}).value().payload;
  const common::SharedBytes second = openInto(Bytes{4, 5}).value().payload;
  EXPECT_NE(second.data(), held.data());
  Bytes tampered = sealedDatagram(encryptor_, Bytes{6, 6, 6});
  tampered.back() ^= 1;
  EXPECT_FALSE(
      encryptor_.decryptInto(unpackDatagram(common::SharedBytes(tampered)).value(), pool).ok());
  EXPECT_EQ(bytesOf(held), (Bytes{1, 2, 3}));
  EXPECT_EQ(bytesOf(second), (Bytes{4, 5}));

  // Taken before the view is dropped and used only for comparing addresses, never read through.
  const std::uint8_t* released = held.data();
  held = common::SharedBytes();
  const auto reused = openInto(Bytes{7, 8, 9, 10}).value().payload;
  EXPECT_EQ(reused.data(), released);
  EXPECT_EQ(bytesOf(reused), (Bytes{7, 8, 9, 10}));
}

// The packets of a burst are all opened before their units are delivered: each keeps its own
// bytes however wide the burst, and once their views are gone the next burst reuses the buffers.
TEST_F(PacketEncryption, BurstOpenedBeforeDeliveryKeepsEveryPlaintext) {
  BufferPool pool;
  std::vector<QXPacket> sealed;
  // The payload byte wraps at 256, so packet 257 carries 1. The contents are checked after all 300
  // opens, when a buffer handed out twice would already hold the later packet's bytes.
  for (std::size_t i = 0; i < 300; ++i) {
    sealed.push_back(unpackDatagram(common::SharedBytes(sealedDatagram(
                                        encryptor_, Bytes(4, static_cast<std::uint8_t>(i)))))
                         .value());
  }
  const auto openAll = [&] {
    std::vector<common::SharedBytes> views;
    for (const QXPacket& packet : sealed) {
      views.push_back(encryptor_.decryptInto(packet, pool).value().payload);
    }
    return views;
  };
  std::vector<common::SharedBytes> views = openAll();
  std::vector<const std::uint8_t*> first;
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(Bytes(views[i].span().begin(), views[i].span().end()),
              Bytes(4, static_cast<std::uint8_t>(i)));
    first.push_back(views[i].data());
  }
  // All views must be gone before the second pass, or their buffers would still count as taken.
  views.clear();
  std::vector<const std::uint8_t*> second;
  // The returned vector lives until the loop ends, so the 300 views of the second pass are held
  // together, as in the first.
  for (const common::SharedBytes& view : openAll()) {
    second.push_back(view.data());
  }
  // Sorted because the pool may hand the buffers out in another order; the set of addresses is
  // what has to match.
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, first);
}

TEST_F(PacketEncryption, PlainPacketsPassUnchanged) {
  QXPacket plain = packetWith(Bytes{1, 2});
  plain.encrypted = false;
  for (const auto& result : {encryptor_.encrypt(plain), encryptor_.decrypt(plain)}) {
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().encrypted);
    // The same address means that a plain packet shares its payload rather than copying it.
    EXPECT_EQ(result.value().payload.data(), plain.payload.data());
  }
}

// A failing random source must fail the seal: a zero or repeated nonce would void GCM. Nonces
// come from a block drawn ahead, so the failure shows once the block is used up, at the latest
// after one block's worth of seals; the next seal after the source recovers works again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(PacketEncryption, FailingRandomSourceFailsTheSeal) {
  // Static because OpenSSL keeps the pointer it is given. A return of 0 from bytes reports
  // failure.
  static RAND_METHOD failing{};
  failing.bytes = [](unsigned char*, int) { return 0; };
  failing.status = [] { return 0; };
  const RAND_METHOD* original = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  std::size_t sealsServed = 0;
  common::Result<QXPacket> sealed = encryptor_.encrypt(packetWith(Bytes{1}));
  // Counts the seals that succeeded: with three nonces left, three seals pass, the fourth fails
  // and the count is 3. The upper bound ends the loop if the source failure never shows.
  for (; sealed.ok() && sealsServed <= kNoncesPerBlock; ++sealsServed) {
    sealed = encryptor_.encrypt(packetWith(Bytes{1}));
  }
  const auto again = encryptor_.encrypt(packetWith(Bytes{1}));
  // Restored before the fatal assertion below, which would leave the test at once and keep the
  // failing source for the tests that follow.
  RAND_set_rand_method(original);

  ASSERT_FALSE(sealed.ok());
  EXPECT_LT(sealsServed, kNoncesPerBlock);
  EXPECT_EQ(messageOf(sealed.error()), "Secure random source failed");
  EXPECT_EQ(messageOf(again.error()), "Secure random source failed") << "no stale block served";
  EXPECT_TRUE(encryptor_.encrypt(packetWith(Bytes{1})).ok());
}
#pragma GCC diagnostic pop

TEST(RandomNonce, AMillionDrawsNeverRepeat) {
  constexpr std::size_t kDraws = 1'000'000;
  std::vector<std::array<std::uint8_t, kGcmNonceSize>> nonces(kDraws);
  for (auto& nonce : nonces) {
    ASSERT_EQ(nextRandomNonce(nonce), nullptr);
  }
  // Sorting puts equal nonces side by side, so one pass over neighbours finds a repeat without
  // comparing all pairs.
  std::sort(nonces.begin(), nonces.end());
  EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());
}

}  // namespace
}  // namespace pylox
