// The terrain panel on the flight screen, driven by taps on its own items, over the real sector
// notifier with its store on SQLite and its tiles from a loopback server: the download, the
// confirmation dialog of delete and cancel, and the states of the sector list.

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "common/async/completer.h"
#include "common/testing/spin.h"
#include "lumvane/app/providers/terrain_sector_state.h"
#include "lumvane/app/telemetry/tests/telemetry_panel_driver.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/map_tiles/map_tile_cache_service.h"
#include "lumvane/net/tests/loopback_http_server.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/terrain_sector_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane::mapview {
namespace {

using namespace std::chrono_literals;
using telemetry::testing_support::findAll;
using telemetry::testing_support::findItem;
using uitest::UiHarness;
using Sectors = std::vector<hovrin::TerrainSector>;

// The corner of the zoom-14 tile grid at column x, row y (fractions inside a tile).
LatLng gridPoint(double x, double y) {
  const double n = double(1 << 14);
  return {std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / n))) * 180.0 / std::numbers::pi,
          x / n * 360.0 - 180.0};
}

// A Zurich tile, far from where the map looks.
constexpr double kTileX = 8580;
constexpr double kTileY = 5737;

hovrin::TerrainSector storedSector() {
  const LatLng northWest = gridPoint(kTileX + 2, kTileY);
  const LatLng southEast = gridPoint(kTileX + 3, kTileY + 1);
  hovrin::TerrainSector sector;
  sector.id = "1741100000000";
  sector.southLat = southEast.latitude;
  sector.westLon = northWest.longitude;
  sector.northLat = northWest.latitude;
  sector.eastLon = southEast.longitude;
  sector.totalTiles = 1;
  sector.downloadedTiles = 1;
  sector.mapTotalTiles = 182;
  sector.downloadedMapTiles = 182;
  return sector;
}

// The load of the sector list: from the store, never ending, or failed.
enum class Load { stored, loading, failed };

// The sector list whose load never ends, or ends in `failure`.
class ScriptedSectorsNotifier : public TerrainSectorsNotifier {
 public:
  explicit ScriptedSectorsNotifier(common::QxErrorPtr failure) : failure_(std::move(failure)) {}

  common::Task<common::Result<Sectors>> build() override {
    if (!failure_) {
      co_await never_;
    }
    co_return failure_;
  }

 private:
  common::QxErrorPtr failure_;
  common::Completer<void> never_;
};

// What the services of the station hold while the screen shows.
struct PanelServices {
  std::string folder;
  std::string origin;
  Sectors stored;
};

common::Task<common::QxErrorPtr> startPanelServices(StationServices* station, PanelServices with) {
  StationServices& services = *station;
  services.appDatabase = std::make_unique<AppDatabase>(
      [folder = with.folder]() -> common::Result<std::string> { return folder; }, readBundledAsset);
  auto opened = services.appDatabase->initialize();
  const common::QxErrorPtr openError = co_await opened;
  if (openError) {
    co_return openError;
  }
  services.terrainSectorDbService =
      std::make_unique<TerrainSectorDbService>(services.appDatabase->database());
  for (const hovrin::TerrainSector& sector : with.stored) {
    auto upserted = services.terrainSectorDbService->upsert(sector);
    const common::QxErrorPtr storeError = co_await upserted;
    if (storeError) {
      co_return storeError;
    }
  }
  const std::string terrainFolder = with.folder + "/terrain_tiles";
  QDir().mkpath(QString::fromStdString(terrainFolder));
  hovrin::StoreConfig elevation = hovrin::StoreConfig::elevation(with.origin);
  // Held tiles wait as long as the test needs, however far its animations move the clock.
  elevation.timeout = std::chrono::hours(1);
  services.terrainCacheService = std::make_unique<TerrainCacheService>(terrainFolder, elevation);
  services.mapTileCacheService =
      std::make_unique<MapTileCacheService>(with.folder + "/map_tiles", with.origin);
  co_return nullptr;
}

QByteArray jpegTile() {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes;
}

// What the operator does, in turn.
enum class Step {
  selectArea,
  // "+", then both corners as a drag of the map's corners leaves them: within one elevation
  // tile, or the whole world, far over the size limit.
  selectSmall,
  selectWorld,
  download,
  // The first row's delete-or-cancel button: the confirmation dialog opens.
  removeOrCancel,
  proceed,
  cancel,
};

// The flight screen with the map main and the terrain panel open.
class TerrainPanelScreen {
 public:
  explicit TerrainPanelScreen(Load load, const Sectors& stored)
      : scripted_([load] {
          return std::make_unique<ScriptedSectorsNotifier>(
              load == Load::failed ? common::InternalError::create("the disk is gone") : nullptr);
        }),
        ui_(options(load, stored)) {}
  TerrainPanelScreen(const TerrainPanelScreen&) = delete;
  TerrainPanelScreen& operator=(const TerrainPanelScreen&) = delete;
  ~TerrainPanelScreen() {
    if (ui_.services().appDatabase) {
      auto closed = ui_.services().appDatabase->close();
      EXPECT_TRUE(ui_.scheduler().runUntil([&closed] { return closed.done(); }));
    }
  }

