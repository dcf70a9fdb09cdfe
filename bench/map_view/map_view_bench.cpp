// The map item filling a 1920 x 1080 window over generated tiles, rendered offscreen with the
// software scene graph (each frame polished, synchronised, rendered and read back): a steady pan
// and zoom steps against the same window with an empty item, in the same run. Goals: the update
// the map adds to a frame (camera, tile set and scene-graph nodes, without rasterising) stays
// under 1 ms; a tile lookup of the layer costs at most 3 times a bare hash-map lookup; a view
// that stays within its tiles asks the provider nothing. Each run checks the work it claims:
// every frame is drawn, the camera moved as far as it was moved, the tiles are on screen, and
// the provider is asked once per tile that entered the view.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "bench/support/ratio_reporter.h"
#include "lumvane/app/widgets/map/tile_map/tile_map_item.h"

namespace {

using lumvane::LatLng;
using lumvane::MapTileCoordinates;
using lumvane::TileImageSource;
using lumvane::TileLayerOptions;
using lumvane::TileProvider;
using lumvane::tilemap::MapCamera;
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
constexpr common::Duration kFrame = 16ms;

constexpr const char* kPan = "pan/real_time";
constexpr const char* kZoom = "zoom_steps/real_time";
constexpr const char* kEmpty = "empty_scene/real_time";
constexpr const char* kLayerLookups = "tile_set_within_a_tile";
constexpr const char* kBareLookups = "bare_hash_map";

bool failed = false;
bool met = true;

void fail(benchmark::State& state, const char* why) {
  failed = true;
  state.SkipWithError(why);
}

// Tiles of a few flat colours with a darker edge, made once: the loader hands them out at once,
// so no decoding or file reading is measured.
class GeneratedTiles : public TileProvider {
 public:
  GeneratedTiles() {
    for (std::size_t i = 0; i < images_.size(); ++i) {
      QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor::fromHsv(static_cast<int>(i) * 45, 90, 230));
      QPainter painter(&image);
      painter.setPen(QColor(60, 60, 60));
      painter.drawRect(0, 0, 255, 255);
      images_[i] = image;
    }
  }

  [[nodiscard]] TileImageSource getImage(const MapTileCoordinates& tile,
                                         const TileLayerOptions& /*options*/) const override {
    ++calls_;
    return {TileImageSource::Kind::file,
            std::to_string(tile.z) + '/' + std::to_string(tile.x) + '/' + std::to_string(tile.y),
            {}};
  }

  [[nodiscard]] const QImage& imageFor(const MapTileCoordinates& tile) const {
    return images_[static_cast<std::size_t>(tile.x + 3 * tile.y) % images_.size()];
  }
  [[nodiscard]] std::int64_t calls() const noexcept { return calls_; }

 private:
  std::array<QImage, 8> images_;
  mutable std::int64_t calls_ = 0;
};

// The settings the application's base layer uses.
TileLayerSettings layerSettings() { return {}; }

