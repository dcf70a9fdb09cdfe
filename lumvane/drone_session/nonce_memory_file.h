#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/errors/error_types.h"
#include "common/node/node_address.h"
#include "common/time/iso_time.h"
#include "pylox_transport/src/nonce_filter.h"

namespace lumvane {

// What one drone's link and video stream opened under its key, as far as their filters remember.
struct NonceMemory {
  pylox::NonceFilter link;
  pylox::NonceFilter video;
};

// The file that keeps a drone's nonce memory across restarts, so that a recording made before a
// restart is refused after it as it was before. It is named by the drone's node and bound to the
// drone's key by a one-way fingerprint, so that it reveals nothing of the key and a file written
// under another key is known. Written whole under a temporary name and renamed, readable by the
// owner only.
class NonceMemoryFile {
 public:
  static constexpr std::size_t kFingerprintSize = 16;

  // `key`: the drone's link key bytes.
  NonceMemoryFile(const std::string& folder, common::NodeAddress node,
                  std::span<const std::uint8_t> key);

  // The filters as last saved, less what their memory had forgotten by `now`. Empty ones when
  // there is no file; also when it does not parse or was written under another key, which is
  // logged once as a WARNING.
  [[nodiscard]] NonceMemory load(common::WallTime now) const;
  [[nodiscard]] common::QxErrorPtr save(const pylox::NonceFilter& link,
                                        const pylox::NonceFilter& video) const;
  // For a drone that is no longer stored.
  void remove() const;

  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  std::array<std::uint8_t, kFingerprintSize> fingerprint_{};
};

}  // namespace lumvane
