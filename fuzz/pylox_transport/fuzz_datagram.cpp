// Received datagrams: unpack and open under a fixed key. Inputs that start with 0xFF are sealed
// first instead, and must come back unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/message/shared_bytes.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/src/qxpacket_encryptor.h"

namespace {

const pylox::QXPacketEncryptor& encryptor() {
  static const pylox::QXPacketEncryptor instance(
      pylox::AesGcmCipher::fromHexKey("000102030405060708090a0b0c0d0e0f").value());
  return instance;
}

void roundTrip(const std::uint8_t* data, std::size_t size) {
  const pylox::QXPacket plain{
      1, 2,    pylox::kLinkProto,
      0, true, common::SharedBytes(std::vector<std::uint8_t>(data, data + size))};
  const auto sealed = encryptor().encrypt(plain);
  const auto datagram = pylox::packDatagram(sealed.value());
  const auto packet = pylox::unpackDatagram(common::SharedBytes(datagram.value()));
  const auto opened = encryptor().decrypt(packet.value());
  if (!opened.ok() || opened.value().payload.size() != size ||
      !std::equal(data, data + size, opened.value().payload.data())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 0xFF) {
    roundTrip(data + 1, size - 1);
    return 0;
  }
  const common::SharedBytes datagram(std::vector<std::uint8_t>(data, data + size));
  const auto packet = pylox::unpackDatagram(datagram);
  if (!packet.ok()) {
    return 0;
  }
  if (packet.value().payload.size() + pylox::kDatagramHeaderSize != size) {
    std::abort();
  }
  const auto opened = encryptor().decrypt(packet.value());
  // Without the key nothing opens, except a packet that says it is plain.
  if (opened.ok() && packet.value().encrypted) {
    std::abort();
  }
  return 0;
}
