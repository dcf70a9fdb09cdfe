#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zaddle {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF, no truncated
// sequence. A byte order mark is an ordinary character. Gives the reason when the bytes are not
// well formed.
[[nodiscard]] std::optional<std::string> utf8Error(std::span<const std::uint8_t> bytes);

}  // namespace zaddle
