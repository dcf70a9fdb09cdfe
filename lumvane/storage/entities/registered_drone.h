#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/node/node_address.h"
#include "common/time/iso_time.h"
#include "lumvane/storage/sql_value.h"

namespace lumvane {

// A drone registered with this station: its link key and when it registered.
struct RegisteredDrone {
  // The AES key of the drone's link as hexadecimal text, always in the clear here: the store
  // protects it on the way to the database and back.
  std::string encryptionKey;
  common::NodeAddress node;
  common::WallTime createdAt{};

  // Throws RowTypeError on a NULL, a value of another storage class, or a "created_at" that is
  // not a date-time.
  [[nodiscard]] static RegisteredDrone fromMap(const SqlRow& row);
  [[nodiscard]] SqlRow toMap() const;

  friend bool operator==(const RegisteredDrone&, const RegisteredDrone&) = default;
};

// The column's text as a date-time; throws RowTypeError when it is missing or does not parse.
[[nodiscard]] common::WallTime requireDateTime(const SqlRow& row, std::string_view column);

}  // namespace lumvane
