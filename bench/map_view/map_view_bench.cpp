// The map item filling a 1920 x 1080 window, rendered offscreen with the software scene graph
// (each frame polished, synchronised, rendered and read back), over tiles that the station's tile
// image loader reads and decodes from files, one distinct PNG per tile: a steady pan and zoom
// steps against the same window with an empty item, drawn the same way, in the same run. Figures:
// what the map adds to a whole frame (its update, the tiles it decodes, its nodes and textures,
// their drawing), within it the update (camera, tile set and scene-graph nodes) with its goal of
// under 1 ms, a tile lookup of the layer at most 3 times a bare hash-map lookup, and a view that
// stays within its tiles asking the provider nothing. Each run checks the work it claims: every
// frame is drawn, every tile asked for is decoded, the camera moved as far as it was moved, the
// tiles are on screen, and the provider is asked once per tile that entered the view.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"
#include "lumvane/app/map/tile_map/tile_image_loader.h"

namespace {

using lumvane::LatLng;
using lumvane::MapTileCoordinates;
using lumvane::TileImageSource;
using lumvane::TileLayerOptions;
using lumvane::TileProvider;
using lumvane::tilemap::MapCamera;
using lumvane::tilemap::MapController;
using lumvane::tilemap::TileImageLoader;
using lumvane::tilemap::TileLayerSettings;
using lumvane::tilemap::TileLayerState;
using lumvane::tilemap::TileMapItem;
using lumvane::tilemap::TileRange;
using namespace std::chrono_literals;

constexpr double kUpdateBudgetMs = 1.0;
constexpr double kLookupBudgetRatio = 3.0;
constexpr QSize kViewport(1920, 1080);
const LatLng kStart{46.5, 7.5};
constexpr double kStartZoom = 13.0;
// The steady pan's move per 60 Hz frame, and zoom steps bouncing between two levels.
const QPointF kPanStep(-6, -4);
constexpr double kZoomStep = 0.25;
constexpr double kMinZoom = 12.0;
constexpr double kMaxZoom = 15.0;
const QPointF kCentre(kViewport.width() / 2.0, kViewport.height() / 2.0);
constexpr common::Duration kFrame = 16ms;
// Frames of each run, fixed so that the tiles a run loads are known and encoded before it.
constexpr int kFrames = 240;

constexpr const char* kPan = "pan";
constexpr const char* kZoom = "zoom_steps";
constexpr const char* kEmpty = "empty_scene";
constexpr const char* kLayerLookups = "tile_set_within_a_tile";
constexpr const char* kBareLookups = "bare_hash_map";

bool failed = false;

void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

// Where each tile's encoded image lies: one file per tile, so no two tiles share a decoded image.
class TileFiles : public TileProvider {
 public:
  explicit TileFiles(std::string folder) : folder_(std::move(folder)) {}

  [[nodiscard]] TileImageSource getImage(const MapTileCoordinates& tile,
                                         const TileLayerOptions& /*options*/) const override {
    ++calls_;
    return {TileImageSource::Kind::file, pathOf(tile), {}};
  }

  [[nodiscard]] std::string pathOf(const MapTileCoordinates& tile) const {
    return folder_ + '/' + std::to_string(tile.z) + '-' + std::to_string(tile.x) + '-' +
           std::to_string(tile.y) + ".png";
  }
  [[nodiscard]] std::int64_t calls() const noexcept { return calls_; }

 private:
  std::string folder_;
  mutable std::int64_t calls_ = 0;
};

// The folder of the encoded tiles, made before the runs.
std::string tileFolder;

// The settings the application's base layer uses.
TileLayerSettings layerSettings() { return {}; }

// The tiles a layer looks up in one update: the view and the buffer loaded ahead of a pan.
TileRange loadedRange(const TileLayerState& layer) {
  return layer.visible().grown(layerSettings().panBuffer);
}

// One frame's camera move of each run; the same moves plan the tiles the run loads.
struct PanMove {
  void operator()(MapController& controller) const { controller.panBy(kPanStep); }
};

// Zoom steps around the centre, bouncing between two levels.
class ZoomMove {
 public:
  void operator()(MapController& controller) {
    const double zoom = controller.camera().zoom();
    if (zoom + step_ > kMaxZoom || zoom + step_ < kMinZoom) {
      step_ = -step_;
    }
    controller.zoomAround(kCentre, step_);
  }

