#pragma once

#include <QImage>
#include <QPointF>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/app/service_manager/drone_connection.h"
#include "lumvane/app/shell/engine_singleton.h"
#include "lumvane/app/shell/quick/app_runtime.h"
#include "lumvane/storage/entities/app_config.h"
#include "lumvane/storage/entities/controls_mapping.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"

namespace lumvane::uitest {

// The configuration notifier of the harness: built from a fixed record, set directly by tests.
class FixedAppConfigNotifier : public AppConfigNotifier {
 public:
  explicit FixedAppConfigNotifier(AppConfig config) : config_(std::move(config)) {}
  AppConfig build() override { return config_; }
  void set(AppConfig config) { setState(std::move(config)); }

 private:
  AppConfig config_;
};

class FixedControlsMappingNotifier : public ControlsMappingNotifier {
 public:
  explicit FixedControlsMappingNotifier(ControlsMapping mapping) : mapping_(std::move(mapping)) {}
  ControlsMapping build() override { return mapping_; }

 private:
  ControlsMapping mapping_;
};

// While it lives, every Qt warning (a QML module not installed, a ReferenceError or TypeError, a
// binding loop, a component that failed) fails the running test, but for those Qt gives for a
// known reason of its own.
class FailOnQtWarnings {
 public:
  FailOnQtWarnings();
  FailOnQtWarnings(const FailOnQtWarnings&) = delete;
  FailOnQtWarnings& operator=(const FailOnQtWarnings&) = delete;
  ~FailOnQtWarnings();
};

// What a root needs before it loads as the host's does (the QML modules come with the link): map
// tiles from loopback unless a test serves them itself.
void prepareScreens();

// The application root in an offscreen window with the software scene graph, over a fresh state
// container given empty station services (tests fill the fields they need) and a drone
// connection over them. Time is virtual: nothing runs, animations included, until `step` moves
// it. The screens are prepared as the host prepares them, and Qt warnings fail the running test
// while the harness lives.
class UiHarness {
 public:
  struct Options {
    Options();
    AppConfig config;
    ControlsMapping controlsMapping;
    std::vector<AppLocale> systemLocales;
    QSize size;
    // The services' start and stop; by default start succeeds at once and stop does nothing.
    AppServices services;
    // Fills the station services as the services start, before the root is built; tests may
    // also fill them later, for the screens built from then on.
    std::function<void(StationServices&)> fillServices;
    // The log file; by default app.log in a fresh temporary folder.
    std::function<common::Result<std::string>()> logFilePath;
    // Further provider overrides (fake state for a screen), applied after the harness's own.
    std::function<void(common::ProviderContainer&)> prepareContainer;
    // The profile's lock; by default none is taken.
    std::function<common::Result<std::unique_ptr<ProfileLock>>()> lockProfile;
  };

  UiHarness();
  explicit UiHarness(Options options);
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;
  ~UiHarness();

  // Moves virtual time by `duration` (posted work, timers, Qt events, animations, layout).
  void step(common::Duration duration = common::Duration::zero());

  [[nodiscard]] common::FakeScheduler& scheduler() noexcept { return scheduler_; }
  [[nodiscard]] AppRuntime& runtime() noexcept { return *runtime_; }
  // The object the pages see as the singleton T of the runtime's engine.
  template <class T>
  [[nodiscard]] T& singleton() {
    return *engineSingleton<T>(*runtime_->engine());
  }
  [[nodiscard]] QQuickWindow& window() noexcept { return *window_; }
  [[nodiscard]] StationServices& services() noexcept { return services_; }
  [[nodiscard]] const std::optional<AppExit>& exitAnswer() const noexcept { return exit_; }
  [[nodiscard]] int exitAnswers() const noexcept { return exitAnswers_; }
  [[nodiscard]] std::string logPath() const;

  // The configuration notifier the root reads (set it to change developer mode or language).
  [[nodiscard]] FixedAppConfigNotifier& config();

  [[nodiscard]] QQuickItem* find(const QString& objectName) const;
  // The same among every item of the window, a list's or a repeater's too (no QObject children
  // of the page).
  [[nodiscard]] QQuickItem* findItem(const QString& objectName) const;
  // The page on top of the stack and what its loader shows (null while dropped).
  [[nodiscard]] QQuickItem* topPage() const;
  [[nodiscard]] static QQuickItem* pageContent(QQuickItem* page);
  [[nodiscard]] int pageCount() const;

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void click(QPointF point, Qt::MouseButton button = Qt::LeftButton);

  // A frame now, as the window's next update would make it: the layout still pending (polish) is
  // done first. The window's own update waits on a real-time timer, so a test that taps what it
  // has just built makes a frame before it reads where to tap.
  void frame();
  [[nodiscard]] QImage grab();
  [[nodiscard]] bool savePng(const QString& path);

 private:
  class AnimationClock;

  FailOnQtWarnings warnings_;
  common::FakeScheduler scheduler_;
  QTemporaryDir logFolder_;
  Options options_;
  StationServices services_;
  DroneConnection drones_{services_};
  common::NotifierProvider<AppConfigNotifier> configProvider_;
  common::NotifierProvider<ControlsMappingNotifier> mappingProvider_;
  std::unique_ptr<AnimationClock> animations_;
  std::unique_ptr<QQuickWindow> window_;
  std::optional<AppExit> exit_;
  int exitAnswers_ = 0;
  std::unique_ptr<AppRuntime> runtime_;
};

}  // namespace lumvane::uitest
