/*
 * Turns terrain sectors and the area being selected into polygons and markers for the map, and
 * tests whether a sector holds a point. The functions keep no state, so each result reflects just
 * the values passed in. Those that take a selection work from its bounds and return nothing while
 * it has none.
 */
#include "lumvane/app/map/terrain_layers.h"

#include "lumvane/geo/geo.h"

namespace lumvane::mapview {
namespace {

constexpr QRgb kSelectionOrange = 0xFFFF8800;

// The ring runs south-west, south-east, north-east, north-west, the order of CornerType, and
// doesn't repeat its first point.
std::vector<LatLng> rectangle(double south, double west, double north, double east) {
  return {{south, west}, {south, east}, {north, east}, {north, west}};
}

tilemap::MapMarker selectionDistanceMarker(QPointF offset, LatLng point, double meters) {
  tilemap::MapMarker marker = tilemap::makeMarker(QStringLiteral("selectionLabel"), point,
                                                  QSizeF(92, 26), kSelectionOrange);
  marker.offset = offset;
  marker.text = QString::fromStdString(geo::formatDistance(meters));
  return marker;
}

}  // namespace

std::vector<tilemap::MapPolygon> sectorTilePolygons(const hovrin::TerrainSector& sector,
                                                    bool selected) {
  tilemap::MapPolygon polygon;
  polygon.points = rectangle(sector.southLat, sector.westLon, sector.northLat, sector.eastLon);
  // Selection is tested first, so a selected sector that is still downloading is drawn gold, not
  // blue.
  if (selected) {
    polygon.stroke = 0xFFFFD700;
    polygon.fill = 0x40FFD700;
    polygon.strokeWidth = 1.0;
  } else if (!sector.isDownloading) {
    polygon.stroke = 0xFF00AA44;
    polygon.fill = 0x3000AA44;
    polygon.strokeWidth = 0.5;
  } else {
    polygon.stroke = 0xFF00AAFF;
    polygon.fill = 0x3000AAFF;
    polygon.strokeWidth = 0.5;
  }
  return {polygon};
}

std::vector<tilemap::MapPolygon> selectionTilePolygons(const TerrainSelection& selection) {
  const auto bounds = selection.bounds();
  if (!bounds) {
    return {};
  }
  tilemap::MapPolygon polygon;
  polygon.points = rectangle(bounds->south, bounds->west, bounds->north, bounds->east);
  polygon.stroke = kSelectionOrange;
  polygon.fill = 0x30FF8800;
  polygon.strokeWidth = 0.5;
  return {polygon};
}

std::vector<tilemap::MapMarker> cornerMarker(const LatLng& point) {
  return {
      tilemap::makeMarker(QStringLiteral("cornerDot"), point, QSizeF(14, 14), kSelectionOrange)};
}

std::vector<tilemap::MapMarker> selectionTileDistanceMarkers(const TerrainSelection& selection) {
  const auto bounds = selection.bounds();
  if (!bounds) {
    return {};
  }
  const LatLng southWest{bounds->south, bounds->west};
  // The width is measured along the south edge, where its label sits. The height is taken along
  // the west edge though its label sits on the east one; both edges span the same latitudes.
  const double width = geo::distanceMeters(southWest, {bounds->south, bounds->east});
  const double height = geo::distanceMeters(southWest, {bounds->north, bounds->west});
  return {selectionDistanceMarker(QPointF(0, 18),
                                  {bounds->south, (bounds->west + bounds->east) / 2}, width),
          selectionDistanceMarker(QPointF(46, 0),
                                  {(bounds->south + bounds->north) / 2, bounds->east}, height)};
}

bool sectorContains(const hovrin::TerrainSector& sector, const LatLng& point) {
  // Both ends are inclusive, so a point on an edge shared by two sectors is in both.
  return sector.southLat <= point.latitude && point.latitude <= sector.northLat &&
         sector.westLon <= point.longitude && point.longitude <= sector.eastLon;
}

}  // namespace lumvane::mapview
