#pragma once

#include <cstdint>
#include <string>

#include "common/errors/error_types.h"

namespace common {

// A fresh AES-128 key: 16 bytes from the secure random source as 32 upper-case hexadecimal
// digits. Fails (and logs) when the random source fails; never returns a weak key.
[[nodiscard]] Result<std::string> generateKey();
// A number uniform over the 32-bit range from the same source, with the same failure.
[[nodiscard]] Result<std::uint32_t> generateUint32();

}  // namespace common
