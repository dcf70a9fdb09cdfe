/*
 * Formats a frame's id, payload length and size as one line, leaving out payload bytes.
 */
#include "common/message/message_info.h"

#include <utility>

namespace common {

std::string MessageInfo::toString() const {
  return "<MessageInfoV2 id=" + std::to_string(id_) +
         " payloadLength=" + std::to_string(payload_.size()) + " size=" + std::to_string(size_) +
         ">";
}

}  // namespace common
