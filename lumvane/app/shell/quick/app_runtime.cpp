#include "lumvane/app/shell/quick/app_runtime.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>

#include <utility>

#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/settings/common/text_filter.h"
#include "lumvane/app/shell/engine_singleton.h"
#include "lumvane/app/shell/qml_pages.h"

namespace lumvane {
namespace {

QUrl shellPage(QStringView name) { return modulePage(u"Lumvane.Shell", name); }

// The error's own message: a user error's without the reasons of its causes.
QString ownMessage(const common::QxError& error) {
  if (const auto* userError = dynamic_cast<const common::UserError*>(&error)) {
    return QString::fromStdString(userError->message());
  }
  return QString::fromStdString(error.internalMessage());
}

}  // namespace

AppRuntime::AppRuntime(AppHostCallbacks callbacks, AppRuntimeOptions options)
    : callbacks_(std::move(callbacks)), options_(std::move(options)) {
  // On a later turn, so the host holds this object before the root comes.
  common::Scheduler::current().post([this] { scope_.spawn(start()); });
}

AppRuntime::~AppRuntime() {
  scope_.cancelAll();
  for (const auto& connection : lifecycleConnections_) {
    QObject::disconnect(connection);
  }
  root_.reset();
  engine_.reset();
  startupError_.reset();
  flightScreen_.reset();
  notices_.reset();
  navigator_.reset();
  texts_.reset();
  app_.reset();
  container_.reset();
}

common::Task<void> AppRuntime::start() {
  if (options_.lockProfile) {
    auto [lock, lockError] = options_.lockProfile();
    if (lockError) {
      // The log file is the other station's: the console gets it, and no service starts.
      common::logQxError(common::lcUi(), lockError);
      showStartupError(lockError);
      co_return;
    }
    profileLock_ = std::move(*lock);
  }
  auto [path, pathError] = options_.logFilePath();
  if (pathError) {
    // No log file: the console gets it, and no service starts.
    common::logError(common::lcUi(), "Failed to prepare log folder", pathError);
    showStartupError(common::UserError::create("Failed to prepare log folder", pathError));
    co_return;
  }
  common::initLogger(*path);
  hooks_ = std::make_unique<ErrorHooks>();
  common::logInfo(common::lcUi(), "CWD: " + QDir::currentPath().toStdString());
  container_ = std::make_unique<common::ProviderContainer>();
  container_->overrideWithValue(systemLocalesProvider, options_.systemLocales());
  if (options_.prepareContainer) {
    options_.prepareContainer(*container_);
  }
  // What the services report while they start has no notice layer yet to show it.
  heldNotices_ = userErrorEvents().listen(
      [this](const UserErrorReport& report) { heldReports_.push_back(report); });
  auto init = options_.services.init(*container_);
  const common::QxErrorPtr error = co_await init;
  if (error) {
    common::logQxError(common::lcUi(), error);
    // The start-up error screen shows no notice: later reports reach the log only.
    heldNotices_.cancel();
    heldReports_.clear();
    container_->dispose();
    showStartupError(error);
    co_return;
  }
  showApplicationRoot();
}

common::Task<void> AppRuntime::dispose() {
  auto services = options_.services.dispose();
  co_await services;
  container_->dispose();
}

void AppRuntime::showApplicationRoot() {
  app_ = std::make_unique<AppFacade>(*container_);
  texts_ = std::make_unique<TextsFacade>(*app_);
  navigator_ = std::make_unique<Navigator>(*app_);
  notices_ = std::make_unique<NoticeModel>(*container_);
  // Reports still on their way to the holder arrive before this call; later ones reach the
  // layer itself.
  common::Scheduler::current().post([this, alive = owner_.watch()] {
    if (!alive.alive()) {
      return;
    }
    heldNotices_.cancel();
    notices_->showHeld(std::exchange(heldReports_, {}));
  });
  engine_ = std::make_unique<QQmlEngine>();
  provideEngineSingleton(*engine_, *app_);
  provideEngineSingleton(*engine_, *texts_);
  provideEngineSingleton(*engine_, *navigator_);
  provideEngineSingleton(*engine_, *notices_);
  setEngineContainer(*engine_, *container_);
  flightScreen_ = std::make_unique<FlightScreenModelFactory>(*container_);
  flightScreen_->install(*engine_);
  attachPages(*engine_, *container_);
  attachTextFilters(*engine_);
  if (!createRoot(shellPage(QStringLiteral("App")))) {
    answer(AppExit{.exitCode = 1, .immediate = true});
    return;
  }
  shutdown_ = std::make_unique<ShutdownSequence>([this] { return dispose(); },
                                                 [this](AppExit exit) { answer(exit); });
  callbacks_.showRoot(*root_);
  watchLifecycle();
}

void AppRuntime::showStartupError(const common::QxErrorPtr& error) {
  startupError_ = std::make_unique<StartupErrorModel>(ownMessage(*error),
                                                      QString::fromStdString(error->format()));
  engine_ = std::make_unique<QQmlEngine>();
  provideEngineSingleton(*engine_, *startupError_);
  if (!createRoot(shellPage(QStringLiteral("StartupErrorApp")))) {
    answer(AppExit{.exitCode = 1, .immediate = true});
    return;
  }
  callbacks_.showRoot(*root_);
}

bool AppRuntime::createRoot(const QUrl& url) {
  QQmlComponent component(engine_.get(), url);
  std::unique_ptr<QObject> created(component.create());
  auto* const item = qobject_cast<QQuickItem*>(created.get());
  if (item == nullptr) {
    const std::string errors = component.errorString().toStdString();
    common::logError(common::lcUi(), "Failed to create the screen root", std::string_view(errors));
    return false;
  }
  created.release();
  root_.reset(item);
  return true;
}

// Focus and minimising of the root's window become lifecycle lines.
void AppRuntime::watchLifecycle() {
  QQuickWindow* const window = root_->window();
  const auto update = [this] {
    const QQuickWindow* const current = root_ ? root_->window() : nullptr;
    lifecycle_.update(QGuiApplication::applicationState(),
                      current != nullptr ? current->visibility() : QWindow::Hidden);
  };
  update();
  lifecycleConnections_.push_back(QObject::connect(qApp, &QGuiApplication::applicationStateChanged,
                                                   root_.get(), [update] { update(); }));
  if (window != nullptr) {
    lifecycleConnections_.push_back(
        QObject::connect(window, &QWindow::visibilityChanged, root_.get(), [update] { update(); }));
  }
}

void AppRuntime::requestClose() {
  if (shutdown_) {
    shutdown_->request();
    return;
  }
  // The start-up error screen, or a start still running: no orderly shutdown to wait for.
  answer(AppExit{.exitCode = 0, .immediate = true});
}

void AppRuntime::answer(AppExit exit) {
  if (std::exchange(answered_, true)) {
    return;
  }
  callbacks_.exit(exit);
}

}  // namespace lumvane
