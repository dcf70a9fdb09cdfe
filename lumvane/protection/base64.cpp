/*
 * Converts bytes to padded Base64 and back, three bytes to four characters, through a 24-bit
 * group. The decoder is strict, so a byte sequence has exactly one accepted text.
 */
#include "lumvane/protection/base64.h"

#include <array>
#include <cstdint>

namespace lumvane {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of kAlphabet, built at compile time; -1 marks a character outside it, '=' included.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

}  // namespace

std::string toBase64(std::span<const unsigned char> bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (left > 1) {
      group |= std::uint32_t{bytes[i + 1]} << 8;
    }
    if (left > 2) {
      group |= bytes[i + 2];
    }
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// Empty text gives an empty vector, not a failure.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts in the last group alone; an '=' elsewhere is looked up, found as -1 and
    // refused.
    const std::size_t padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::int8_t value = kValues[static_cast<unsigned char>(text[i + k])];
      if (value < 0) {
        return std::nullopt;
      }
      // The four characters land at shifts 18, 12, 6 and 0.
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
    }
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) {
      bytes.push_back(static_cast<unsigned char>(group >> 8));
    }
    if (padding < 1) {
      bytes.push_back(static_cast<unsigned char>(group));
    }
    // Bits the padding hides are zero in a text toBase64 made.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      // "TQ==" gives group 0x4D0000 and the byte 0x4D; "TR==" gives 0x4D1000, whose low 16 bits
      // are not zero, so it is refused.
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace lumvane
