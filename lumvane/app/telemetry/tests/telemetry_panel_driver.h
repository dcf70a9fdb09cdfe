#pragma once

#include <QMetaObject>
#include <QQuickItem>
#include <QString>

#include <algorithm>
#include <vector>

#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane::telemetry::testing_support {

// The sections in the panel's order, by their QML names.
inline const std::vector<QString> kSections{
    "TelemetrySection", "BatterySection", "GnssSection",    "NetworkSection",   "TrafficSection",
    "MotorsSection",    "SensorsSection", "DevicesSection", "VideoGateSection", "PeerStatsSection"};

inline void collectItems(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
  if (root == nullptr) {
    return;
  }
  if (root->objectName() == name) {
    found.push_back(root);
  }
  for (QQuickItem* const child : root->childItems()) {
    collectItems(child, name, found);
  }
}

// By the item tree, which also holds what loaders, lists and repeaters made.
[[nodiscard]] inline std::vector<QQuickItem*> findAll(QQuickItem* root, const QString& name) {
  std::vector<QQuickItem*> found;
  collectItems(root, name, found);
  return found;
}

[[nodiscard]] inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
  const std::vector<QQuickItem*> found = findAll(root, name);
  return found.empty() ? nullptr : found.front();
}

// Opens the panel and its sections in the harness as the operator would.
class PanelDriver {
 public:
  explicit PanelDriver(uitest::UiHarness& ui) : ui_(ui) {}

  void togglePanel() {
    ui_.runtime().container()->notifier(allTelemetryPanelOpenProvider).toggle();
    settle();
  }
  // Moves virtual time on and draws a frame: positioners and lists lay out only for a frame.
  void settle(common::Duration duration = common::Duration::zero()) {
    ui_.step(duration);
    static_cast<void>(ui_.grab());
  }
  [[nodiscard]] QQuickItem* panel() const {
    return findItem(ui_.runtime().root(), QStringLiteral("allTelemetryPanel"));
  }
  [[nodiscard]] QQuickItem* list() const {
    return findItem(panel(), QStringLiteral("allTelemetryList"));
  }
  // The section's tile; null while the list has not made it.
  [[nodiscard]] QQuickItem* section(const QString& name) const {
    QQuickItem* const loader = findItem(panel(), QStringLiteral("section_") + name);
    return loader != nullptr ? qvariant_cast<QQuickItem*>(loader->property("item")) : nullptr;
  }
  [[nodiscard]] bool expanded(const QString& name) const {
    return section(name)->property("expanded").toBool();
  }
  // What the tile holds now; null once it was dropped.
  [[nodiscard]] QQuickItem* content(const QString& name) const {
    return qvariant_cast<QQuickItem*>(section(name)->property("contentItem"));
  }
  // Puts the section at the top of the list; again while the list still moves, since each frame
  // lays out sections the list made on the way, whose heights it could only estimate before.
  void scrollTo(const QString& name) {
    const auto index = std::find(kSections.begin(), kSections.end(), name) - kSections.begin();
    constexpr int kMostPasses = 8;
    double before = -1;
    for (int pass = 0; pass < kMostPasses; ++pass) {
      QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, static_cast<int>(index)),
                                Q_ARG(int, 0));
      settle();
      const double now = list()->property("contentY").toDouble();
      if (pass > 0 && now == before) {
        return;
      }
      before = now;
    }
  }
  // A tap on the section's header, brought into view first.
  void toggleSection(const QString& name) {
    scrollTo(name);
    QQuickItem* const header = findItem(section(name), QStringLiteral("sectionHeader"));
    ui_.click(header->mapToScene(QPointF(header->width() / 2, header->height() / 2)));
    settle();
  }
  void openAll() {
    for (const QString& name : kSections) {
      if (!expanded(name)) {
        toggleSection(name);
      }
    }
  }

 private:
  uitest::UiHarness& ui_;
};

}  // namespace lumvane::telemetry::testing_support