 private:
  double step_ = kZoomStep;
};

using TileSet = std::map<std::uint64_t, MapTileCoordinates>;

// Every tile a layer loads while a camera at the start makes kFrames moves: the view and its pan
// buffer before and after each move.
template <typename Move>
void addTilesAlong(Move move, TileSet& tiles) {
  MapController controller(MapCamera({0, 0}, 0, 0, 22));
  controller.setViewport(QSizeF(kViewport));
  controller.moveTo(kStart, kStartZoom);
  const auto add = [&] {
    const TileRange range = lumvane::tilemap::visibleTileRange(controller.camera(), layerSettings())
                                .grown(layerSettings().panBuffer);
    for (std::int64_t y = range.minY; y <= range.maxY; ++y) {
      for (std::int64_t x = range.minX; x <= range.maxX; ++x) {
        const MapTileCoordinates tile{x, y, range.z};
        tiles.emplace(lumvane::tilemap::tileKey(tile), tile);
      }
    }
  };
  add();
  for (int frame = 0; frame < kFrames; ++frame) {
    move(controller);
    add();
  }
}

// A tile with detail of its own, as a map tile has: blocks and roads placed by its coordinates
// over a ground colour, anti-aliased.
QImage tileImage(const MapTileCoordinates& tile) {
  const std::uint64_t key = lumvane::tilemap::tileKey(tile);
  std::mt19937 random(static_cast<std::uint32_t>(key ^ (key >> 32)));
  const auto below = [&random](std::uint32_t limit) { return static_cast<int>(random() % limit); };
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(below(360), 30, 235));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 24; ++i) {
    painter.setBrush(QColor::fromHsv(below(360), 50 + below(80), 160 + below(80)));
    painter.drawRect(below(240), below(240), 8 + below(40), 8 + below(40));
  }
  for (int i = 0; i < 10; ++i) {
    painter.setPen(QPen(QColor::fromHsv(below(60), 20 + below(60), 250), 2 + below(7)));
    painter.drawLine(below(256), below(256), below(256), below(256));
  }
  return image;
}

// Encodes every tile the pan and the zoom steps load; false when a file could not be written.
bool writeTiles(const std::string& folder) {
  TileSet tiles;
  addTilesAlong(PanMove{}, tiles);
  addTilesAlong(ZoomMove{}, tiles);
  const TileFiles files(folder);
  for (const auto& [key, tile] : tiles) {
    if (!tileImage(tile).save(QString::fromStdString(files.pathOf(tile)), "PNG")) {
      return false;
    }
  }
  std::printf("%zu tiles encoded as PNG\n", tiles.size());
  return true;
}

// Tiles of `next` that `previous` did not hold.
std::int64_t entered(const TileRange& previous, const TileRange& next) {
  std::int64_t count = 0;
  for (std::int64_t y = next.minY; y <= next.maxY; ++y) {
    for (std::int64_t x = next.minX; x <= next.maxX; ++x) {
      count += previous.contains({x, y, next.z}) ? 0 : 1;
    }
  }
  return count;
}

