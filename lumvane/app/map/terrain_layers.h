#pragma once

#include <vector>

#include "hovrin/terrain_sector.h"
#include "lumvane/app/map/tile_map/map_overlays.h"
#include "lumvane/app/providers/terrain_sector_state.h"

namespace lumvane::mapview {

// The shapes the map draws for terrain sectors and the area being selected.
[[nodiscard]] std::vector<tilemap::MapPolygon> sectorTilePolygons(
    const hovrin::TerrainSector& sector, bool selected);
// Empty unless both corners are set.
[[nodiscard]] std::vector<tilemap::MapPolygon> selectionTilePolygons(
    const TerrainSelection& selection);
[[nodiscard]] std::vector<tilemap::MapMarker> cornerMarker(const LatLng& point);
// The width below the south edge, then the height right of the east edge; empty unless both
// corners are set.
[[nodiscard]] std::vector<tilemap::MapMarker> selectionTileDistanceMarkers(
    const TerrainSelection& selection);

// Whether the sector's rectangle holds the point, edges included.
[[nodiscard]] bool sectorContains(const hovrin::TerrainSector& sector, const LatLng& point);

}  // namespace lumvane::mapview
