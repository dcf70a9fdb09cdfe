#pragma once

#include <QLockFile>

#include <memory>
#include <string>

#include "common/errors/error_types.h"

namespace lumvane {

// The lock file of one profile's data folder, held while the station runs: a second station on
// the same profile would share its database and log file and run without a link. A lock left
// behind by a process that no longer runs, or by an earlier boot of this host, is taken over. The
// file is the owner's alone.
class ProfileLock {
 public:
  static constexpr const char* fileName = "station.lock";

  // The lock of `folder`. When a running process holds it: the UserError `heldText` whose cause
  // names that process and says how to clear a lock no station holds; an InternalError naming
  // the reason when the lock file cannot be made.
  [[nodiscard]] static common::Result<std::unique_ptr<ProfileLock>> acquire(
      const std::string& folder, const std::string& heldText);

  explicit ProfileLock(const QString& path) : file_(path) {}
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;

 private:
  QLockFile file_;
};

}  // namespace lumvane
