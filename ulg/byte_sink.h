#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors/error_types.h"

namespace ulg {

// Where a flight-log file is written: a file, a socket, memory. A failed write ends the file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual common::QxErrorPtr write(std::span<const std::uint8_t> bytes) = 0;
  // Told the file's whole length before its first byte, so that a sink can make room at once.
  virtual void expectSize(std::size_t /*bytes*/) {}
};

}  // namespace ulg
