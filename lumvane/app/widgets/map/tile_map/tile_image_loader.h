#pragma once

#include <QImage>

#include <functional>
#include <optional>

#include "common/async/task.h"
#include "lumvane/app/widgets/map/tile_map/tile_provider.h"
#include "lumvane/net/http_client.h"

namespace lumvane::tilemap {

// Reads tile images from files and from the network with the source's headers (and a
// User-Agent of ours when they lack one). Answers always come on a later turn of the loop;
// destroying the loader drops the answers still due.
class TileImageLoader {
 public:
  using Done = std::function<void(std::optional<QImage>)>;

  explicit TileImageLoader(HttpClientOptions options = {});

  void load(const TileImageSource& source, Done done);

 private:
  common::Task<void> fetch(TileImageSource source, Done done);

  HttpClient client_;
  common::TaskScope scope_;  // last: its fetches use the client
};

}  // namespace lumvane::tilemap
