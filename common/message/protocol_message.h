#pragma once

#include <cstdint>
#include <vector>

#include "common/errors/error_types.h"

namespace common {

// Anything the transport can send: it builds its complete frame as a new byte array.
class ProtocolMessage {
 public:
  virtual ~ProtocolMessage() = default;

  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> serialize() const = 0;

 protected:
  ProtocolMessage() = default;
  ProtocolMessage(const ProtocolMessage&) = default;
  ProtocolMessage& operator=(const ProtocolMessage&) = default;
};

}  // namespace common
