#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/async/subscription.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/providers/station_services.h"
#include "lumvane/terrain/terrain_types.h"

namespace lumvane {
class AppLocalizations;
}

namespace lumvane::mapview {

// What a complete selection would download, counted on its tile-aligned extent.
struct SelectionEstimate {
  std::int64_t terrainTiles = 0;
  std::int64_t mapTiles = 0;
  std::int64_t estimateKb = 0;

  [[nodiscard]] bool downloadable() const noexcept;
  // "{terrain} terrain tiles · {map} map tiles · {size}", and " · Max 5 GB" past the limit.
  [[nodiscard]] QString summary(const AppLocalizations& texts) const;
};

// Counts with the services' terrain and map tile caches; none without them.
[[nodiscard]] SelectionEstimate estimateSelection(const StationServices* services,
                                                  const TerrainBounds& bounds);

// The terrain sectors panel: the sector list, the selection row and what its buttons do.
class TerrainPanelModel : public lumvane::ScreenModel {
  Q_OBJECT
  // "loading", "error" or "loaded".
  Q_PROPERTY(QString sectorsState READ sectorsState NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // "none", "first" (asks for the first corner), "second" or "complete".
  Q_PROPERTY(QString selectionState READ selectionState NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(bool downloadable READ downloadable NOTIFY changed)
  Q_PROPERTY(bool emptyState READ emptyState NOTIFY changed)
  // Each {id, boundsLabel, downloading, progress, text, selected}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  using ScreenModel::ScreenModel;

  [[nodiscard]] QString sectorsState() const { return sectorsState_; }
  [[nodiscard]] QString errorText() const { return errorText_; }
  [[nodiscard]] QString selectionState() const { return selectionState_; }
  [[nodiscard]] QString summary() const { return summary_; }
  [[nodiscard]] bool downloadable() const noexcept { return downloadable_; }
  [[nodiscard]] bool emptyState() const noexcept { return emptyState_; }
  [[nodiscard]] const QVariantList& rows() const noexcept { return rows_; }

  Q_INVOKABLE void startSelection();
  Q_INVOKABLE void clearSelection();
  Q_INVOKABLE void close();
  // Downloads the selection's own bounds (not the grown extent) and clears it; nothing when
  // the estimate is over the limit.
  Q_INVOKABLE void download();
  Q_INVOKABLE void tapRow(const QString& id);
  Q_INVOKABLE void flyTo(const QString& id);
  // After the dialog's Proceed: cancels or deletes as the row showed the sector when it was
  // built, whatever the sector is doing now.
  Q_INVOKABLE void removeOrCancel(const QString& id, bool downloadingWhenBuilt);

 signals:
  void changed();

 protected:
  void attached() override;

 private:
  void build();

  QString sectorsState_ = QStringLiteral("loading");
  QString errorText_;
  QString selectionState_ = QStringLiteral("none");
  QString summary_;
  bool downloadable_ = false;
  bool emptyState_ = false;
  QVariantList rows_;
  std::optional<TerrainBounds> selectionBounds_;
  std::vector<common::Subscription> watches_;
};

}  // namespace lumvane::mapview