  // Waits for the services to start (the database answers from its worker), then opens the
  // panel as the operator does: the inset to swap the map in, then the terrain button; a list
  // from the store has loaded by the end.
  [[nodiscard]] bool open(Load load) {
    if (!ui_.scheduler().runUntil([this] { return ui_.runtime().root() != nullptr; })) {
      return false;
    }
    ui_.step();
    const QSize size = ui_.window().size();
    ui_.click(QPointF(8 + 0.1 * size.width(), size.height() - 8 - 0.125 * size.height()));
    ui_.step(1s);
    if (!tap([this] {
          return findItem(ui_.window().contentItem(), QStringLiteral("terrainButton"));
        })) {
      return false;
    }
    ui_.step(1s);
    return panel() != nullptr && (load != Load::stored || ui_.scheduler().runUntil([this] {
             return !shown("sectorsLoading");
           }));
  }

  [[nodiscard]] QQuickItem* panel() {
    return findItem(ui_.window().contentItem(), QStringLiteral("terrainManagerPanel"));
  }
  [[nodiscard]] bool shown(const char* name) {
    QQuickItem* const item = findItem(panel(), QString::fromLatin1(name));
    return item != nullptr && item->isVisible();
  }
  [[nodiscard]] QObject* dialog() {
    return ui_.runtime().root()->findChild<QObject*>(QStringLiteral("sectorConfirm"));
  }
  [[nodiscard]] bool dialogOpen() { return dialog()->property("opened").toBool(); }
  // Whether each listed row shows a download, in the list's order.
  [[nodiscard]] std::vector<bool> rows() {
    std::vector<bool> downloading;
    for (QQuickItem* const row : findAll(panel(), QStringLiteral("sectorRow"))) {
      downloading.push_back(
          row->property("modelData").toMap().value(QStringLiteral("downloading")).toBool());
    }
    return downloading;
  }
  [[nodiscard]] std::size_t terrainRequests() const {
    return static_cast<std::size_t>(
        std::count_if(server_.requests().begin(), server_.requests().end(),
                      [](const std::string& path) { return path.find("/srtm/") != path.npos; }));
  }

  // Ends every download: the held tiles and all later ones are served.
  [[nodiscard]] bool finishDownloads() {
    holdTerrain_ = false;
    server_.release();
    const bool finished = common::spinUntil(
        [this] {
          const std::vector<bool> now = rows();
          return std::find(now.begin(), now.end(), true) == now.end();
        },
        60s);
    ui_.step();
    return finished;
  }
  // The store's sectors, read after every write the panel's actions queued before.
  [[nodiscard]] std::size_t storedCount() {
    auto loaded = ui_.services().terrainSectorDbService->loadAll();
    EXPECT_TRUE(ui_.scheduler().runUntil([&loaded] { return loaded.done(); }));
    return loaded.takeResult().value.value_or(Sectors()).size();
  }

  void perform(Step step) {
    switch (step) {
      case Step::selectArea:
        tapInPanel("selectArea");
        return;
      case Step::selectSmall:
      case Step::selectWorld: {
        tapInPanel("selectArea");
        const LatLng first =
            step == Step::selectSmall ? gridPoint(kTileX + 0.25, kTileY + 0.25) : LatLng{-80, -170};
        const LatLng second =
            step == Step::selectSmall ? gridPoint(kTileX + 0.75, kTileY + 0.75) : LatLng{80, 170};
        ui_.runtime()
            .container()
            ->notifier(terrainSelectionProvider)
            .setBounds(first.latitude, first.longitude, second.latitude, second.longitude);
        ui_.step();
        return;
      }
      case Step::download:
        tapInPanel("downloadButton");
        return;
      case Step::removeOrCancel:
        tapInPanel("removeOrCancel");
        ui_.step(1s);
        return;
      case Step::proceed:
      case Step::cancel:
        EXPECT_TRUE(tap([this, step] {
          return findItem(ui_.window().contentItem(), step == Step::proceed
                                                          ? QStringLiteral("confirmProceed")
                                                          : QStringLiteral("confirmCancel"));
        }));
        ui_.step(1s);
        return;
    }
  }

 private:
  UiHarness::Options options(Load load, const Sectors& stored) {
    server_.setHandler([this](const std::string& path) {
      if (path.find("/srtm/") == std::string::npos) {
        return testing::LoopbackReply{200, jpeg_};
      }
      if (holdTerrain_) {
        return testing::LoopbackReply::held();
      }
      const float heights[4] = {408, 408, 408, 408};
      return testing::LoopbackReply{
          200, QByteArray(reinterpret_cast<const char*>(heights), sizeof(heights))};
    });
    UiHarness::Options o;
    o.config.networkInterfaceIp = "127.0.0.1";
    o.services.init = [this,
                       with = PanelServices{folder_.path().toStdString(), server_.origin(),
                                            stored}](common::ProviderContainer& /*container*/) {
      return startPanelServices(&ui_.services(), with);
    };
    if (load != Load::stored) {
      o.prepareContainer = [this](common::ProviderContainer& c) {
        c.overrideWith(terrainSectorsProvider, scripted_);
      };
    }
    return o;
  }
  // Layouts place what just appeared only for a frame: one is drawn before the item is found.
  bool tap(const std::function<QQuickItem*()>& find) {
    static_cast<void>(ui_.grab());
    QQuickItem* const item = find();
    if (item == nullptr || !item->isVisible()) {
      return false;
    }
    ui_.click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    return true;
  }
  void tapInPanel(const char* name) {
    EXPECT_TRUE(tap([this, name] { return findItem(panel(), QString::fromLatin1(name)); }))
        << name << " is not shown";
  }

