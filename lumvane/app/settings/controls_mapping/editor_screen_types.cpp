/*
 * Registers both editor models under one QML module through a function-local static, whose
 * initialiser runs on the first call alone.
 */
#include "lumvane/app/settings/controls_mapping/editor_screen_types.h"

#include <QQmlEngine>

#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_model.h"
#include "lumvane/app/settings/flight_rules/goto_config_editor_screen_model.h"

namespace lumvane {

void registerEditorScreenTypes() {
  // Later calls find the static already set and skip the lambda, so neither type is registered
  // twice.
  static const bool registered = [] {
    qmlRegisterType<ControlsMappingScreenModel>("Lumvane.Settings.Editors", 1, 0,
                                                "ControlsMappingScreenModel");
    qmlRegisterType<GotoConfigEditorScreenModel>("Lumvane.Settings.Editors", 1, 0,
                                                 "GotoConfigEditorScreenModel");
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace lumvane
