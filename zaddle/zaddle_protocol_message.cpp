/*
 * Builds the frame that goes on the wire. serialize allocates a vector of the right size and
 * leaves the checks and the writing to writeFrame, which senders with their own storage can call
 * directly. A null pointer from writeFrame means success. A payload that breaks its declared size
 * stops a debug build at an assert and gives an InternalError otherwise.
 */
#include "zaddle/zaddle_protocol_message.h"

#include <cassert>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "common/message/message_info.h"

namespace zaddle {

ZaddleProtocolMessage::ZaddleProtocolMessage(std::int64_t id,
                                             std::shared_ptr<const Serializable> payload)
    : id_(id), payload_(std::move(payload)) {
  // serialize and payload() dereference the pointer without a test, so it must not be null.
  assert(payload_ && "a message needs a payload");
}

common::QxErrorPtr writeFrame(std::int64_t id, const Serializable& payload,
                              std::span<std::uint8_t> frame) {
  const std::int64_t size = payload.serializedSize();
  assert(size >= 0 && "a payload must write exactly its serializedSize");
  // The size field is a u32, so the largest payload is 4294967295 bytes.
  if (size < 0 || size > std::numeric_limits<std::uint32_t>::max()) {
    return common::InternalError::create("Message " + std::to_string(id & 0xFF) +
                                         " has no frame size for " + std::to_string(size) +
                                         " payload bytes");
  }
  if (frame.size() != static_cast<std::size_t>(size + common::kMessageFrameHeaderSize)) {
    return common::InternalError::create("Message " + std::to_string(id & 0xFF) + " of " +
                                         std::to_string(size) + " payload bytes has no frame of " +
                                         std::to_string(frame.size()) + " bytes");
  }
  // One id byte and four size bytes. The payload gets a writer of its own below, so its position
  // starts at 0 and can be compared with size directly.
  BufferWriter header(frame.first(5));
  [[maybe_unused]] const auto idError = header.writeUint8(id);
  [[maybe_unused]] const auto sizeError = header.writeUint32(size);
  assert(!idError && !sizeError);
  BufferWriter writer(frame.subspan(5));
  const auto error = payload.writeTo(writer);
  // A payload that stops early reports no error itself; only the position shows it, as in "wrote 2
  // of 3 bytes".
  if (error || writer.position() != size) {
    assert(false && "a payload must write exactly its serializedSize");
    const std::string reason = error ? error->toString()
                                     : "wrote " + std::to_string(writer.position()) + " of " +
                                           std::to_string(size) + " bytes";
    return common::InternalError::create("Message " + std::to_string(id & 0xFF) +
                                         " did not fill its frame: " + reason);
  }
  return nullptr;
}

common::Result<std::vector<std::uint8_t>> ZaddleProtocolMessage::serialize() const {
  // A size out of range, such as -1, gives an empty vector here and so no huge allocation.
  const std::int64_t size = payload_->serializedSize();
  // A size without a frame is writeFrame's error, given before anything is written.
  std::vector<std::uint8_t> frame(
      size >= 0 && size <= std::numeric_limits<std::uint32_t>::max()
          ? static_cast<std::size_t>(size + common::kMessageFrameHeaderSize)
          : 0);
  if (auto error = writeFrame(id_, *payload_, frame)) {
    return error;
  }
  return frame;
}

}  // namespace zaddle
