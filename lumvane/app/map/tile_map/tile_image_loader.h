#pragma once

#include <QImage>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/async/task.h"
#include "common/logger/rate_limiter.h"
#include "lumvane/map_tiles/tile_provider.h"
#include "lumvane/net/http_client.h"

namespace lumvane::tilemap {

// Reads tile images from files and from the network with the source's headers (and a
// User-Agent of ours when they lack one). Answers always come on a later turn of the loop;
// destroying the loader drops the answers still due. A failed tile is logged with its reason,
// one line per interval with the count of those held back, as a map offline fails every tile.
class TileImageLoader {
 public:
  using Done = std::function<void(std::optional<QImage>)>;

  explicit TileImageLoader(HttpClientOptions options = {});

  void load(const TileImageSource& source, Done done);

 private:
  static constexpr std::chrono::seconds kFailureLineInterval{10};

  common::Task<void> fetch(TileImageSource source, Done done);
  void logFailure(const TileImageSource& source, const std::string& reason);

  HttpClient client_;
  common::RateLimiter failureLines_{kFailureLineInterval};
  common::TaskScope scope_;  // last: its fetches use the client
};

}  // namespace lumvane::tilemap
