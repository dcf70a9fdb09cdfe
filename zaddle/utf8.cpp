#include "zaddle/utf8.h"

#include <cstddef>

namespace zaddle {
namespace {

std::string invalidAt(std::size_t offset) {
  return "invalid byte sequence at offset " + std::to_string(offset);
}

}  // namespace

std::optional<std::string> utf8Error(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The allowed range of the second byte narrows for the leads that could start an overlong
    // form, a surrogate or a code point above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) {
        low = 0xA0;
      } else if (lead == 0xED) {
        high = 0x9F;
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) {
        low = 0x90;
      } else if (lead == 0xF4) {
        high = 0x8F;
      }
    } else {
      return invalidAt(i);
    }
    if (size - i < length) {
      return "unexpected end of input at offset " + std::to_string(i);
    }
    if (bytes[i + 1] < low || bytes[i + 1] > high) {
      return invalidAt(i);
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) {
        return invalidAt(i);
      }
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace zaddle
