#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/async/completer.h"
#include "common/errors/error_types.h"
#include "common/message/message_info.h"
#include "common/message/protocol_message.h"
#include "common/message/shared_bytes.h"

namespace pylox {

// Length of a unit's own header before its message frame: u32 seq, u8 class.
inline constexpr std::int64_t kUnitHeaderSize = 5;

enum class MessageClass : std::uint8_t { data = 0, request = 1, response = 2 };

[[nodiscard]] std::optional<MessageClass> messageClassFromValue(std::uint8_t value) noexcept;

struct HeaderUnpack;

// The sequencing header in front of every message frame on the link.
struct Header {
  MessageClass messageClass = MessageClass::data;
  // Only the low 32 bits go on the wire.
  std::int64_t seq = 0;

  // [u32 seq][u8 class][the message's frame] in a new array.
  [[nodiscard]] common::Result<std::vector<std::uint8_t>> pack(
      const common::ProtocolMessage& message) const;
  // The same around an already serialised frame.
  [[nodiscard]] std::vector<std::uint8_t> packFrame(std::vector<std::uint8_t> frame) const;
  // The unit `offset` bytes into `bytes`; its message payload is a view into them.
  [[nodiscard]] static HeaderUnpack unpack(const common::SharedBytes& bytes,
                                           std::size_t offset = 0);
};

struct HeaderWithMessageInfo {
  Header header;
  common::MessageInfo info;
};

struct HeaderUnpack {
  std::optional<HeaderWithMessageInfo> unit;
  // Bytes the unit takes; 0 when there is no complete unit.
  std::int64_t consumed = 0;
};

// The application's answer to a received request: the message to send back, or an error that
// gives the request up.
using ResponseOutcome = common::Result<std::shared_ptr<const common::ProtocolMessage>>;

// A request of the peer, handed to the application to answer through `completer`. A completion
// after the request was already given up (expired or disposed) is ignored.
struct IncomingRequest {
  common::MessageInfo info;
  common::Completer<ResponseOutcome> completer;
};

// Counters of one link peer, all 0 at first.
struct PeerStats {
  std::int64_t dataSent = 0;
  std::int64_t dataReceived = 0;
  std::int64_t dataDuplicates = 0;
  std::int64_t dataOutOfOrder = 0;
  std::int64_t dataLost = 0;
  std::int64_t requestRetries = 0;
  std::int64_t requestsReceived = 0;
  std::int64_t responseRetries = 0;
  std::int64_t requestsSent = 0;
  std::int64_t requestsFailed = 0;
  std::int64_t resets = 0;

  [[nodiscard]] PeerStats copy() const { return *this; }

  friend bool operator==(const PeerStats&, const PeerStats&) = default;
};

}  // namespace pylox
