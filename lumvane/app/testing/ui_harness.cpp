/*
 * Runs the application root in a window on a fake clock, so a test decides when time passes. The
 * constructor installs the animation driver, then makes the window and last the runtime, whose
 * callbacks and provider overrides point back at the harness's own members. After that `step`
 * drives the scheduler, the animations and Qt's event queue together; key presses, clicks and
 * grabs end or begin with it. The lookups only read the item tree as it stands, and `frame`
 * renders without moving time. A counted guard turns Qt warnings into test failures.
 */
#include "lumvane/app/testing/ui_harness.h"

#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "common/logger/logger.h"
#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane::uitest {
namespace {

common::Task<common::QxErrorPtr> startNothing(common::ProviderContainer& /*container*/) {
  co_return nullptr;
}

common::Task<void> stopNothing() { co_return; }

// Guards nest: the outermost installs the handler and restores the one before it.
int guards = 0;
QtMessageHandler previousHandler = nullptr;

void failOnWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The message is passed on before its type is looked at, so the usual output keeps everything,
  // debug lines included. The failure recorded below does not stop the test.
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  } else {
    qt_message_output(type, context, message);
  }
  if (type == QtDebugMsg || type == QtInfoMsg) {
    return;
  }
  ADD_FAILURE() << "Qt warning: " << message.toStdString();
}

// Searches depth first through the visual children, the root itself included, and returns the
// first match. The root must not be null.
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) {
    return root;
  }
  for (QQuickItem* const child : root->childItems()) {
    if (QQuickItem* const found = itemNamed(child, name)) {
      return found;
    }
  }
  return nullptr;
}

QQuickItem* findPages(QQuickItem* root) {
  return root != nullptr ? root->findChild<QQuickItem*>(QStringLiteral("pages")) : nullptr;
}

}  // namespace

// Qt Quick's animations on the virtual clock: they move only when the harness steps.
class UiHarness::AnimationClock : public QAnimationDriver {
 public:
  // From here on Qt's animations take their time from this driver. It keeps a reference, so the
  // scheduler has to outlive it.
  explicit AnimationClock(common::FakeScheduler& scheduler) : scheduler_(scheduler) { install(); }
  ~AnimationClock() override { uninstall(); }
  AnimationClock(const AnimationClock&) = delete;
  AnimationClock& operator=(const AnimationClock&) = delete;

  [[nodiscard]] qint64 elapsed() const override {
    // Fractions of a millisecond are cut off: 16.7 ms of virtual time reads as 16.
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.now()).count();
  }
  void tick() { advance(); }

 private:
  common::FakeScheduler& scheduler_;
};

FailOnQtWarnings::FailOnQtWarnings() {
  // Only the step from 0 to 1 installs. A second install would store failOnWarning as its own
  // predecessor, and the handler would then call itself without end.
  if (guards++ == 0) {
    previousHandler = qInstallMessageHandler(&failOnWarning);
  }
}

FailOnQtWarnings::~FailOnQtWarnings() {
  if (--guards == 0) {
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
  }
}

void prepareScreens() {
  // A value already in the environment wins, so a test that serves tiles sets its own before it
  // builds a harness.
  if (!qEnvironmentVariableIsSet("LUMVANE_MAP_TILE_HOST")) {
    qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
  }
}

UiHarness::Options::Options()
    : systemLocales{AppLocale::fromLanguageCode(u"en")},
      size(1280, 720),
      services{.init = startNothing, .dispose = stopNothing} {}

UiHarness::UiHarness() : UiHarness(Options()) {}

