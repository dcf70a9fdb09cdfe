/*
 * Registers five C++ model classes with Qt's QML type system under one module name and version,
 * 1.0. The two list models are registered as uncreatable: QML may name the type, but creating one
 * there fails with the given text.
 */
#include "lumvane/app/settings/parameters/tool_screens.h"

#include <QQmlEngine>

#include "lumvane/app/settings/calibration/calibration_model.h"
#include "lumvane/app/settings/logs_viewer/logs_viewer_model.h"
#include "lumvane/app/settings/parameters/parameter_table_model.h"

namespace lumvane {

void registerToolScreenTypes() {
  // The initializer of a function-local static runs once, even with concurrent callers, which is
  // what makes repeated calls harmless.
  static const bool registered = [] {
    const char* const module = "Lumvane.Settings";
    qmlRegisterType<LogsViewerModel>(module, 1, 0, "LogsViewerModel");
    qmlRegisterUncreatableType<LogLinesModel>(module, 1, 0, "LogLinesModel",
                                              QStringLiteral("made by its screen"));
    qmlRegisterType<ParameterTableModel>(module, 1, 0, "ParameterTableModel");
    qmlRegisterUncreatableType<ParameterListModel>(module, 1, 0, "ParameterListModel",
                                                   QStringLiteral("made by its screen"));
    qmlRegisterType<CalibrationModel>(module, 1, 0, "CalibrationModel");
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace lumvane
