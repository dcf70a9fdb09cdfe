#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zaddle {

// Shortest decimal that reads back to the same double: fixed notation from 1e-6 up to below 1e21
// with ".0" on whole numbers, exponent form outside ("1e-7", "1.5e+21"), "NaN", "Infinity",
// "-Infinity"; negative zero keeps its sign as "-0.0".
[[nodiscard]] std::string formatDouble(double x);

// Appends a peer's text with control characters escaped, so that it cannot break a log line.
void appendEscaped(std::string& out, std::string_view text);

// The text of an enum value: its name, or "unknown(<value>)".
[[nodiscard]] std::string enumText(std::optional<std::string_view> name, std::int64_t value);

// A flag word that tests bits by number. Bits without a name are kept.
class FlagBits {
 public:
  constexpr FlagBits() noexcept = default;
  constexpr explicit FlagBits(std::int64_t value) noexcept : value_(value) {}

  [[nodiscard]] constexpr std::int64_t value() const noexcept { return value_; }
  // False for a bit number outside 0 to 63.
  [[nodiscard]] constexpr bool has(std::int64_t bit) const noexcept {
    return bit >= 0 && bit < 64 && ((static_cast<std::uint64_t>(value_) >> bit) & 1U) != 0;
  }

 protected:
  struct BitName {
    std::int64_t bit;
    std::string_view name;
  };

  // A bit number outside 0 to 63 changes nothing.
  constexpr void setBit(std::int64_t bit) noexcept {
    if (bit >= 0 && bit < 64) {
      value_ =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(value_) | (std::uint64_t{1} << bit));
    }
  }
  constexpr void clearBit(std::int64_t bit) noexcept {
    if (bit >= 0 && bit < 64) {
      value_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(value_) &
                                         ~(std::uint64_t{1} << bit));
    }
  }
  // "{a | b}" of the named bits that are set; `names` in ascending bit order.
  [[nodiscard]] std::string text(std::span<const BitName> names) const;

 private:
  std::int64_t value_ = 0;
};

template <typename T>
concept HasToString = requires(const T& v) {
  { v.toString() } -> std::convertible_to<std::string>;
};

template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires(T v) {
  { toString(v) } -> std::convertible_to<std::string>;
};

inline void appendValue(std::string& out, std::int64_t v) { out += std::to_string(v); }
inline void appendValue(std::string& out, double v) { out += formatDouble(v); }
inline void appendValue(std::string& out, const std::string& v) { appendEscaped(out, v); }
inline void appendValue(std::string& out, std::uint8_t v) { out += std::to_string(v); }

template <HasToString T>
void appendValue(std::string& out, const T& v) {
  out += v.toString();
}

template <NamedEnum T>
void appendValue(std::string& out, T v) {
  out += toString(v);
}

template <typename T>
void appendList(std::string& out, std::span<const T> items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      out += ", ";
    }
    first = false;
    appendValue(out, item);
  }
  out += ']';
}

template <typename T>
void appendValue(std::string& out, const std::vector<T>& items) {
  appendList<T>(out, items);
}

template <typename T, std::size_t N>
void appendValue(std::string& out, const std::array<T, N>& items) {
  appendList<T>(out, items);
}

// Builds "ClassName(field_name: value, ...)".
class TextForm {
 public:
  explicit TextForm(std::string_view className) : text_(className) { text_ += '('; }

  template <typename T>
  TextForm& field(std::string_view name, const T& value) {
    startField(name);
    appendValue(text_, value);
    return *this;
  }
  // A field whose value must never reach a log or a screen.
  TextForm& redacted(std::string_view name) {
    startField(name);
    text_ += "<redacted>";
    return *this;
  }

  [[nodiscard]] std::string finish() {
    text_ += ')';
    return std::move(text_);
  }

 private:
  void startField(std::string_view name) {
    if (hasFields_) {
      text_ += ", ";
    }
    hasFields_ = true;
    text_ += name;
    text_ += ": ";
  }

  std::string text_;
  bool hasFields_ = false;
};

}  // namespace zaddle