// The tiles a layer looks up in one update: the view and the buffer loaded ahead of a pan.
TileRange loadedRange(const TileLayerState& layer) {
  return layer.visible().grown(layerSettings().panBuffer);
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

// One window at 1920 x 1080 with the map over generated tiles, or an empty item in its place.
class Scene {
 public:
  explicit Scene(bool withMap) {
    window_.resize(kViewport);
    if (withMap) {
      auto map = std::make_unique<TileMapItem>();
      map->setClock([this] { return clock_; });
      map->controller().moveTo(kStart, kStartZoom);
      map->setTileLayer(QStringLiteral("generated"), tiles_, TileLayerOptions{}, layerSettings(),
                        [tiles = tiles_](const MapTileCoordinates& tile, const TileImageSource&,
                                         std::function<void(std::optional<QImage>)> done) {
                          done(tiles->imageFor(tile));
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
    // The first frame makes every node; the runs measure the frames after it.
    static_cast<void>(drawFrame());
    syncNs_ = 0;
  }
  ~Scene() { content_.reset(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Frames until the newest tiles have faded in.
  [[nodiscard]] QImage settle() {
    QImage frame;
    for (common::Duration shown{}; shown <= layerSettings().fadeIn; shown += kFrame) {
      frame = drawFrame();
    }
    return frame;
  }

  [[nodiscard]] QImage drawFrame() {
    clock_ += kFrame;
    QCoreApplication::sendPostedEvents();
    return window_.grabWindow();
  }

  [[nodiscard]] TileMapItem* map() const noexcept { return map_; }
  [[nodiscard]] const GeneratedTiles& tiles() const noexcept { return *tiles_; }
  [[nodiscard]] std::int64_t syncNs() const noexcept { return syncNs_; }

 private:
  std::shared_ptr<GeneratedTiles> tiles_ = std::make_shared<GeneratedTiles>();
  common::Duration clock_{};
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> content_;
  TileMapItem* map_ = nullptr;
  QElapsedTimer syncClock_;
  std::int64_t syncNs_ = 0;
};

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
    state.counters["sync_ms"] = perFrame(static_cast<double>(scene.syncNs())) / 1e6;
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

// One frame of the map: the move (camera and tile set), then polish, sync and render.
template <typename Move>
bool mapFrame(Scene& scene, FrameFigures& figures, Move&& move) {
  TileMapItem& map = *scene.map();
  QElapsedTimer clock;
  clock.start();
  move(map);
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
  std::int64_t callsWithinATile = 0;
  std::int64_t expectedCalls = 0;
  const std::int64_t callsBefore = scene.tiles().calls();
  QImage last;
  for (auto _ : state) {
    const TileRange before = loadedRange(*map.tileLayer());
    const std::int64_t calls = scene.tiles().calls();
    if (!mapFrame(scene, figures, [](TileMapItem& item) { item.controller().panBy(kPanStep); })) {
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
  const QImage frame = scene.settle();
  if (std::abs(moved.x() - expected.x()) > 0.5 || std::abs(moved.y() - expected.y()) > 0.5) {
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
  const QPointF centre(kViewport.width() / 2.0, kViewport.height() / 2.0);
  FrameFigures figures;
  double step = kZoomStep;
  for (auto _ : state) {
    const double zoom = map.controller().camera().zoom();
    if (zoom + step > kMaxZoom || zoom + step < kMinZoom) {
      step = -step;
    }
    if (!mapFrame(scene, figures,
                  [&](TileMapItem& item) { item.controller().zoomAround(centre, step); })) {
      fail(state, "a frame was not drawn");
      return;
    }
  }
  figures.report(state, scene);
  const QImage frame = scene.settle();
  const MapCamera& camera = map.controller().camera();
  if (figures.frames > 4 && camera.zoom() == kStartZoom) {
    fail(state, "the camera did not zoom");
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
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["sync_ms"] =
      static_cast<double>(scene.syncNs()) / static_cast<double>(frames) / 1e6;
}

// The layer's update while the view moves within its tiles: every tile of the view and of the
// pan buffer looked up, none made.
void layerLookups(benchmark::State& state) {
  GeneratedTiles tiles;
  lumvane::tilemap::TileImageCache cache(std::size_t{32} << 20);
  TileLayerState layer(tiles, TileLayerOptions{}, layerSettings(), cache,
                       [](const MapTileCoordinates&, const TileImageSource&) {});
  MapCamera camera = midTileCamera();
  layer.update(camera, {});
  const std::int64_t callsBefore = tiles.calls();
  const std::int64_t lookups = loadedRange(layer).count();
  double direction = 1;
  for (auto _ : state) {
    camera.panBy({direction, direction});
    direction = -direction;
    layer.update(camera, {});
  }
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["tiles"] = static_cast<double>(layer.size());
  if (tiles.calls() != callsBefore || static_cast<std::int64_t>(layer.size()) != lookups) {
    fail(state, "the view left its tiles");
  }
}

// The same keys looked up in a bare map of as many tiles.
void bareLookups(benchmark::State& state) {
  GeneratedTiles tiles;
  lumvane::tilemap::TileImageCache cache(std::size_t{32} << 20);
  TileLayerState layer(tiles, TileLayerOptions{}, layerSettings(), cache,
                       [](const MapTileCoordinates&, const TileImageSource&) {});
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

void summary(const bench::RatioReporter& reporter) {
  const auto empty = reporter.time(kEmpty);
  const auto emptySync = reporter.counter(kEmpty, "sync_ms");
  if (empty && emptySync) {
    std::printf("\nms per 1920 x 1080 frame (empty scene %.3f):\n", *empty);
    for (const char* run : {kPan, kZoom}) {
      const auto time = reporter.time(run);
      const auto update = reporter.counter(run, "update_ms");
      const auto sync = reporter.counter(run, "sync_ms");
      if (!time || !update || !sync) {
        continue;
      }
      const double added = *update + *sync - *emptySync;
      const bool within = added < kUpdateBudgetMs;
      met = met && within;
      std::printf("  %-12s %.3f ms, %.3f ms more than the empty scene\n", run, *time,
                  *time - *empty);
      reporter.printRatio(std::string(run) + " over the empty scene", run, kEmpty);
      std::printf(
          "    update added (camera and tiles %.3f, nodes %.3f): %.3f ms "
          "(goal below %.1f ms): %s\n",
          *update, *sync - *emptySync, added, kUpdateBudgetMs, within ? "met" : "MISSED");
    }
  }
  const auto setLookups = reporter.counter(kPan, "set_lookups");
  const auto nodeLookups = reporter.counter(kPan, "node_lookups");
  const auto layer = reporter.time(kLayerLookups);
  const auto bare = reporter.time(kBareLookups);
  const auto layerCount = reporter.counter(kLayerLookups, "lookups");
  const auto bareCount = reporter.counter(kBareLookups, "lookups");
  if (setLookups && nodeLookups) {
    std::printf("\ntile lookups per frame of the pan: %.1f (tile set %.1f, nodes %.1f)\n",
                *setLookups + *nodeLookups, *setLookups, *nodeLookups);
  }
  if (layer && bare && layerCount && bareCount && *layerCount > 0 && *bareCount > 0) {
    const double layerNs = *layer / *layerCount;
    const double bareNs = *bare / *bareCount;
    const bool within = layerNs <= kLookupBudgetRatio * bareNs;
    met = met && within;
    std::printf(
        "ns per lookup: layer update %.2f, bare hash map %.2f: %.2fx (goal at most %.0fx): "
        "%s\n",
        layerNs, bareNs, layerNs / bareNs, kLookupBudgetRatio, within ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const QGuiApplication app(argc, argv);
  benchmark::RegisterBenchmark("pan", pan)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("zoom_steps", zoomSteps)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("empty_scene", emptyScene)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(kLayerLookups, layerLookups)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(kBareLookups, bareLookups)->Unit(benchmark::kNanosecond);
  const int status = bench::runBenchmarks(argc, argv, summary);
  return met && !failed ? status : 1;
}
