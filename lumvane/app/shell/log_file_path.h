#pragma once

#include <string>

#include "common/errors/error_types.h"

namespace lumvane {

// "app.log" in the "logs" folder of the application-support folder; the folder is made with its
// missing parents. Any failure is an InternalError and no path.
[[nodiscard]] common::Result<std::string> resolveLogFilePath();

}  // namespace lumvane
