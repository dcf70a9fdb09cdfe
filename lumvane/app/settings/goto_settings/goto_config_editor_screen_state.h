#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "common/state/provider_container.h"
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {

// The go-to settings editor: two text fields over a copy of the rules, stored only on save. Its
// page binds to it through the page's model. Loop thread only.
class GotoConfigEditorScreenState : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString safetyGapText READ safetyGapText NOTIFY changed)
  Q_PROPERTY(QString defaultWaitText READ defaultWaitText NOTIFY changed)

 public:
  // The hover duration is written into missions as a u32 count of microseconds.
  static constexpr double kMaxHoverSeconds = 4294.967295;

  // `close` leaves the screen; it runs at most once.
  GotoConfigEditorScreenState(common::ProviderContainer& container, std::function<void()> close,
                              QObject* parent = nullptr);
  ~GotoConfigEditorScreenState() override;

  [[nodiscard]] const QString& safetyGapText() const noexcept { return safetyGapText_; }
  [[nodiscard]] const QString& defaultWaitText() const noexcept { return defaultWaitText_; }
  // Keep only digits, "." and ",".
  Q_INVOKABLE void setSafetyGapText(const QString& typed);
  Q_INVOKABLE void setDefaultWaitText(const QString& typed);

  // The trimmed text with "," read as "." when it is one finite number above 0; otherwise
  // publishes "{name} must be greater than 0" and gives none.
  static std::optional<double> parsePositiveDouble(const QString& text, const QString& name);

  // Validates both fields (the second only when the first passed), stores and closes; a failed
  // write is published and leaves the screen open.
  Q_INVOKABLE void save();
  // Stores the default rules and shows them; a failed write is published and keeps the texts.
  Q_INVOKABLE void resetToDefaults();

 signals:
  void changed();

 private:
  void refreshControllers(const GotoConfig& config);
  void closeOnce();

  common::ProviderContainer& container_;
  std::function<void()> close_;
  QString safetyGapText_;
  QString defaultWaitText_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace lumvane
