/*
 * Joins the host program to the application runtime. It registers the QML types, builds the
 * runtime with functions that start and stop the services, and offers a way to end the process
 * without the normal teardown. `AppEntry` holds just the runtime and passes close requests on to
 * it.
 */
#include "lumvane/app/shell/app_entry.h"

#include <QQmlEngine>

#include <cstdio>
#include <cstdlib>

#include "common/logger/logger.h"
#include "lumvane/app/service_manager.h"
#include "lumvane/app/shell/quick/app_runtime.h"
#include "lumvane/app/widgets/map/map_view/drone_marker_item.h"
#include "lumvane/app/widgets/map/parameter_settings_dialog/tool_screens.h"
#include "lumvane/app/widgets/map/tile_map/tile_map_item.h"
#include "lumvane/app/widgets/settings/controls_mapping/editor_screen_types.h"
#include "lumvane/app/widgets/video/video_view_item.h"

namespace lumvane {
namespace {

common::Task<common::QxErrorPtr> initServices(common::ProviderContainer& container) {
  return serviceManager().init(container);
}

common::Task<void> disposeServices() { return serviceManager().dispose(); }

// Plain functions are enough here, because `serviceManager()` is reached globally and nothing
// needs capturing.
AppRuntimeOptions serviceManagerOptions() {
  AppRuntimeOptions options;
  options.services.init = initServices;
  options.services.dispose = disposeServices;
  return options;
}

}  // namespace

void registerAppQmlTypes() {
  // Instances reach QML as context properties of each engine; the types are known for tooling
  // and for properties typed with them. The video view uses Qt Multimedia's own VideoOutput.
  const QString reason = QStringLiteral("made by the application");
  // The reason text is what QML reports when a page tries to create one of these types itself.
  qmlRegisterUncreatableType<AppFacade>("Lumvane.App", 1, 0, "AppFacade", reason);
  qmlRegisterUncreatableType<TextsFacade>("Lumvane.App", 1, 0, "TextsFacade", reason);
  qmlRegisterUncreatableType<Navigator>("Lumvane.App", 1, 0, "Navigator", reason);
  qmlRegisterUncreatableType<NoticeModel>("Lumvane.App", 1, 0, "NoticeModel", reason);
  qmlRegisterUncreatableType<StartupErrorFacade>("Lumvane.App", 1, 0, "StartupErrorFacade", reason);
  // Unlike the types above, pages may create this item themselves.
  qmlRegisterType<tilemap::TileMapItem>("Lumvane.App", 1, 0, "TileMapItem");
  mapview::registerMapViewQmlTypes();
  registerVideoQmlTypes();
  registerEditorScreenTypes();
  registerToolScreenTypes();
}

AppEntry::AppEntry(AppHostCallbacks callbacks)
    : runtime_(std::make_unique<AppRuntime>(std::move(callbacks), serviceManagerOptions())) {}

// Defaulted here because the header only forward-declares `AppRuntime`, and the `unique_ptr` needs
// the complete type to delete it.
AppEntry::~AppEntry() = default;

void AppEntry::requestClose() { runtime_->requestClose(); }

void exitImmediately(int exitCode) noexcept {
  // The log is shut down before the streams are flushed, so anything it still prints goes out too.
  // `std::_Exit` runs no exit handlers and need not flush open streams, hence the explicit
  // flushes.
  common::shutdownLogger();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

}  // namespace lumvane
