#pragma once

#include <cstddef>
#include <string>

namespace common {

// For tests that point the logger at a file: the file's whole text, empty when it is missing.
[[nodiscard]] std::string readWholeFile(const std::string& path);

// The text the file gained after `offset`, which moves past it: each step's own log lines.
[[nodiscard]] std::string readNewText(const std::string& path, std::size_t& offset);

}  // namespace common
