#pragma once

#include <string>
#include <string_view>

#include "common/errors/error_types.h"

namespace lumvane {

// The one place that decides where the application keeps its files: the platform's per-user
// application-support folder, which holds the log, the database and the tile caches. The folder
// is created when missing, with its missing parents, each readable by the owner only.
[[nodiscard]] common::Result<std::string> appSupportFolder();

// `name` inside the application-support folder, created like the folder itself when missing.
[[nodiscard]] common::Result<std::string> appSupportSubfolder(std::string_view name);

// Creates `path` and its missing parents with owner-only permissions, and makes `path` owner-only
// when it exists already; parents that exist are left as they are.
[[nodiscard]] common::QxErrorPtr makeOwnerOnlyFolders(const std::string& path);

}  // namespace lumvane
