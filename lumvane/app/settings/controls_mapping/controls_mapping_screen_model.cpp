#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_model.h"

namespace lumvane {

ControlsMappingScreenModel::~ControlsMappingScreenModel() = default;

void ControlsMappingScreenModel::attached() {
  state_ = std::make_unique<ControlsMappingScreenState>(container());
  connect(state_.get(), &ControlsMappingScreenState::changed, this,
          &ControlsMappingScreenModel::changed);
  captureKeys();
  emit changed();
}

void ControlsMappingScreenModel::setWindow(QWindow* window) {
  if (window_ == window) {
    return;
  }
  window_ = window;
  captureKeys();
  emit windowChanged();
}

void ControlsMappingScreenModel::captureKeys() {
  if (!state_ || capturing_ == window_) {
    return;
  }
  if (capturing_) {
    capturing_->removeEventFilter(state_.get());
  }
  capturing_ = window_;
  if (capturing_) {
    state_->captureKeysOf(*capturing_);
  }
}

QVariantMap ControlsMappingScreenModel::letters() const {
  return state_ ? state_->lettersShown() : QVariantMap();
}

QVariantMap ControlsMappingScreenModel::buttons() const {
  return state_ ? state_->buttonsShown(texts()) : QVariantMap();
}

QVariantMap ControlsMappingScreenModel::buttonCodes() const {
  return state_ ? state_->buttonCodes() : QVariantMap();
}

QVariantMap ControlsMappingScreenModel::axisTexts() const {
  return state_ ? state_->axisTexts() : QVariantMap();
}

QVariantMap ControlsMappingScreenModel::inverts() const {
  return state_ ? state_->inverts() : QVariantMap();
}

QString ControlsMappingScreenModel::listeningKey() const {
  return state_ ? state_->listeningKey().value_or(QString()) : QString();
}

QString ControlsMappingScreenModel::detectingAxis() const {
  return state_ ? state_->detectingAxis().value_or(QString()) : QString();
}

QString ControlsMappingScreenModel::detectingButton() const {
  return state_ ? state_->detectingButton().value_or(QString()) : QString();
}

bool ControlsMappingScreenModel::savedVisible() const { return state_ && state_->savedVisible(); }

QString ControlsMappingScreenModel::sensitivityText() const {
  return state_ ? state_->sensitivityText() : QString();
}

bool ControlsMappingScreenModel::onscreenKeyboardEnabled() const {
  return state_ && state_->mapping().onscreenKeyboardEnabled;
}

bool ControlsMappingScreenModel::virtualGamepadEnabled() const {
  return state_ && state_->mapping().virtualGamepadEnabled;
}

void ControlsMappingScreenModel::startListening(const QString& bindingKey) {
  if (state_) {
    state_->startListening(bindingKey);
  }
}

void ControlsMappingScreenModel::startAxisDetect(const QString& axisKey) {
  if (state_) {
    state_->startAxisDetect(axisKey);
  }
}

void ControlsMappingScreenModel::updateGamepadAxis(const QString& axisKey, const QString& typed) {
  if (state_) {
    state_->updateGamepadAxis(axisKey, typed);
  }
}

void ControlsMappingScreenModel::setAxisText(const QString& axisKey, const QString& typed) {
  if (state_) {
    state_->setAxisText(axisKey, typed);
  }
}

bool ControlsMappingScreenModel::isSignedAxis(const QString& axisKey) const {
  return ControlsMappingScreenState::isSignedAxis(axisKey);
}

void ControlsMappingScreenModel::toggleInvert(const QString& invertKey) {
  if (state_) {
    state_->toggleInvert(invertKey);
  }
}

void ControlsMappingScreenModel::startButtonDetect(const QString& buttonKey) {
  if (state_) {
    state_->startButtonDetect(buttonKey);
  }
}

void ControlsMappingScreenModel::clearButton(const QString& buttonKey) {
  if (state_) {
    state_->updateGamepadButton(buttonKey, -1);
  }
}

void ControlsMappingScreenModel::setSensitivityText(const QString& typed) {
  if (state_) {
    state_->setSensitivityText(typed);
  }
}

void ControlsMappingScreenModel::updateCameraSensitivity(const QString& typed) {
  if (state_) {
    state_->updateCameraSensitivity(typed);
  }
}

void ControlsMappingScreenModel::setOnscreenKeyboardEnabled(bool enabled) {
  if (state_) {
    state_->setOnscreenKeyboardEnabled(enabled);
  }
}

void ControlsMappingScreenModel::setVirtualGamepadEnabled(bool enabled) {
  if (state_) {
    state_->setVirtualGamepadEnabled(enabled);
  }
}

void ControlsMappingScreenModel::resetToDefaults() {
  if (state_) {
    state_->resetToDefaults();
  }
}

}  // namespace lumvane