  QTemporaryDir folder_;
  testing::LoopbackHttpServer server_{false};
  const QByteArray jpeg_ = jpegTile();
  bool holdTerrain_ = true;
  const common::NotifierProvider<TerrainSectorsNotifier> scripted_;
  UiHarness ui_;
};

// The list's four states; at most one shows.
constexpr const char* kListStates[] = {"sectorsLoading", "sectorsError", "emptyState", "sectorRow"};

TEST(TerrainPanelFlows, TapsOnThePanelActAsShownAndTheListShowsItsState) {
  struct Case {
    const char* name;
    Load load;
    Sectors stored;
    std::vector<Step> steps;
    // The dialog's title after the last removeOrCancel; none: no dialog opened.
    const char* dialogTitle;
    // Which of kListStates shows after the steps; none: none of them.
    const char* list;
    bool selectionShown;
    // Whether each row shows a download, right after the steps and once downloads have ended.
    std::vector<bool> rowsAtOnce;
    std::vector<bool> rowsAtLast;
    // Sectors stored once downloads have ended; from the store only.
    std::size_t storedAtLast;
  };
  const std::vector<Case> cases = {
      {"loading: the ring, and + still starts a selection",
       Load::loading,
       {},
       {Step::selectArea},
       nullptr,
       "sectorsLoading",
       true,
       {},
       {},
       0},
      {"a failed load: its error in place of the list, and + still starts a selection",
       Load::failed,
       {},
       {Step::selectArea},
       nullptr,
       "sectorsError",
       true,
       {},
       {},
       0},
      {"a download within the limit starts and clears the selection",
       Load::stored,
       {},
       {Step::selectSmall, Step::download},
       nullptr,
       "sectorRow",
       false,
       {true},
       {false},
       1},
      {"a download over the limit is refused and keeps the selection",
       Load::stored,
       {},
       {Step::selectWorld, Step::download},
       nullptr,
       nullptr,
       true,
       {},
       {},
       0},
      {"delete, proceed",
       Load::stored,
       {storedSector()},
       {Step::removeOrCancel, Step::proceed},
       "Delete sector",
       "emptyState",
       false,
       {},
       {},
       0},
      {"delete, cancel",
       Load::stored,
       {storedSector()},
       {Step::removeOrCancel, Step::cancel},
       "Delete sector",
       "sectorRow",
       false,
       {false},
       {false},
       1},
      {"cancel download, proceed",
       Load::stored,
       {},
       {Step::selectSmall, Step::download, Step::removeOrCancel, Step::proceed},
       "Cancel download",
       "sectorRow",
       false,
       {true},
       {},
       0},
      {"cancel download, cancel",
       Load::stored,
       {},
       {Step::selectSmall, Step::download, Step::removeOrCancel, Step::cancel},
       "Cancel download",
       "sectorRow",
       false,
       {true},
       {false},
       1},
  };
  const auto check = [](const Case& c) {
    TerrainPanelScreen screen(c.load, c.stored);
    ASSERT_TRUE(screen.open(c.load));
    for (const Step step : c.steps) {
      screen.perform(step);
      if (step == Step::removeOrCancel) {
        ASSERT_TRUE(screen.dialogOpen());
        EXPECT_EQ(screen.dialog()->property("title").toString(),
                  QString::fromLatin1(c.dialogTitle));
      }
    }
    EXPECT_FALSE(screen.dialogOpen());
    for (const char* state : kListStates) {
      EXPECT_EQ(screen.shown(state), c.list != nullptr && std::string(state) == c.list) << state;
    }
    EXPECT_EQ(screen.shown("selectionRow"), c.selectionShown);
    EXPECT_EQ(screen.rows(), c.rowsAtOnce);
    if (c.load == Load::failed) {
      const QString error =
          findItem(screen.panel(), QStringLiteral("sectorsError"))->property("text").toString();
      EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to load sectors: ")))
          << error.toStdString();
      EXPECT_TRUE(error.contains(QStringLiteral("the disk is gone"))) << error.toStdString();
    }
    if (c.load != Load::stored) {
      return;
    }
    if (std::find(c.rowsAtOnce.begin(), c.rowsAtOnce.end(), true) != c.rowsAtOnce.end()) {
      EXPECT_TRUE(common::spinUntil([&screen] { return screen.terrainRequests() > 0; }))
          << "the download asks for its first tile";
    }
    ASSERT_TRUE(screen.finishDownloads());
    EXPECT_EQ(screen.rows(), c.rowsAtLast);
    EXPECT_EQ(screen.storedCount(), c.storedAtLast);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace lumvane::mapview
