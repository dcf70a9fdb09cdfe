#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "common/state/provider_container.h"
#include "lumvane/storage/entities/goto_config.h"

namespace lumvane {

// The flight-rules editor: two text fields over a copy of the rules, stored only on save. Loop
// thread only.
class GotoConfigEditorScreenState : public QObject {
  Q_OBJECT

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
  void setSafetyGapText(const QString& typed);
  void setDefaultWaitText(const QString& typed);

  // The trimmed text with "," read as "." when it is one finite number above 0; otherwise
  // publishes "{name} must be greater than 0" and gives none.
  static std::optional<double> parsePositiveDouble(const QString& text, const QString& name);

  // Validates both fields (the second only when the first passed), stores and closes; a failed
  // write is published and leaves the screen open.
  void save();
  // Stores the default rules and shows them; a failed write is published and keeps the texts.
  void resetToDefaults();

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
