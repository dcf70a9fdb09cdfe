#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QWindow>

#include <memory>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_state.h"

namespace lumvane {

// The controls-mapping screen's model for QML: it makes the editor's state once the page has its
// container, in the page's texts, and points its letter capture at the page's window; the page
// binds to that editor itself.
class ControlsMappingScreenModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  // The window whose key events letter capture observes.
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  // Null until the page has its container. The type in full: Qt 6.4's QML type tools find it
  // only by the name as written.
  Q_PROPERTY(lumvane::ControlsMappingScreenState* editor READ editor NOTIFY editorChanged)

 public:
  using ScreenModel::ScreenModel;
  ~ControlsMappingScreenModel() override;

  [[nodiscard]] QWindow* window() const { return window_; }
  void setWindow(QWindow* window);

  [[nodiscard]] ControlsMappingScreenState* editor() const { return editor_.get(); }

 signals:
  void windowChanged();
  void editorChanged();

 protected:
  void attached() override;

 private:
  void captureKeys();

  std::unique_ptr<ControlsMappingScreenState> editor_;
  QPointer<QWindow> window_;
  QPointer<QWindow> capturing_;
};

}  // namespace lumvane
