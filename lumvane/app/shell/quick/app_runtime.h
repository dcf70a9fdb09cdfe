#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"
#include "common/state/provider_container.h"
#include "lumvane/app/flight_screen/flight_screen_model_factory.h"
#include "lumvane/app/shell/app_facade.h"
#include "lumvane/app/shell/app_host.h"
#include "lumvane/app/shell/error_hooks.h"
#include "lumvane/app/shell/lifecycle_log.h"
#include "lumvane/app/shell/log_file_path.h"
#include "lumvane/app/shell/navigator.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/shell/shutdown_sequence.h"
#include "lumvane/app/shell/startup_error_model.h"
#include "lumvane/app/shell/texts_facade.h"
#include "lumvane/l10n/app_locale.h"
#include "lumvane/support/profile_lock.h"

namespace lumvane {

// How the application starts and stops its services.
struct AppServices {
  std::function<common::Task<common::QxErrorPtr>(common::ProviderContainer&)> init;
  std::function<common::Task<void>()> dispose;
};

struct AppRuntimeOptions {
  AppServices services;
  std::function<common::Result<std::string>()> logFilePath = resolveLogFilePath;
  // The system's preferred languages, asked once at start.
  std::function<std::vector<AppLocale>()> systemLocales = systemPreferredLocales;
  // Runs on the new container before the services see it (tests put their overrides here).
  std::function<void(common::ProviderContainer&)> prepareContainer;
  // Takes the profile's lock before the log is opened; none: no lock is taken.
  std::function<common::Result<std::unique_ptr<ProfileLock>>()> lockProfile;
};

// The application's entry and its screen root: prepares the log, installs the error hooks,
// starts the services, then shows the application root or the start-up error screen, and
// answers the close request.
class AppRuntime {
 public:
  AppRuntime(AppHostCallbacks callbacks, AppRuntimeOptions options);
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;
  // The engine and its root first, then the container.
  ~AppRuntime();

  void requestClose();

  // For the UI harness and tests: what is running (null until it is).
  [[nodiscard]] QQuickItem* root() const { return root_.get(); }
  [[nodiscard]] bool runsApplicationRoot() const { return shutdown_ != nullptr; }
  [[nodiscard]] common::ProviderContainer* container() const { return container_.get(); }
  [[nodiscard]] AppFacade* appFacade() const { return app_.get(); }
  [[nodiscard]] Navigator* navigator() const { return navigator_.get(); }
  [[nodiscard]] QQmlEngine* engine() const { return engine_.get(); }

 private:
  common::Task<void> start();
  // The services, then the providers over them, so their last lines reach the log.
  common::Task<void> dispose();
  void showApplicationRoot();
  void showStartupError(const common::QxErrorPtr& error);
  bool createRoot(const QUrl& url);
  void watchLifecycle();
  void answer(AppExit exit);

  AppHostCallbacks callbacks_;
  AppRuntimeOptions options_;
  std::unique_ptr<ProfileLock> profileLock_;
  std::unique_ptr<ErrorHooks> hooks_;
  std::unique_ptr<common::ProviderContainer> container_;
  std::unique_ptr<AppFacade> app_;
  std::unique_ptr<TextsFacade> texts_;
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<NoticeModel> notices_;
  // The notices reported before the notice layer exists, shown once it does.
  common::Subscription heldNotices_;
  std::vector<UserErrorReport> heldReports_;
  std::unique_ptr<StartupErrorModel> startupError_;
  std::unique_ptr<FlightScreenModelFactory> flightScreen_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickItem> root_;
  std::unique_ptr<ShutdownSequence> shutdown_;
  LifecycleLog lifecycle_;
  std::vector<QMetaObject::Connection> lifecycleConnections_;
  bool answered_ = false;
  common::OwnerToken owner_;
  common::TaskScope scope_;  // last: cancels start() before the members it uses go
};

}  // namespace lumvane
