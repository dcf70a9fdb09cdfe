#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <memory>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/settings/flight_rules/goto_config_editor_screen_state.h"

namespace lumvane {

// The flight-rules screen's model for QML: the editor's state once the page has its container.
// A save that succeeds while the page is open asks, once, for the page to close.
class GotoConfigEditorScreenModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString safetyGapText READ safetyGapText NOTIFY changed)
  Q_PROPERTY(QString defaultWaitText READ defaultWaitText NOTIFY changed)

 public:
  using ScreenModel::ScreenModel;
  ~GotoConfigEditorScreenModel() override;

  [[nodiscard]] QString safetyGapText() const;
  [[nodiscard]] QString defaultWaitText() const;

  Q_INVOKABLE void setSafetyGapText(const QString& typed);
  Q_INVOKABLE void setDefaultWaitText(const QString& typed);
  Q_INVOKABLE void save();
  Q_INVOKABLE void resetToDefaults();

 signals:
  void changed();
  void closeRequested();

 protected:
  void attached() override;

 private:
  std::unique_ptr<GotoConfigEditorScreenState> state_;
};

}  // namespace lumvane
