// The application's QML types, in the screens' library so that the host and the UI harness
// register the same set.
#include <QQmlEngine>

#include "lumvane/app/map/quick/drone_marker_item.h"
#include "lumvane/app/map/tile_map/quick/tile_map_item.h"
#include "lumvane/app/settings/controls_mapping/editor_screen_types.h"
#include "lumvane/app/settings/parameters/tool_screens.h"
#include "lumvane/app/shell/quick/app_qml_types.h"
#include "lumvane/app/shell/quick/app_runtime.h"
#include "lumvane/app/video/quick/video_view_item.h"

namespace lumvane {

void registerAppQmlTypes() {
  // Instances reach QML as context properties of each engine; the types are known for tooling
  // and for properties typed with them.
  const QString reason = QStringLiteral("made by the application");
  qmlRegisterUncreatableType<AppFacade>("Lumvane.App", 1, 0, "AppFacade", reason);
  qmlRegisterUncreatableType<TextsFacade>("Lumvane.App", 1, 0, "TextsFacade", reason);
  qmlRegisterUncreatableType<Navigator>("Lumvane.App", 1, 0, "Navigator", reason);
  qmlRegisterUncreatableType<NoticeModel>("Lumvane.App", 1, 0, "NoticeModel", reason);
  qmlRegisterUncreatableType<StartupErrorModel>("Lumvane.App", 1, 0, "StartupErrorModel", reason);
  qmlRegisterType<tilemap::TileMapItem>("Lumvane.App", 1, 0, "TileMapItem");
  mapview::registerMapViewQmlTypes();
  registerVideoQmlTypes();
  registerEditorScreenTypes();
  registerToolScreenTypes();
}

}  // namespace lumvane
