/*
 * Converts UTF-16 to UTF-8 in one pass, joining a surrogate pair into one code point before
 * encoding it and giving up at the first unpaired half.
 */
#include "host/windows/utf16.h"

#include <cstdint>

namespace host {

namespace {

constexpr char32_t kHighFirst = 0xD800;
constexpr char32_t kLowFirst = 0xDC00;
constexpr char32_t kLowLast = 0xDFFF;

// Expects a code point up to 0x10FFFF that is no surrogate; the caller has sorted those out.
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code) {
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit < kHighFirst || unit > kLowLast) {
      appendUtf8(out, unit);
      continue;
    }
    // The second test also keeps the read of text[i + 1] in range.
    if (unit >= kLowFirst || i + 1 == text.size()) {
      return {};
    }
    const char32_t low = text[i + 1];
    if (low < kLowFirst || low > kLowLast) {
      return {};
    }
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    appendUtf8(out, 0x10000 + ((unit - kHighFirst) << 10) + (low - kLowFirst));
    ++i;
  }
  return out;
}

}  // namespace host
