/*
 * Turns doubles, strings, enum values and flag words into the text used for display and logs. The
 * appendValue overloads in the header send doubles to formatDouble and strings to appendEscaped,
 * so TextForm fields of those types take their form from here. The functions share no state;
 * appendEscaped adds to the caller's string and the others return a new one.
 */
#include "zaddle/text_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zaddle {

std::string formatDouble(double x) {
  if (std::isnan(x)) {
    return "NaN";
  }
  if (std::isinf(x)) {
    return x > 0 ? "Infinity" : "-Infinity";
  }
  // Negative zero compares equal to zero, so only signbit can tell them apart.
  if (x == 0) {
    return std::signbit(x) ? "-0.0" : "0.0";
  }
  // Scientific notation gives the shortest round-trip digits and the exponent; the layout is ours.
  std::array<char, 40> buffer{};
  // The longest result has 24 characters (sign, 17 digits, point, e, sign and three exponent
  // digits), so the buffer always suffices and ec needs no check.
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = scientific.find('e');
  std::string out;
  std::string digits;
  // Sends the sign straight to the output and gathers the digits without the point: -1.5e-07 gives
  // "-" and "15".
  for (const char c : scientific.substr(0, e)) {
    if (c == '-') {
      out += '-';
    } else if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  const std::string_view exponentText = scientific.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  const char* exponentBegin = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentBegin, exponentText.data() + exponentText.size(), exponent);

  const auto k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point relative to the first digit
  // k is the number of digits. 1e20 has k = 1 and n = 21 and gets 20 zeros; 123.456 has k = 6 and
  // n = 3 and is split after the third digit; 1.5e-6 has n = -5 and gets five zeros after "0.".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.front();
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // Writing the exponent anew drops the padding of to_chars, so e-07 becomes e-7.
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and count as
    // below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (U+0080 to U+009F), which some terminals act on.
      const auto low = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
      // The second byte is already part of the escape; without this step it would be copied as
      // well.
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // Line and paragraph separators end a line in many viewers.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string enumText(std::optional<std::string_view> name, std::int64_t value) {
  if (name) {
    return std::string(*name);
  }
  return "unknown(" + std::to_string(value) + ")";
}

std::string FlagBits::text(std::span<const BitName> names) const {
  std::string out = "{";
  bool first = true;
  for (const auto& [bit, name] : names) {
    // has is false for a number outside 0 to 63, so such a table entry is never printed.
    if (has(bit)) {
      if (!first) {
        out += " | ";
      }
      first = false;
      out += name;
    }
  }
  out += '}';
  return out;
}

}  // namespace zaddle
