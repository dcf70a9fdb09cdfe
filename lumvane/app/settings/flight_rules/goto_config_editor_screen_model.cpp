/*
 * Builds the editor when the page is attached and passes its close request on as this model's
 * signal.
 */
#include "lumvane/app/settings/flight_rules/goto_config_editor_screen_model.h"

namespace lumvane {

GotoConfigEditorScreenModel::~GotoConfigEditorScreenModel() = default;

void GotoConfigEditorScreenModel::attached() {
  editor_ =
      std::make_unique<GotoConfigEditorScreenState>(container(), [this] { emit closeRequested(); });
  emit editorChanged();
}

}  // namespace lumvane
