#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lumvane {

struct MapTileCoordinates {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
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

// The base layer's provider: the cached tile file when it is there, else the network. A tile
// fetched from the network is not written to the cache.
class LocalThenNetworkTileProvider {
 public:
  LocalThenNetworkTileProvider(std::string offlineTemplate,
                               std::map<std::string, std::string> headers = {});

  [[nodiscard]] TileImageSource getImage(const MapTileCoordinates& coordinates,
                                         const TileLayerOptions& options) const;

  [[nodiscard]] const std::map<std::string, std::string>& headers() const { return headers_; }
  [[nodiscard]] const std::string& offlineTemplate() const { return offlineTemplate_; }

 private:
  [[nodiscard]] std::string localTilePath(const MapTileCoordinates& coordinates) const;

  std::string offlineTemplate_;
  std::map<std::string, std::string> headers_;
};

}  // namespace lumvane
