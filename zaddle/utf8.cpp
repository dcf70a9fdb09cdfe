#include "zaddle/utf8.h"

#include <cstddef>
#include <cstring>

namespace zaddle {
namespace {

// The end of the run of ASCII bytes from `i`, eight at a time: names and most texts are all
// ASCII, which needs no look at sequences.
std::size_t asciiRunEnd(std::span<const std::uint8_t> bytes, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & kHighBits) != 0) {
      break;
    }
  }
  while (i < bytes.size() && bytes[i] < 0x80) {
    ++i;
  }
  return i;
}

// What starts at one offset of the bytes.
struct Sequence {
  // The bytes of a well-formed character, or of the longest start of one (at least 1) when not.
  std::size_t length = 1;
  bool wellFormed = true;
  // The bytes end inside a sequence that was well formed so far.
  bool truncated = false;
};

Sequence sequenceAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t lead = bytes[i];
  if (lead < 0x80) {
    return {};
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
    return {1, false, false};
  }
  std::size_t k = 1;
  for (; k < length && i + k < bytes.size(); ++k) {
    const std::uint8_t next = bytes[i + k];
    const bool inRange = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!inRange) {
      return {k, false, false};
    }
  }
  if (k < length) {
    return {k, false, true};
  }
  return {length, true, false};
}

}  // namespace

std::optional<std::string> utf8Error(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = asciiRunEnd(bytes, 0); i < bytes.size(); i = asciiRunEnd(bytes, i)) {
    const Sequence sequence = sequenceAt(bytes, i);
    if (sequence.truncated) {
      return "unexpected end of input at offset " + std::to_string(i);
    }
    if (!sequence.wellFormed) {
      return "invalid byte sequence at offset " + std::to_string(i);
    }
    i += sequence.length;
  }
  return std::nullopt;
}

std::size_t wellFormedUtf8Size(std::span<const std::uint8_t> bytes) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t asciiEnd = asciiRunEnd(bytes, i);
    size += asciiEnd - i;
    i = asciiEnd;
    if (i == bytes.size()) {
      break;
    }
    const Sequence sequence = sequenceAt(bytes, i);
    size += sequence.wellFormed ? sequence.length : kReplacementCharacter.size();
    i += sequence.length;
  }
  return size;
}

std::string wellFormedUtf8(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence sequence = sequenceAt(bytes, i);
    if (sequence.wellFormed) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), sequence.length);
    } else {
      text.append(kReplacementCharacter);
    }
    i += sequence.length;
  }
  return text;
}

}  // namespace zaddle
