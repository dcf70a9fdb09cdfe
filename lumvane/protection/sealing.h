#pragma once

#ifndef _WIN32

#include <string>
#include <string_view>

#include "common/errors/error_types.h"
#include "lumvane/protection/secret_bytes.h"

namespace lumvane {

// `prefix` + Base64 of nonce, AES-256-GCM ciphertext and tag; the prefix is authenticated too, so
// a text cannot be passed off under another prefix.
[[nodiscard]] common::Result<std::string> seal(const WrappingKey& key, std::string_view prefix,
                                               std::string_view plain);
// The plain text of a text that seal() made with `key` and `prefix`; `text` starts with `prefix`.
[[nodiscard]] common::Result<std::string> unseal(const WrappingKey& key, std::string_view prefix,
                                                 std::string_view text);

}  // namespace lumvane

#endif
