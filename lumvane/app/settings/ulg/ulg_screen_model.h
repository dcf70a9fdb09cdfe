#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "lumvane/app/page_model/screen_model.h"

namespace lumvane {

class UlgLogService;

// How full the flight-log buffer is: "12.3 / 64 MiB" with "." in every language, the filled
// share clamped to 0..1 (0 below one byte of capacity), orange only above 0.85.
struct BufferUsage {
  QString text;
  double fraction = 0;
  bool nearlyFull = false;
};
[[nodiscard]] BufferUsage bufferUsage(std::int64_t usedBytes, std::int64_t maxBufferBytes);

// A buffer size typed in MiB: a whole number from 1 to 4096, blanks around it allowed.
[[nodiscard]] std::optional<std::int64_t> parseBufferSize(const QString& text);

// The transport-log screen: the recorder's usage, refreshed every second while shown, its size,
// the export with its notices and the clearing.
class UlgScreenModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool usageShown READ usageShown WRITE setUsageShown)
  Q_PROPERTY(QString usageText READ usageText NOTIFY usageChanged)
  Q_PROPERTY(double usageFraction READ usageFraction NOTIFY usageChanged)
  Q_PROPERTY(bool nearlyFull READ nearlyFull NOTIFY usageChanged)
  Q_PROPERTY(QString entryCount READ entryCount NOTIFY usageChanged)
  // The stored size, as the field starts and as the current-setting line follows it.
  Q_PROPERTY(QString initialSize READ initialSize NOTIFY storedSizeChanged)
  Q_PROPERTY(QString storedSize READ storedSize NOTIFY storedSizeChanged)
  Q_PROPERTY(bool saved READ saved NOTIFY savedChanged)
  Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)

 public:
  static constexpr common::Duration kUsageRefresh = std::chrono::seconds(1);
  static constexpr common::Duration kSavedMark = std::chrono::seconds(2);

  using ScreenModel::ScreenModel;
  ~UlgScreenModel() override;

  [[nodiscard]] bool usageShown() const { return usageTimer_.has_value(); }
  void setUsageShown(bool shown);
  [[nodiscard]] QString usageText() const { return usage_.text; }
  [[nodiscard]] double usageFraction() const { return usage_.fraction; }
  [[nodiscard]] bool nearlyFull() const { return usage_.nearlyFull; }
  [[nodiscard]] QString entryCount() const { return entryCount_; }
  // Read once: the field is not refilled when the configuration changes.
  [[nodiscard]] QString initialSize() const { return initialSize_; }
  [[nodiscard]] QString storedSize() const { return storedSize_; }
  [[nodiscard]] bool saved() const { return savedTimer_.has_value(); }
  [[nodiscard]] bool exporting() const { return exporting_; }

  Q_INVOKABLE void saveBufferSize(const QString& text);
  Q_INVOKABLE void exportLog();
  Q_INVOKABLE void clearBuffer();

 signals:
  void usageChanged();
  void storedSizeChanged();
  void savedChanged();
  void exportingChanged();

 protected:
  void attached() override;

 private:
  using ExportState = common::AsyncValue<std::optional<std::string>>;

  void refreshUsage();
  void takeExportState(const ExportState& state);
  common::Task<void> storeBufferSize(std::int64_t megabytes);
  common::Task<void> runExport();

  std::shared_ptr<UlgLogService> service_;
  BufferUsage usage_;
  QString entryCount_;
  QString initialSize_;
  QString storedSize_;
  bool exporting_ = false;
  std::optional<common::Timer> usageTimer_;
  std::optional<common::Timer> savedTimer_;
  common::Subscription configSub_;
  common::Subscription exportSub_;
};

}  // namespace lumvane