UiHarness::UiHarness(Options options)
    : options_(std::move(options)),
      configProvider_([this] { return std::make_unique<FixedAppConfigNotifier>(options_.config); }),
      mappingProvider_([this] {
        return std::make_unique<FixedControlsMappingNotifier>(options_.controlsMapping);
      }) {
  // Only before the first window of the process; later harnesses find it set.
  static const bool softwareScene = [] {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
  }();
  static_cast<void>(softwareScene);
  prepareScreens();
  // Installed before the window and the root exist, so no animation of theirs starts on the real
  // clock.
  animations_ = std::make_unique<AnimationClock>(scheduler_);
  window_ = std::make_unique<QQuickWindow>();
  window_->setColor(QColor::fromRgba(0xFF0E0E0E));
  window_->resize(options_.size);

  AppRuntimeOptions runtimeOptions;
  runtimeOptions.services = options_.services;
  // Replaces the init copied just above with one that fills the station services first; the
  // caller's own init then finds them filled. The dispose function stays as given.
  runtimeOptions.services.init = [this](common::ProviderContainer& container) {
    if (options_.fillServices) {
      options_.fillServices(services_);
    }
    return options_.services.init(container);
  };
  runtimeOptions.systemLocales = [locales = options_.systemLocales] { return locales; };
  runtimeOptions.logFilePath = options_.logFilePath ? options_.logFilePath : [this] {
    return common::Result<std::string>(logPath());
  };
  runtimeOptions.lockProfile = options_.lockProfile;
  runtimeOptions.prepareContainer = [this](common::ProviderContainer& container) {
    provideStationServices(container, services_, &drones_);
    container.overrideWith(appConfigNotifierProvider, configProvider_);
    container.overrideWith(controlsMappingNotifierProvider, mappingProvider_);
    if (options_.prepareContainer) {
      options_.prepareContainer(container);
    }
  };
  AppHostCallbacks callbacks;
  callbacks.showRoot = [this](QQuickItem& root) {
    root.setParentItem(window_->contentItem());
    root.setSize(window_->size());
    // The root is the connection's context object, so both connections end with it and the lambdas
    // cannot reach a destroyed item.
    QObject::connect(window_.get(), &QQuickWindow::widthChanged, &root,
                     [&root, this] { root.setSize(window_->size()); });
    QObject::connect(window_.get(), &QQuickWindow::heightChanged, &root,
                     [&root, this] { root.setSize(window_->size()); });
    window_->show();
  };
  // An exit is only recorded, never carried out. The latest answer is kept, and the count shows
  // whether it was given more than once.
  callbacks.exit = [this](AppExit exit) {
    exit_ = exit;
    ++exitAnswers_;
  };
  runtime_ = std::make_unique<AppRuntime>(std::move(callbacks), std::move(runtimeOptions));
  step();
}

UiHarness::~UiHarness() {
  // The runtime goes first, as its callbacks use the window, and the animation driver goes after
  // both. The logger is shut down while the temporary folder with the default log file still
  // exists, since members are destroyed after this body.
  runtime_.reset();
  window_.reset();
  animations_.reset();
  common::shutdownLogger();
}

std::string UiHarness::logPath() const { return logFolder_.filePath("app.log").toStdString(); }

void UiHarness::step(common::Duration duration) {
  // The clock moves first because the tick reads its time from it. One call makes one tick: a step
  // of 300 ms moves an animation by 300 ms at once. The scheduler runs again at the end for work
  // that the Qt events have posted.
  scheduler_.advance(duration);
  animations_->tick();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  scheduler_.runUntilIdle();
  if (window_->isVisible()) {
    // Layout and polish happen before a frame; the software renderer makes one at grab.
    window_->contentItem()->polish();
  }
}

FixedAppConfigNotifier& UiHarness::config() {
  // The cast holds because the container was given `configProvider_`. A test that overrides this
  // provider again must also supply a FixedAppConfigNotifier.
  return static_cast<FixedAppConfigNotifier&>(
      runtime_->container()->notifier(appConfigNotifierProvider));
}

QQuickItem* UiHarness::find(const QString& objectName) const {
  QQuickItem* const root = runtime_->root();
  return root != nullptr ? root->findChild<QQuickItem*>(objectName) : nullptr;
}

QQuickItem* UiHarness::findItem(const QString& objectName) const {
  return itemNamed(window_->contentItem(), objectName);
}

QQuickItem* UiHarness::topPage() const {
  QQuickItem* const pages = findPages(runtime_->root());
  // A property that is missing or holds no item converts to null, so callers see the same result
  // as with no stack at all.
  return pages != nullptr ? qvariant_cast<QQuickItem*>(pages->property("currentItem")) : nullptr;
}

QQuickItem* UiHarness::pageContent(QQuickItem* page) {
  return page != nullptr ? qvariant_cast<QQuickItem*>(page->property("content")) : nullptr;
}

int UiHarness::pageCount() const {
  QQuickItem* const pages = findPages(runtime_->root());
  return pages != nullptr ? pages->property("depth").toInt() : 0;
}

void UiHarness::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(window_.get(), key, modifiers);
  step();
}

void UiHarness::click(QPointF point, Qt::MouseButton button) {
  // The point is in window coordinates and is rounded to whole pixels: (10.5, 20.4) clicks at (11,
  // 20).
  QTest::mouseClick(window_.get(), button, Qt::NoModifier, point.toPoint());
  step();
}

void UiHarness::frame() {
  // Sent directly rather than posted, so the window has handled it when this returns, and virtual
  // time has not moved.
  QEvent update(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window_.get(), &update);
}

QImage UiHarness::grab() {
  step();
  // The software renderer brings layers up to date one render late: a frame before the grab
  // makes the picture show what the scene holds now.
  frame();
  return window_->grabWindow();
}

bool UiHarness::savePng(const QString& path) { return grab().save(path, "PNG"); }

}  // namespace lumvane::uitest
