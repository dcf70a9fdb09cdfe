/*
 * Settles the log folder first and builds the path from it, so a folder error or a thrown standard
 * exception both come back as an error result.
 */
#include "lumvane/app/shell/log_file_path.h"

#include <exception>

#include "lumvane/support/app_support_folder.h"

namespace lumvane {

common::Result<std::string> resolveLogFilePath() {
  try {
    auto [folder, error] = appSupportSubfolder("logs");
    if (error) {
      return error;
    }
    return *folder + "/app.log";
  } catch (const std::exception& exception) {
    return common::internalErrorFrom(exception);
  }
}

}  // namespace lumvane
