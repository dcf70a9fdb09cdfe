#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zaddle {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, no truncated
// sequence. A byte order mark is an ordinary character. Gives the reason when the bytes are not
// well formed.
[[nodiscard]] std::optional<std::string> utf8Error(std::span<const std::uint8_t> bytes);

// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bytes with every ill-formed part replaced by U+FFFD, one for each longest start of a
// character that cannot be completed (or each stray byte), as encoders and decoders commonly do.
[[nodiscard]] std::string wellFormedUtf8(std::span<const std::uint8_t> bytes);
// The size of wellFormedUtf8(bytes), without making it.
[[nodiscard]] std::size_t wellFormedUtf8Size(std::span<const std::uint8_t> bytes);

}  // namespace zaddle
