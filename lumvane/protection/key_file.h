#pragma once

#ifndef _WIN32

#include <string>

#include "common/errors/error_types.h"
#include "lumvane/protection/secret_bytes.h"

namespace lumvane {

// Makes `folder` (and its missing parents) an existing owner-only folder of the current user.
[[nodiscard]] common::QxErrorPtr prepareKeyFolder(const std::string& folder);

// Reads the owner-only key file at `path` into `key`: false when there is no such file.
[[nodiscard]] common::Result<bool> readKeyFile(const std::string& path, WrappingKey& key);

// Makes a new random key file at `path` in `folder`. It is written under a temporary name and
// linked into place, which fails when the file exists: no reader ever sees a partial key, and a
// key made by another process at the same time wins over ours.
[[nodiscard]] common::QxErrorPtr createKeyFile(const std::string& folder, const std::string& path);

}  // namespace lumvane

#endif
