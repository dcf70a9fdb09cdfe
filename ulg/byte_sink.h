#pragma once

#include <cstdint>
#include <span>

#include "common/errors/error_types.h"

namespace ulg {

// Where a flight-log file is written: a file, a socket, memory. A failed write ends the file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual common::QxErrorPtr write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace ulg
