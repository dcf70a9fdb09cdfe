/*
 * Checks the models behind the terrain panel and the layer switch without any UI. Each model test
 * builds a provider container, attaches a model to it, changes state through the model or a
 * notifier, and calls settle() before reading the outcome. The size summary and the switch metrics
 * are plain calculations, tested with tables of input and expected values.
 */
#include "lumvane/app/map/terrain_panel_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "lumvane/app/map/tests/map_view_fixture.h"
#include "lumvane/app/map/tile_layer_switch_model.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/terrain_size_estimate.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::mapview {
namespace {

using testing_support::MapProviders;
using testing_support::sector;

TEST(TerrainPanelTest, SummaryShowsTheSizeAndTheLimit) {
  const AppLocalizations& texts = l10n(nullptr);
  // A terrain tile counts as 16 KB: 63 * 16 = 1008 KB, and 64 tiles make 1 MB. The limit is
  // inclusive: 327680 tiles are exactly 5 GB and pass, while one more still reads 5.00 GB but is
  // refused.
  const struct {
    std::int64_t terrain;
    std::int64_t map;
    const char* size;
    bool downloadable;
  } cases[] = {
      {63, 0, "1008 KB", true},
      {64, 0, "1.0 MB", true},
      {65536, 0, "1.00 GB", true},
      {327680, 0, "5.00 GB", true},
      {327681, 0, "5.00 GB · Max 5 GB", false},
      // Counts of a whole-world selection stay 64-bit: no wrap to a small size.
      {4'000'000'000, 90'000'000'000, "GB · Max 5 GB", false},
  };
  for (const auto& c : cases) {
    SelectionEstimate estimate;
    estimate.terrainTiles = c.terrain;
    estimate.mapTiles = c.map;
    estimate.estimateKb = terrainSizeEstimateKb(c.terrain, c.map);
    const QString summary = estimate.summary(texts);
    // Compares the end of the text, so whatever precedes the size is left unchecked.
    EXPECT_TRUE(summary.endsWith(QString::fromUtf8(c.size))) << summary.toStdString();
    EXPECT_EQ(estimate.downloadable(), c.downloadable) << c.terrain;
  }
}

TEST(TerrainPanelTest, ModelRowsSelectionStatesAndCancelAsBuilt) {
  MapProviders p;
  p.services.terrainCacheService = std::make_unique<TerrainCacheService>("");
  QTemporaryDir tiles;
  p.services.mapTileCacheService =
      std::make_unique<MapTileCacheService>(tiles.path().toStdString());
  hovrin::TerrainSector downloading = sector("d", 10, 20, 11, 21, true);
  downloading.totalTiles = 8;
  downloading.downloadedTiles = 1;
  p.setSectors({downloading});
  TerrainPanelModel model;
  model.attach(p.c);
  p.settle();
  ASSERT_EQ(model.rows().size(), 1);
  const QVariantMap row = model.rows().front().toMap();
  EXPECT_TRUE(row.value("text").toString().startsWith("13% · 1/8 terrain")) << "0.125 rounds up";
  EXPECT_FALSE(model.emptyState());

  model.startSelection();
  p.settle();
  EXPECT_EQ(model.selectionState(), "first");
  // Sets both corners at once, which takes the selection straight from "first" to "complete".
  p.c.notifier(terrainSelectionProvider).setBounds(-80, -170, 80, 170);
  p.settle();
  EXPECT_EQ(model.selectionState(), "complete");
  EXPECT_FALSE(model.downloadable());
  EXPECT_TRUE(model.summary().endsWith(" · Max 5 GB")) << model.summary().toStdString();
  model.download();
  p.settle();
  EXPECT_TRUE(p.c.read(terrainSelectionProvider)) << "an oversized selection is not taken";

  // The row was built while the sector downloaded: Proceed cancels, even after it finished.
  p.setSectors({sector("d", 10, 20, 11, 21, false)});
  // The flag carries what the row showed when it was built, not the sector's present state. Were
  // it ignored, the finished sector would be deleted and the count below would be 0.
  model.removeOrCancel("d", true);
  p.settle();
  EXPECT_EQ(p.c.read(terrainSectorsProvider).dataOnly()->size(), 1u);

  model.tapRow("d");
  EXPECT_EQ(p.c.read(terrainSelectedSectorIdProvider), "d");
  // A second tap on the selected row clears the selection.
  model.tapRow("d");
  EXPECT_EQ(p.c.read(terrainSelectedSectorIdProvider), std::nullopt);
}

TEST(TerrainPanelTest, EmptyStateOnlyWithoutSectorsAndSelection) {
  MapProviders p;
  // The list is loaded but empty; starting a selection is then enough to hide the empty state.
  p.setSectors({});
  TerrainPanelModel model;
  model.attach(p.c);
  p.settle();
  EXPECT_TRUE(model.emptyState());
  model.startSelection();
  p.settle();
  EXPECT_FALSE(model.emptyState());
  EXPECT_EQ(model.selectionState(), "first");
}

TEST(TileLayerSwitchTest, MetricsScaleWithTheScreen) {
  const struct {
    double w;
    double h;
    double scale;
    bool labels;
    double height;
    double minWidth;
  } cases[] = {
      {1920, 1080, 1.0, true, 44, 0},
      {800, 450, 450.0 / 520, true, 44 * 450.0 / 520, 0},
      {640, 400, 0.72, false, 34, 34 - 2 * 2.16},
  };
  // On the smallest screen 44 * 0.72 = 31.68 would be too low, so the height stays at 34. Without
  // labels a segment also gets a minimum width, 34 - 2 * 2.16 = 29.68; with labels it is 0.
  for (const auto& c : cases) {
    const auto m = TileLayerSwitchMetrics::fromContext(c.w, c.h);
    EXPECT_NEAR(m.scale, c.scale, 1e-9) << c.w;
    EXPECT_EQ(m.showLabels, c.labels) << c.w;
    EXPECT_NEAR(m.switchHeight, c.height, 1e-9) << c.w;
    EXPECT_NEAR(m.segmentMinWidth(), c.minWidth, 1e-9) << c.w;
  }
}

TEST(TileLayerSwitchTest, EitherSegmentTogglesTheLayer) {
  MapProviders p;
  TileLayerSwitchModel model;
  model.attach(p.c);
  EXPECT_TRUE(model.satellite());
  // Takes no argument: a call switches to whichever layer is not shown, so two calls return to
  // satellite.
  model.selectLayer();
  p.settle();
  EXPECT_FALSE(model.satellite());
  model.selectLayer();
  p.settle();
  EXPECT_TRUE(model.satellite());
}

}  // namespace
}  // namespace lumvane::mapview
