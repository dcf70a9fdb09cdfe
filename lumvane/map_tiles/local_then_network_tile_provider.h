#pragma once

#include <map>
#include <string>

#include "lumvane/map_tiles/tile_provider.h"

namespace lumvane {

// The base layer's provider: the cached tile file when it is there, else the network. A tile
// fetched from the network is not written to the cache.
class LocalThenNetworkTileProvider : public TileProvider {
 public:
  LocalThenNetworkTileProvider(std::string offlineTemplate,
                               std::map<std::string, std::string> headers = {});

  [[nodiscard]] TileImageSource getImage(const MapTileCoordinates& coordinates,
                                         const TileLayerOptions& options) const override;

  [[nodiscard]] const std::map<std::string, std::string>& headers() const { return headers_; }
  [[nodiscard]] const std::string& offlineTemplate() const { return offlineTemplate_; }

 private:
  [[nodiscard]] std::string localTilePath(const MapTileCoordinates& coordinates) const;

  std::string offlineTemplate_;
  std::map<std::string, std::string> headers_;
};

}  // namespace lumvane
