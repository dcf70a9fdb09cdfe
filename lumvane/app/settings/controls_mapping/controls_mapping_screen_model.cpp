/*
 * Builds the editor's state when the page attaches and keeps its key filter on the page's window;
 * the window may be set before or after that, since both paths end in captureKeys, which waits for
 * the editor.
 */
#include "lumvane/app/settings/controls_mapping/controls_mapping_screen_model.h"

namespace lumvane {

ControlsMappingScreenModel::~ControlsMappingScreenModel() = default;

void ControlsMappingScreenModel::attached() {
  // The page's language is read each time, as the page may be told another one.
  editor_ = std::make_unique<ControlsMappingScreenState>(
      container(), [this]() -> const AppLocalizations& { return texts(); });
  captureKeys();
  emit editorChanged();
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
  if (!editor_ || capturing_ == window_) {
    return;
  }
  // A window destroyed meanwhile reads as null here and has no filter left to remove.
  if (capturing_) {
    capturing_->removeEventFilter(editor_.get());
  }
  capturing_ = window_;
  if (capturing_) {
    editor_->captureKeysOf(*capturing_);
  }
}

}  // namespace lumvane

#include "moc_controls_mapping_screen_model.cpp"
