#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumvane {

// Standard Base64 with padding, without Qt so that every platform's protector can use it.
[[nodiscard]] std::string toBase64(std::span<const unsigned char> bytes);
// Only what toBase64 makes: the standard alphabet, padded, nothing else; none otherwise.
[[nodiscard]] std::optional<std::vector<unsigned char>> fromBase64(std::string_view text);

}  // namespace lumvane
