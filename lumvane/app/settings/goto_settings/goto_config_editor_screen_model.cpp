/*
 * Builds the editor once the container is there, then announces it so that QML bindings which read
 * null look again.
 */
#include "lumvane/app/settings/goto_settings/goto_config_editor_screen_model.h"

namespace lumvane {

GotoConfigEditorScreenModel::~GotoConfigEditorScreenModel() = default;

void GotoConfigEditorScreenModel::attached() {
  editor_ =
      std::make_unique<GotoConfigEditorScreenState>(container(), [this] { emit closeRequested(); });
  emit editorChanged();
}

}  // namespace lumvane

#include "moc_goto_config_editor_screen_model.cpp"
