/*
 * Picks the protector for the platform at compile time, and holds the missing-key error and the
 * test that tells a plain hexadecimal key from a protected text.
 */
#include "lumvane/protection/data_protector.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include "lumvane/protection/windows_data_protector.h"
#else
#include "lumvane/protection/local_data_protector.h"
#endif

namespace lumvane {

// The base class is initialised first and copies keyPlace into its message, so moving it into the
// member afterwards is fine.
MissingWrappingKeyError::MissingWrappingKeyError(std::string keyPlace, std::string stackTrace)
    : InternalError("The wrapping key in " + keyPlace + " is missing", std::move(stackTrace)),
      keyPlace_(std::move(keyPlace)) {}

std::shared_ptr<const MissingWrappingKeyError> MissingWrappingKeyError::create(
    std::string keyPlace, common::SourceLocation location) {
  return std::make_shared<const MissingWrappingKeyError>(std::move(keyPlace),
                                                         common::sourceLocationText(location));
}

// Empty text counts as plain, since no character fails the test.
bool isPlainHexKey(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::unique_ptr<DataProtector> createSystemDataProtector() {
#ifdef _WIN32
  return std::make_unique<WindowsDataProtector>();
#else
  return std::make_unique<LocalDataProtector>(LocalDataProtector::defaultOptions());
#endif
}

}  // namespace lumvane
