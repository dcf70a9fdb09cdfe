#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumvane/storage/sql_value.h"

namespace lumvane {

// Fields of GotoConfig to replace in a copy; the ones left empty are copied.
struct GotoConfigChanges {
  std::optional<std::int64_t> id{};
  std::optional<double> safetyGapMeters{};
  std::optional<double> defaultWaitSec{};
  std::optional<std::string> updatedAt{};
};

// The flight rules of the go-to function: the row with id 1 of "goto_config".
struct GotoConfig {
  std::int64_t id = 1;
  // Metres above the highest terrain along a go-to path.
  double safetyGapMeters = 20.0;
  // Seconds a go-to mission waits at its target.
  double defaultWaitSec = 300.0;
  std::string updatedAt;

  [[nodiscard]] static const GotoConfig& defaults();

  // A NULL or absent column reads as the default; numbers may be integers. Throws RowTypeError
  // on a value of another storage class.
  [[nodiscard]] static GotoConfig fromMap(const SqlRow& row);
  [[nodiscard]] SqlRow toMap() const;

  [[nodiscard]] GotoConfig copyWith(const GotoConfigChanges& changes) const;

  friend bool operator==(const GotoConfig&, const GotoConfig&) = default;
};

}  // namespace lumvane
