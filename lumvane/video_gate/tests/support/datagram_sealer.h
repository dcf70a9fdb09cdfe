#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/error_types.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "pylox_transport/src/aes_cipher.h"

namespace lumvane::video_gate::testing {

// Seals fragments into datagrams the way a camera sends them: u32 node address, u8 stream id,
// a 12-byte nonce, then AES-GCM of the plaintext with the 5-byte header as additional data.
// Every datagram takes the next nonce of a counter.
class DatagramSealer {
 public:
  [[nodiscard]] static common::Result<DatagramSealer> fromKey(std::span<const std::uint8_t> key,
                                                              std::uint32_t node,
                                                              std::uint8_t streamId);

  [[nodiscard]] std::vector<std::uint8_t> seal(const SentFragment& fragment);
  // Any plaintext, also one that is no fragment at all.
  [[nodiscard]] std::vector<std::uint8_t> sealPlaintext(std::span<const std::uint8_t> plaintext);

 private:
  DatagramSealer(std::shared_ptr<const pylox::AesGcmCipher> cipher, std::uint32_t node,
                 std::uint8_t streamId);

  std::shared_ptr<const pylox::AesGcmCipher> cipher_;
  std::uint32_t node_;
  std::uint8_t streamId_;
  std::uint64_t nonceCounter_ = 0;
};

}  // namespace lumvane::video_gate::testing
