#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumvane {

struct MapTileCoordinates {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;

  friend bool operator==(const MapTileCoordinates&, const MapTileCoordinates&) = default;
};

// What the map view component knows of the layer a provider serves.
struct TileLayerOptions {
  // The network address template, with "{z}", "{x}", "{y}" and optionally "{s}".
  std::string urlTemplate;
};

// Where the image of a tile comes from; decoding and drawing are the map view's concern.
struct TileImageSource {
  enum class Kind { file, network };
  Kind kind = Kind::network;
  // A file path, or a network address fetched with `headers`.
  std::string location;
  std::map<std::string, std::string> headers;

  bool operator==(const TileImageSource&) const = default;
};

// Tells a tile layer where each of its tiles comes from. Asked once per tile the layer creates.
class TileProvider {
 public:
  virtual ~TileProvider() = default;
  [[nodiscard]] virtual TileImageSource getImage(const MapTileCoordinates& coordinates,
                                                 const TileLayerOptions& options) const = 0;
};

}  // namespace lumvane
