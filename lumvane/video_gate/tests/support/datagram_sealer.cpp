/*
 * Turns plaintext into sealed test datagrams. A sealer exists only once the cipher has accepted
 * the key, and both sealing methods end in one routine that lays out header, nonce, ciphertext and
 * tag in a single buffer. The nonce counter is the only state that changes between calls.
 */
#include "lumvane/video_gate/tests/support/datagram_sealer.h"

#include <cassert>
#include <utility>

namespace lumvane::video_gate::testing {
namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kSealOffset = kHeaderSize + pylox::kGcmNonceSize;

// Fills the whole span, low byte first. Once the value has run out the remaining bytes become
// zero, which lets the 8-byte counter fill the longer nonce field.
void putLittleEndian(std::uint64_t value, std::span<std::uint8_t> out) {
  for (std::uint8_t& byte : out) {
    byte = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

common::Result<DatagramSealer> DatagramSealer::fromKey(std::span<const std::uint8_t> key,
                                                       std::uint32_t node, std::uint8_t streamId) {
  auto cipher = pylox::AesGcmCipher::fromKey(key);
  if (!cipher.ok()) {
    return cipher.error();
  }
  return DatagramSealer(std::move(cipher).value(), node, streamId);
}

DatagramSealer::DatagramSealer(std::shared_ptr<const pylox::AesGcmCipher> cipher,
                               std::uint32_t node, std::uint8_t streamId)
    : cipher_(std::move(cipher)), node_(node), streamId_(streamId) {}

std::vector<std::uint8_t> DatagramSealer::seal(const SentFragment& fragment) {
  return sealPlaintext(fragment.plaintext());
}

std::vector<std::uint8_t> DatagramSealer::sealPlaintext(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> datagram(kSealOffset + plaintext.size() + pylox::kGcmTagSize);
  const auto bytes = std::span<std::uint8_t>(datagram);
  putLittleEndian(node_, bytes.first(4));
  bytes[4] = streamId_;
  // The counter rises before use, so the first nonce holds 1. GCM must not use a nonce twice under
  // one key.
  putLittleEndian(++nonceCounter_, bytes.subspan(kHeaderSize, pylox::kGcmNonceSize));
  [[maybe_unused]] const auto error =
      cipher_->sealInto(plaintext, bytes.subspan(kHeaderSize, pylox::kGcmNonceSize),
                        bytes.first(kHeaderSize), bytes.subspan(kSealOffset));
  assert(!error && "the sizes above match the cipher's");
  return datagram;
}

}  // namespace lumvane::video_gate::testing
