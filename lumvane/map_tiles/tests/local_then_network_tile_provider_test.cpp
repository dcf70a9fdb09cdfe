/*
 * Checks that a tile comes from the cached file when the offline template leads to one, and
 * otherwise from the layer's network address with the provider's headers. Both forms of the
 * template, a plain path and a file URI, must give the same answers.
 */
#include "lumvane/map_tiles/local_then_network_tile_provider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace lumvane {
namespace {

TEST(LocalThenNetworkTileProviderTest, ServesTheCachedFileElseTheNetwork) {
  const QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("osm/15/17152")));
  const QString cached = dir.filePath(QStringLiteral("osm/15/17152/11470.jpg"));
  {
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xFF\xD8\xFF");
  }
  const std::string plain = dir.filePath(QStringLiteral("osm/{z}/{x}/{y}.jpg")).toStdString();
  const std::string uri =
      QUrl::fromLocalFile(dir.path()).toString().toStdString() + "/osm/{z}/{x}/{y}.jpg";
  const std::map<std::string, std::string> headers = {{"X-Client", "station"}};
  const TileLayerOptions layer{"https://tiles.test/{s}tile/{z}/{y}/{x}"};
  for (const std::string& offlineTemplate : {plain, uri}) {
    const LocalThenNetworkTileProvider provider(offlineTemplate, headers);
    EXPECT_EQ(provider.getImage({17152, 11470, 15}, layer),
              (TileImageSource{TileImageSource::Kind::file, cached.toStdString(), {}}))
        << offlineTemplate;
    // Column 17153 has no file, so the layer's template is filled in: {s} becomes empty and the
    // row comes before the column, giving 15/11470/17153.
    EXPECT_EQ(provider.getImage({17153, 11470, 15}, layer),
              (TileImageSource{TileImageSource::Kind::network,
                               "https://tiles.test/tile/15/11470/17153", headers}))
        << offlineTemplate;
  }
}

}  // namespace
}  // namespace lumvane