bool sameTiles(const TileRange& a, const TileRange& b) {
  return a.z == b.z && a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

// The camera with the view's top-left corner in the middle of a tile, so that half a tile of
// panning either way crosses no edge.
MapCamera midTileCamera() {
  MapCamera camera(kStart, kStartZoom, 0, 22);
  camera.setViewport(QSizeF(kViewport));
  const QPointF topLeft = camera.topLeftPixel();
  camera.panBy({std::fmod(topLeft.x(), 256.0) - 128, std::fmod(topLeft.y(), 256.0) - 128});
  return camera;
}

// The tile loads the map asked for, and how they ended.
struct Loads {
  std::int64_t requested = 0;
  std::int64_t decoded = 0;
  std::int64_t failed = 0;
};

// One window at 1920 x 1080 with the map over the encoded tiles, or an empty item in its place.
// Time is virtual: each frame moves it on by a 60 Hz frame, which also runs what the loop had
// waiting (the loader's reads and decodes, the layer taking their images).
class Scene {
 public:
  explicit Scene(bool withMap) {
    window_.resize(kViewport);
    if (withMap) {
      auto map = std::make_unique<TileMapItem>();
      map->controller().moveTo(kStart, kStartZoom);
      map->setTileLayer(QStringLiteral("files"), tiles_, TileLayerOptions{}, layerSettings(),
                        [this](const MapTileCoordinates&, const TileImageSource& source,
                               std::function<void(std::optional<QImage>)> done) {
                          ++loads_.requested;
                          loader_.load(source,
                                       [this, done = std::move(done)](std::optional<QImage> image) {
                                         ++(image ? loads_.decoded : loads_.failed);
                                         done(std::move(image));
                                       });
                        });
      map_ = map.get();
      content_ = std::move(map);
    } else {
      content_ = std::make_unique<QQuickItem>();
    }
    content_->setParentItem(window_.contentItem());
    content_->setSize(QSizeF(kViewport));
    QObject::connect(
        &window_, &QQuickWindow::beforeSynchronizing, &window_, [this] { syncClock_.start(); },
        Qt::DirectConnection);
    QObject::connect(
        &window_, &QQuickWindow::afterSynchronizing, &window_,
        [this] { syncNs_ += syncClock_.nsecsElapsed(); }, Qt::DirectConnection);
    window_.show();
    // The first frames decode the first view and make every node; the runs measure the frames
    // after them.
    static_cast<void>(settle());
    syncNs_ = 0;
    loadNs_ = 0;
    framesDrawn_ = 0;
    loads_ = {};
  }
  ~Scene() { content_.reset(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Frames until the tiles asked for are decoded and the newest have faded in.
  [[nodiscard]] QImage settle() {
    QImage frame;
    for (common::Duration shown{}; shown <= layerSettings().fadeIn; shown += kFrame) {
      frame = drawFrame();
    }
    return frame;
  }

  [[nodiscard]] QImage drawFrame() {
    QElapsedTimer clock;
    clock.start();
    scheduler_.advance(kFrame);
    loadNs_ += clock.nsecsElapsed();
    QImage frame = window_.grabWindow();
    framesDrawn_ += frame.size() == kViewport ? 1 : 0;
    return frame;
  }

  [[nodiscard]] TileMapItem* map() const noexcept { return map_; }
  [[nodiscard]] const TileFiles& tiles() const noexcept { return *tiles_; }
  [[nodiscard]] const Loads& loads() const noexcept { return loads_; }
  [[nodiscard]] std::int64_t syncNs() const noexcept { return syncNs_; }
  [[nodiscard]] std::int64_t loadNs() const noexcept { return loadNs_; }
  [[nodiscard]] std::int64_t framesDrawn() const noexcept { return framesDrawn_; }

 private:
  common::FakeScheduler scheduler_;
  std::shared_ptr<TileFiles> tiles_ = std::make_shared<TileFiles>(tileFolder);
  TileImageLoader loader_;
  Loads loads_;
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> content_;
  TileMapItem* map_ = nullptr;
  QElapsedTimer syncClock_;
  std::int64_t syncNs_ = 0;
  std::int64_t loadNs_ = 0;
  std::int64_t framesDrawn_ = 0;
};

// Every tile the map asked for was decoded, and every frame drawn; why not when not.
std::optional<std::string> unfinishedWork(const Scene& scene, std::int64_t frames) {
  const Loads& loads = scene.loads();
  if (scene.framesDrawn() < frames) {
    return "drew " + std::to_string(scene.framesDrawn()) + " of " + std::to_string(frames) +
           " frames";
  }
  if (loads.requested == 0 || loads.decoded != loads.requested) {
    return "decoded " + std::to_string(loads.decoded) + " of " + std::to_string(loads.requested) +
           " tiles asked for (" + std::to_string(loads.failed) + " failed)";
  }
  return std::nullopt;
}

// Per-frame averages of a run, as counters of its row.
struct FrameFigures {
  std::int64_t frames = 0;
  std::int64_t updateNs = 0;
  std::int64_t setLookups = 0;
  std::int64_t nodeLookups = 0;

  void report(benchmark::State& state, const Scene& scene) const {
    const auto perFrame = [this](double total) {
      return frames > 0 ? total / static_cast<double>(frames) : 0.0;
    };
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["update_ms"] = perFrame(static_cast<double>(updateNs)) / 1e6;
    state.counters["decode_ms"] = perFrame(static_cast<double>(scene.loadNs())) / 1e6;
    state.counters["sync_ms"] = perFrame(static_cast<double>(scene.syncNs())) / 1e6;
    state.counters["tiles_decoded"] = perFrame(static_cast<double>(scene.loads().decoded));
    state.counters["set_lookups"] = perFrame(static_cast<double>(setLookups));
    state.counters["node_lookups"] = perFrame(static_cast<double>(nodeLookups));
  }
};

// Whether the middle of the last frame shows a tile rather than the map's background.
bool showsTiles(const QImage& frame, const TileMapItem& map) {
  const QRgb centre = frame.pixel(frame.width() / 2, frame.height() / 2);
  return frame.width() == kViewport.width() && QColor(centre) != map.backgroundColor() &&
         map.tileNodes() > 0;
}

// One frame of the map: the move (camera and tile set), then the frame's turn (the tiles asked
// for decoded), polish, sync and render.
template <typename Move>
bool mapFrame(Scene& scene, FrameFigures& figures, Move& move) {
  TileMapItem& map = *scene.map();
  QElapsedTimer clock;
  clock.start();
  move(map.controller());
  figures.updateNs += clock.nsecsElapsed();
  ++figures.frames;
  const QImage frame = scene.drawFrame();
  // The layer's look-ups of its update, and one per tile node the frame keeps or makes.
  figures.setLookups += loadedRange(*map.tileLayer()).count();
  figures.nodeLookups += static_cast<std::int64_t>(map.tileNodes());
  return frame.width() == kViewport.width();
}

void pan(benchmark::State& state) {
  Scene scene(true);
  TileMapItem& map = *scene.map();
  const QPointF startPixel = map.controller().camera().topLeftPixel();
  FrameFigures figures;
  PanMove move;
  std::int64_t callsWithinATile = 0;
  std::int64_t expectedCalls = 0;
  const std::int64_t callsBefore = scene.tiles().calls();
  for (auto _ : state) {
    const TileRange before = loadedRange(*map.tileLayer());
    const std::int64_t calls = scene.tiles().calls();
    if (!mapFrame(scene, figures, move)) {
      fail(state, "a frame was not drawn");
      return;
    }
    const TileRange after = loadedRange(*map.tileLayer());
    if (sameTiles(before, after)) {
      callsWithinATile += scene.tiles().calls() - calls;
    }
    expectedCalls += entered(before, after);
  }
  figures.report(state, scene);
  const QPointF moved = startPixel - map.controller().camera().topLeftPixel();
  const QPointF expected = kPanStep * static_cast<double>(figures.frames);
  const auto unfinished = unfinishedWork(scene, figures.frames);
  const QImage frame = scene.settle();
  if (unfinished) {
    fail(state, unfinished->c_str());
  } else if (std::abs(moved.x() - expected.x()) > 0.5 || std::abs(moved.y() - expected.y()) > 0.5) {
    fail(state, "the camera did not move as far as it was panned");
  } else if (!showsTiles(frame, map)) {
    fail(state, "the view shows no tiles");
  } else if (callsWithinATile != 0) {
    fail(state, "the provider was asked while the view stayed within its tiles");
  } else if (scene.tiles().calls() - callsBefore != expectedCalls) {
    fail(state, "the provider was not asked once per tile that entered the view");
  }
  state.counters["provider_calls"] = static_cast<double>(scene.tiles().calls() - callsBefore);
}

void zoomSteps(benchmark::State& state) {
  Scene scene(true);
  TileMapItem& map = *scene.map();
  FrameFigures figures;
  ZoomMove move;
  double lowest = kStartZoom;
  double highest = kStartZoom;
  for (auto _ : state) {
    if (!mapFrame(scene, figures, move)) {
      fail(state, "a frame was not drawn");
      return;
    }
    lowest = std::min(lowest, map.controller().camera().zoom());
    highest = std::max(highest, map.controller().camera().zoom());
  }
  figures.report(state, scene);
  const auto unfinished = unfinishedWork(scene, figures.frames);
  const QImage frame = scene.settle();
  const MapCamera& camera = map.controller().camera();
  if (unfinished) {
    fail(state, unfinished->c_str());
  } else if (lowest != kMinZoom || highest != kMaxZoom) {
    fail(state, "the camera did not zoom between its two levels");
  } else if (map.tileLayer()->visible().z != std::lround(camera.zoom()) ||
             !showsTiles(frame, map)) {
    fail(state, "the view does not show the tiles of its zoom");
  }
}

void emptyScene(benchmark::State& state) {
  Scene scene(false);
  std::int64_t frames = 0;
  for (auto _ : state) {
    ++frames;
    if (scene.drawFrame().width() != kViewport.width()) {
      fail(state, "a frame was not drawn");
      return;
    }
  }
  if (scene.framesDrawn() != frames) {
    fail(state, "a frame was not drawn");
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["decode_ms"] =
      static_cast<double>(scene.loadNs()) / static_cast<double>(frames) / 1e6;
  state.counters["sync_ms"] =
      static_cast<double>(scene.syncNs()) / static_cast<double>(frames) / 1e6;
}

// A layer over tiles that are never loaded, at the camera in the middle of a tile.
class IdleLayer {
 public:
  IdleLayer()
      : layer_(tiles_, TileLayerOptions{}, layerSettings(), cache_,
               [](const MapTileCoordinates&, const TileImageSource&) {}) {}

  TileLayerState& layer() noexcept { return layer_; }
  [[nodiscard]] std::int64_t calls() const noexcept { return tiles_.calls(); }

 private:
  TileFiles tiles_{tileFolder};
  lumvane::tilemap::TileImageCache cache_{std::size_t{32} << 20};
  TileLayerState layer_;
};

// The layer's update while the view moves within its tiles: every tile of the view and of the
// pan buffer looked up, none made.
void layerLookups(benchmark::State& state) {
  IdleLayer idle;
  TileLayerState& layer = idle.layer();
  MapCamera camera = midTileCamera();
  layer.update(camera, {});
  const std::int64_t callsBefore = idle.calls();
  const std::int64_t lookups = loadedRange(layer).count();
  double direction = 1;
  for (auto _ : state) {
    camera.panBy({direction, direction});
    direction = -direction;
    layer.update(camera, {});
  }
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["tiles"] = static_cast<double>(layer.size());
  if (idle.calls() != callsBefore || static_cast<std::int64_t>(layer.size()) != lookups) {
    fail(state, "the view left its tiles");
  }
}

// The same keys looked up in a bare map of as many tiles.
void bareLookups(benchmark::State& state) {
  IdleLayer idle;
  TileLayerState& layer = idle.layer();
  layer.update(midTileCamera(), {});
  const TileRange range = loadedRange(layer);
  std::unordered_map<std::uint64_t, TileLayerState::Tile> bare;
  layer.forEach([&bare](const TileLayerState::Tile& tile) {
    bare.emplace(lumvane::tilemap::tileKey(tile.coordinates), tile);
  });
  std::int64_t found = 0;
  for (auto _ : state) {
    for (std::int64_t y = range.minY; y <= range.maxY; ++y) {
      for (std::int64_t x = range.minX; x <= range.maxX; ++x) {
        found += bare.contains(lumvane::tilemap::tileKey({x, y, range.z})) ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["lookups"] = static_cast<double>(range.count());
  if (found != range.count() * static_cast<std::int64_t>(state.iterations())) {
    fail(state, "a tile was missing from the bare map");
  }
}

// The reported name of a run of kFrames frames.
std::string framesRun(const char* name) {
  return std::string(name) + "/iterations:" + std::to_string(kFrames) + "/real_time";
}

void summary(const bench::RatioReporter& reporter) {
  const std::string emptyRun = framesRun(kEmpty);
  const auto empty = reporter.time(emptyRun);
  const auto emptySync = reporter.counter(emptyRun, "sync_ms");
  const auto emptyTurn = reporter.counter(emptyRun, "decode_ms");
  if (empty && emptySync && emptyTurn) {
    std::printf("\nms per 1920 x 1080 frame drawn and read back (empty scene %.3f):\n", *empty);
    for (const char* name : {kPan, kZoom}) {
      const std::string run = framesRun(name);
      const auto time = reporter.time(run);
      const auto update = reporter.counter(run, "update_ms");
      const auto decode = reporter.counter(run, "decode_ms");
      const auto sync = reporter.counter(run, "sync_ms");
      const auto tiles = reporter.counter(run, "tiles_decoded");
      if (!time || !update || !decode || !sync || !tiles) {
        reporter.goals().check(std::string(name) + ": update added (camera, tiles and nodes)",
                               std::nullopt, bench::Bound::below, kUpdateBudgetMs, " ms");
        continue;
      }
      std::printf("  %-12s %.3f ms, %.3f ms more than the empty scene\n", name, *time,
                  *time - *empty);
      reporter.printRatio(std::string(name) + " over the empty scene", run, emptyRun);
      const double nodes = *sync - *emptySync;
      const double decoding = *decode - *emptyTurn;
      std::printf(
          "    of it: update %.3f, %.2f tiles read and decoded %.3f, nodes and textures %.3f, "
          "drawing %.3f\n",
          *update, *tiles, decoding, nodes, *time - *empty - *update - decoding - nodes);
      reporter.goals().check(std::string(name) + ": update added (camera, tiles and nodes)",
                             *update + nodes, bench::Bound::below, kUpdateBudgetMs, " ms");
    }
  } else {
    reporter.goals().check("the empty scene, for the update's goal", std::nullopt,
                           bench::Bound::below, kUpdateBudgetMs, " ms");
  }
  const auto setLookups = reporter.counter(framesRun(kPan), "set_lookups");
  const auto nodeLookups = reporter.counter(framesRun(kPan), "node_lookups");
  const auto layer = reporter.time(kLayerLookups);
  const auto bare = reporter.time(kBareLookups);
  const auto layerCount = reporter.counter(kLayerLookups, "lookups");
  const auto bareCount = reporter.counter(kBareLookups, "lookups");
  if (setLookups && nodeLookups) {
    std::printf("\ntile lookups per frame of the pan: %.1f (tile set %.1f, nodes %.1f)\n",
                *setLookups + *nodeLookups, *setLookups, *nodeLookups);
  }
  std::optional<double> lookupRatio;
  if (layer && bare && layerCount && bareCount && *layerCount > 0 && *bareCount > 0) {
    const double layerNs = *layer / *layerCount;
    const double bareNs = *bare / *bareCount;
    lookupRatio = layerNs / bareNs;
    std::printf("ns per lookup: layer update %.2f, bare hash map %.2f\n", layerNs, bareNs);
  }
  reporter.goals().check("a tile lookup of the layer / a bare hash-map lookup", lookupRatio,
                         bench::Bound::atMost, kLookupBudgetRatio, "x");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const QGuiApplication app(argc, argv);
  const QTemporaryDir folder;
  tileFolder = folder.path().toStdString();
  if (!folder.isValid() || !writeTiles(tileFolder)) {
    std::fprintf(stderr, "the tiles could not be written\n");
    return 1;
  }
  using Run = void (*)(benchmark::State&);
  for (const auto& [name, run] :
       {std::pair<const char*, Run>{kPan, pan}, std::pair<const char*, Run>{kZoom, zoomSteps},
        std::pair<const char*, Run>{kEmpty, emptyScene}}) {
    benchmark::RegisterBenchmark(name, run)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kFrames)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(kLayerLookups, layerLookups)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(kBareLookups, bareLookups)->Unit(benchmark::kNanosecond);
  const int status = bench::runBenchmarks(argc, argv, summary);
  return failed ? 1 : status;
}
