/*
 * Words the errors for a field that does not fit: one text for input being read, the same with a
 * suffix for output being written.
 */
#include "zaddle/buffer_error.h"

namespace zaddle {

BufferError BufferError::shortBuffer(std::int64_t needed, std::int64_t available) {
  return BufferError("Need " + std::to_string(needed) + " bytes but only " +
                     std::to_string(available) + " available");
}

BufferError BufferError::shortOutput(std::int64_t needed, std::int64_t available) {
  return BufferError("Need " + std::to_string(needed) + " bytes but only " +
                     std::to_string(available) + " available in output buffer");
}

}  // namespace zaddle
