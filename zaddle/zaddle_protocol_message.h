#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/message/protocol_message.h"
#include "zaddle/serializable.h"

namespace zaddle {

// Writes the frame of `payload` under `id` (the id byte, the u32 payload size and the payload)
// into `frame`, for a sender that keeps its own storage: `frame` holds exactly the header and
// serializedSize bytes. A payload that does not fill it exactly is a fault of its class and an
// error.
[[nodiscard]] common::QxErrorPtr writeFrame(std::int64_t id, const Serializable& payload,
                                            std::span<std::uint8_t> frame);

// A message wrapped for sending: its frame is the id byte, the u32 payload size and the payload.
class ZaddleProtocolMessage final : public common::ProtocolMessage {
 public:
  ZaddleProtocolMessage(std::int64_t id, std::shared_ptr<const Serializable> payload);

  template <typename M>
  [[nodiscard]] static ZaddleProtocolMessage of(std::int64_t id, M message) {
    return ZaddleProtocolMessage(id, std::make_shared<const M>(std::move(message)));
  }

  // A new frame on every call. A payload that does not write exactly its serializedSize is a
  // fault of its class: an error here, never a frame padded with zeros.
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> serialize() const override;

  [[nodiscard]] std::int64_t id() const noexcept { return id_; }
  [[nodiscard]] const Serializable& payload() const noexcept { return *payload_; }

 private:
  std::int64_t id_;
  std::shared_ptr<const Serializable> payload_;
};

}  // namespace zaddle
