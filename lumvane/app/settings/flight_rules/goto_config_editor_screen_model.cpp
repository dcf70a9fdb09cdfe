#include "lumvane/app/settings/flight_rules/goto_config_editor_screen_model.h"

namespace lumvane {

GotoConfigEditorScreenModel::~GotoConfigEditorScreenModel() = default;

void GotoConfigEditorScreenModel::attached() {
  state_ =
      std::make_unique<GotoConfigEditorScreenState>(container(), [this] { emit closeRequested(); });
  connect(state_.get(), &GotoConfigEditorScreenState::changed, this,
          &GotoConfigEditorScreenModel::changed);
  emit changed();
}

QString GotoConfigEditorScreenModel::safetyGapText() const {
  return state_ ? state_->safetyGapText() : QString();
}

QString GotoConfigEditorScreenModel::defaultWaitText() const {
  return state_ ? state_->defaultWaitText() : QString();
}

void GotoConfigEditorScreenModel::setSafetyGapText(const QString& typed) {
  if (state_) {
    state_->setSafetyGapText(typed);
  }
}

void GotoConfigEditorScreenModel::setDefaultWaitText(const QString& typed) {
  if (state_) {
    state_->setDefaultWaitText(typed);
  }
}

void GotoConfigEditorScreenModel::save() {
  if (state_) {
    state_->save();
  }
}

void GotoConfigEditorScreenModel::resetToDefaults() {
  if (state_) {
    state_->resetToDefaults();
  }
}

}  // namespace lumvane
