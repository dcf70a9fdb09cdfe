#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWindow>

#include <memory>

#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_state.h"

namespace lumvane {

// The controls-mapping screen's model for QML: the editor's state once the page has its
// container, with letter capture on the page's window.
class ControlsMappingScreenModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  // The window whose key events letter capture observes.
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(QVariantMap letters READ letters NOTIFY changed)
  Q_PROPERTY(QVariantMap buttons READ buttons NOTIFY changed)
  Q_PROPERTY(QVariantMap buttonCodes READ buttonCodes NOTIFY changed)
  Q_PROPERTY(QVariantMap axisTexts READ axisTexts NOTIFY changed)
  Q_PROPERTY(QVariantMap inverts READ inverts NOTIFY changed)
  // The binding key of the running capture or detection; empty when idle.
  Q_PROPERTY(QString listeningKey READ listeningKey NOTIFY changed)
  Q_PROPERTY(QString detectingAxis READ detectingAxis NOTIFY changed)
  Q_PROPERTY(QString detectingButton READ detectingButton NOTIFY changed)
  Q_PROPERTY(bool savedVisible READ savedVisible NOTIFY changed)
  Q_PROPERTY(QString sensitivityText READ sensitivityText NOTIFY changed)
  Q_PROPERTY(bool onscreenKeyboardEnabled READ onscreenKeyboardEnabled NOTIFY changed)
  Q_PROPERTY(bool virtualGamepadEnabled READ virtualGamepadEnabled NOTIFY changed)

 public:
  using ScreenModel::ScreenModel;
  ~ControlsMappingScreenModel() override;

  [[nodiscard]] QWindow* window() const { return window_; }
  void setWindow(QWindow* window);

  [[nodiscard]] QVariantMap letters() const;
  [[nodiscard]] QVariantMap buttons() const;
  [[nodiscard]] QVariantMap buttonCodes() const;
  [[nodiscard]] QVariantMap axisTexts() const;
  [[nodiscard]] QVariantMap inverts() const;
  [[nodiscard]] QString listeningKey() const;
  [[nodiscard]] QString detectingAxis() const;
  [[nodiscard]] QString detectingButton() const;
  [[nodiscard]] bool savedVisible() const;
  [[nodiscard]] QString sensitivityText() const;
  [[nodiscard]] bool onscreenKeyboardEnabled() const;
  [[nodiscard]] bool virtualGamepadEnabled() const;

  Q_INVOKABLE void startListening(const QString& bindingKey);
  Q_INVOKABLE void startAxisDetect(const QString& axisKey);
  // Applies the typed id; meant for Enter only.
  Q_INVOKABLE void updateGamepadAxis(const QString& axisKey, const QString& typed);
  Q_INVOKABLE void setAxisText(const QString& axisKey, const QString& typed);
  Q_INVOKABLE bool isSignedAxis(const QString& axisKey) const;
  Q_INVOKABLE void toggleInvert(const QString& invertKey);
  Q_INVOKABLE void startButtonDetect(const QString& buttonKey);
  Q_INVOKABLE void clearButton(const QString& buttonKey);
  Q_INVOKABLE void setSensitivityText(const QString& typed);
  Q_INVOKABLE void updateCameraSensitivity(const QString& typed);
  Q_INVOKABLE void setOnscreenKeyboardEnabled(bool enabled);
  Q_INVOKABLE void setVirtualGamepadEnabled(bool enabled);
  Q_INVOKABLE void resetToDefaults();

  // Null until the page has its container.
  [[nodiscard]] ControlsMappingScreenState* state() const { return state_.get(); }

 signals:
  void windowChanged();
  void changed();

 protected:
  void attached() override;

 private:
  void captureKeys();

  std::unique_ptr<ControlsMappingScreenState> state_;
  QPointer<QWindow> window_;
  QPointer<QWindow> capturing_;
};

}  // namespace lumvane
