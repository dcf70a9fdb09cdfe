/*
 * Runs the tile loader against a real HTTP server on the loopback and real files in a temporary
 * folder, while a fake scheduler holds the clock. One test follows a tile from the provider's
 * choice of source to the decoded image; the other reads back the log that failures leave. Answers
 * arrive only after load has returned, so both spin the scheduler until the callback has run.
 */
#include "lumvane/app/map/tile_map/tile_image_loader.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/map_tiles/local_then_network_tile_provider.h"
#include "lumvane/net/tests/loopback_http_server.h"

namespace lumvane::tilemap {
namespace {

// Encodes a tile of one flat colour, so the pixel checked later shows which source answered.
QByteArray jpeg(QColor colour) {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

// A cached file wins over the network; an uncached tile is fetched with the provider's headers
// and a User-Agent; a failed fetch is an empty answer.
TEST(TileImageLoaderTest, FileFirstThenNetworkWithHeaders) {
  common::FakeScheduler scheduler;
  testing::LoopbackHttpServer server(false);
  server.setHandler([](const std::string& path) {
    // The network template puts y before x while the cache path puts x before y, so tile x = 1, y
    // = 2 is asked for as 17/2/1. Exchanged axes would meet the 404.
    return path == "/tiles/17/2/1" ? testing::LoopbackReply{200, jpeg(Qt::blue)}
                                   : testing::LoopbackReply{404, {}};
  });
  QTemporaryDir cache;
  QDir().mkpath(cache.path() + "/osm/17/1");
  QFile file(cache.path() + "/osm/17/1/1.jpg");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(jpeg(Qt::red));
  // Closing flushes the image to disk before the provider looks for it.
  file.close();

  const LocalThenNetworkTileProvider provider(cache.path().toStdString() + "/osm/{z}/{x}/{y}.jpg",
                                              {{"Referer", "https://lumvane.test/"}});
  const TileLayerOptions options{server.origin() + "/tiles/{z}/{y}/{x}"};
  TileImageLoader loader;
  const struct {
    MapTileCoordinates tile;
    TileImageSource::Kind kind;
    std::optional<QColor> colour;
  } cases[] = {
      {{1, 1, 17}, TileImageSource::Kind::file, QColor(Qt::red)},
      {{1, 2, 17}, TileImageSource::Kind::network, QColor(Qt::blue)},
      {{5, 5, 17}, TileImageSource::Kind::network, std::nullopt},
  };
  for (const auto& c : cases) {
    const TileImageSource source = provider.getImage(c.tile, options);
    EXPECT_EQ(source.kind, c.kind);
    bool answered = false;
    std::optional<QImage> image;
    // The callback writes to locals of this loop pass by reference, so the pass has to wait for
    // its answer before it ends.
    loader.load(source, [&](std::optional<QImage> loaded) {
      answered = true;
      image = std::move(loaded);
    });
    EXPECT_FALSE(answered) << "answers come on a later turn";
    ASSERT_TRUE(testing::spinUntil([&] {
      // Advancing by zero runs work that is already due without moving the fake clock, while the
      // socket proceeds in real time.
      scheduler.advance(common::Duration::zero());
      return answered;
    }));
    ASSERT_EQ(image.has_value(), c.colour.has_value());
    if (c.colour) {
      const QColor centre = image->pixelColor(128, 128);
      // JPEG is lossy, so a channel may differ by a few steps from the colour that was painted.
      EXPECT_NEAR(centre.red(), c.colour->red(), 8);
      EXPECT_NEAR(centre.blue(), c.colour->blue(), 8);
    }
  }
  // The two requests are the blue tile and the one answered with 404; the first head therefore
  // belongs to the blue tile.
  ASSERT_EQ(server.requests().size(), 2u) << "the cached tile asks the network nothing";
  const std::string& head = server.heads().front();
  EXPECT_NE(head.find("Referer: https://lumvane.test/"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: "), std::string::npos) << head;
}

// A blank map must leave a trace: every failure is logged with its reason, and a flood of them
// (a map offline) is one line per interval with the count of those held back.
TEST(TileImageLoaderTest, FailedTilesAreLoggedWithTheirReasonAndRateLimited) {
  common::FakeScheduler scheduler;
  QTemporaryDir folder;
  const std::string logPath = folder.filePath("app.log").toStdString();
  // The logger is shared by the whole process, so it is shut down first and then opened on this
  // test's own path.
  common::shutdownLogger();
  common::initLogger(logPath);
  testing::LoopbackHttpServer server(false);
  server.setHandler([](const std::string& path) {
    return path == "/garbage" ? testing::LoopbackReply{200, "not an image"}
                              : testing::LoopbackReply{404, {}};
  });
  TileImageLoader loader;
  const auto load = [&](TileImageSource source) {
    bool answered = false;
    loader.load(source, [&](std::optional<QImage> image) {
      answered = true;
      EXPECT_FALSE(image.has_value());
    });
    EXPECT_TRUE(testing::spinUntil([&] {
      scheduler.advance(common::Duration::zero());
      return answered;
    }));
  };
  // The first expected line runs from the path straight to the reason, which holds only if the
  // query was cut from the address.
  const struct {
    TileImageSource source;
    std::string line;
  } cases[] = {
      {{TileImageSource::Kind::network, server.origin() + "/tiles/1/2/3?key=secret", {}},
       "Map tile failed to load: " + server.origin() + "/tiles/1/2/3: HTTP status 404"},
      {{TileImageSource::Kind::network, server.origin() + "/garbage", {}},
       "/garbage: the body is no image"},
      {{TileImageSource::Kind::file, folder.filePath("missing.png").toStdString(), {}},
       "missing.png: unreadable image file"},
  };
  // Carried from read to read, so each one sees just the lines added since the last.
  std::size_t offset = 0;
  for (const auto& c : cases) {
    load(c.source);
    const std::string added = common::readNewText(logPath, offset);
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
    EXPECT_EQ(added.find("secret"), std::string::npos) << "no query in the log";
    // Lets the rate limit's interval pass; otherwise the next case's line would be held back and
    // its check would fail.
    scheduler.advance(std::chrono::seconds(10));
  }

  // The first of these five is logged at once and the other four are held back. After ten more
  // seconds the sixth failure is logged and carries their count.
  for (int tile = 0; tile < 5; ++tile) {
    load(cases[0].source);
  }
  scheduler.advance(std::chrono::seconds(10));
  load(cases[0].source);
  const std::string flood = common::readNewText(logPath, offset);
  // The line break directly after the status picks out a line without a count, the one that opened
  // the flood.
  EXPECT_NE(flood.find("HTTP status 404\n"), std::string::npos) << flood;
  EXPECT_NE(flood.find("(4 similar lines suppressed)"), std::string::npos) << flood;
  // Closes the log before the temporary folder that holds it is removed at the end of the scope.
  common::shutdownLogger();
}

}  // namespace
}  // namespace lumvane::tilemap
