/*
 * Tracks whether a tile is open and, separately, whether its content exists. Opening sets both at
 * once and cancels a pending drop; closing clears only the first and leaves the content to a
 * timer.
 */
#include "lumvane/app/telemetry/section_tile_model.h"

namespace lumvane::telemetry {

void SectionTileModel::setInitiallyExpanded(bool expanded) {
  initiallyExpanded_ = expanded;
  expanded_ = expanded;
  buildChildren_ = expanded;
  emit expandedChanged();
  emit buildChildrenChanged();
}

void SectionTileModel::onExpansionChanged(bool expanded) {
  if (disposed_) {
    return;
  }
  if (expanded) {
    drop_.cancel();
    expanded_ = true;
    // Both flags are set before either signal, so a handler of expandedChanged already finds the
    // content enabled.
    const bool built = buildChildren_;
    buildChildren_ = true;
    emit expandedChanged();
    if (!built) {
      emit buildChildrenChanged();
    }
    return;
  }
  expanded_ = false;
  emit expandedChanged();
  drop_ = common::Scheduler::current().after(kDropDelay, [this] {
    if (disposed_ || expanded_ || !buildChildren_) {
      return;
    }
    buildChildren_ = false;
    emit buildChildrenChanged();
  });
}

void SectionTileModel::dispose() noexcept {
  disposed_ = true;
  drop_.cancel();
}

}  // namespace lumvane::telemetry

#include "moc_section_tile_model.cpp"
