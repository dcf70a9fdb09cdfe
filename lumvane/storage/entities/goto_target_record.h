#pragma once

#include "common/node/node_address.h"
#include "lumvane/storage/sql_value.h"

namespace lumvane {

// A position on the map in degrees.
struct LatLng {
  double latitude = 0.0;
  double longitude = 0.0;

  friend bool operator==(const LatLng&, const LatLng&) = default;
};

// The target of a drone's current go-to; a drone has at most one.
struct GotoTargetRecord {
  common::NodeAddress node;
  double latitude = 0.0;
  double longitude = 0.0;
  // Metres, as the go-to service chose it.
  double altitude = 0.0;

  // Where the map places the target marker.
  [[nodiscard]] LatLng point() const noexcept { return {latitude, longitude}; }

  // "manet_address" must be an integer and the others numbers; throws RowTypeError otherwise.
  [[nodiscard]] static GotoTargetRecord fromMap(const SqlRow& row);
  [[nodiscard]] SqlRow toMap() const;

  friend bool operator==(const GotoTargetRecord&, const GotoTargetRecord&) = default;
};

}  // namespace lumvane
