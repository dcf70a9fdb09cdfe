#pragma once

#include <QObject>

#include "common/async/scheduler.h"

namespace lumvane::telemetry {

// A collapsible section's open state. Closing keeps the content while the closing animation
// runs and drops it 200 ms later, unless the tile was opened again in between.
class SectionTileModel : public QObject {
  Q_OBJECT
  // Whether the tile starts open; set once, when the tile is made.
  Q_PROPERTY(bool initiallyExpanded READ initiallyExpanded WRITE setInitiallyExpanded)
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  // The content is part of the tile.
  Q_PROPERTY(bool buildChildren READ buildChildren NOTIFY buildChildrenChanged)

 public:
  static constexpr common::Duration kDropDelay = std::chrono::milliseconds(200);

  explicit SectionTileModel(QObject* parent = nullptr) : QObject(parent) {}
  SectionTileModel(const SectionTileModel&) = delete;
  SectionTileModel& operator=(const SectionTileModel&) = delete;
  ~SectionTileModel() override { dispose(); }

  [[nodiscard]] bool initiallyExpanded() const noexcept { return initiallyExpanded_; }
  void setInitiallyExpanded(bool expanded);
  [[nodiscard]] bool expanded() const noexcept { return expanded_; }
  [[nodiscard]] bool buildChildren() const noexcept { return buildChildren_; }
  [[nodiscard]] bool disposed() const noexcept { return disposed_; }

  Q_INVOKABLE void onExpansionChanged(bool expanded);
  // A pending drop does nothing once the tile is gone.
  void dispose() noexcept;

 signals:
  void expandedChanged();
  void buildChildrenChanged();

 private:
  bool initiallyExpanded_ = false;
  bool expanded_ = false;
  bool buildChildren_ = false;
  bool disposed_ = false;
  common::Timer drop_;
};

}  // namespace lumvane::telemetry
