#pragma once

#include <QtQml/qqmlregistration.h>

#include <memory>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/settings/goto_settings/goto_config_editor_screen_state.h"

namespace lumvane {

// The go-to settings screen's model for QML: it makes the editor's state once the page has its
// container; the page binds to that editor itself. A save that succeeds while the page is open
// asks, once, for the page to close.
class GotoConfigEditorScreenModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  // Null until the page has its container. The type in full: Qt 6.4's QML type tools find it
  // only by the name as written.
  Q_PROPERTY(lumvane::GotoConfigEditorScreenState* editor READ editor NOTIFY editorChanged)

 public:
  using ScreenModel::ScreenModel;
  ~GotoConfigEditorScreenModel() override;

  [[nodiscard]] GotoConfigEditorScreenState* editor() const { return editor_.get(); }

 signals:
  void editorChanged();
  void closeRequested();

 protected:
  void attached() override;

 private:
  std::unique_ptr<GotoConfigEditorScreenState> editor_;
};

}  // namespace lumvane
