#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/settings/logs_viewer/log_reader.h"

namespace lumvane {

// A place in the shown lines: a row and a character offset in it.
struct LogPosition {
  int row = 0;
  int column = 0;

  auto operator<=>(const LogPosition&) const = default;
};

// The shown lines, built by the list as rows come into view, with the selection across rows:
// each row reads its own selected span (selectedFrom..selectedTo, equal when none).
class LogLinesModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by its screen")

 public:
  enum Role { textRole = Qt::UserRole + 1, levelRole, selectionStartRole, selectionEndRole };

  using QAbstractListModel::QAbstractListModel;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  // New lines to show, the selection cleared.
  void reset(const std::vector<LogLine>* lines, std::vector<int> shown);
  // More lines of the same ones below the rows, the selection kept.
  void append(std::vector<int> shown);
  [[nodiscard]] const LogLine& lineAt(int row) const;

  void select(LogPosition anchor, LogPosition end);
  [[nodiscard]] QString selectedText() const;
  [[nodiscard]] bool hasSelection() const { return anchor_ != end_; }

 signals:
  // After rowsInserted has reached every view: QML's handlers of rowsInserted itself run before
  // the views' own, so a layout made there would not see the new rows yet.
  void rowsAdded();

 private:
  [[nodiscard]] std::pair<int, int> spanOf(int row) const;
  void notifyRows(int first, int last);

  const std::vector<LogLine>* lines_ = nullptr;
  std::vector<int> shown_;
  LogPosition anchor_;
  LogPosition end_;
};

// The application log viewer: reads the log's tail on a worker when it opens, when the language
// changes and on refresh; the newest load wins. The loop splits the text into lines a few at a
// time between turns, newest first, and the rows grow as they come: no turn builds more than a
// handful of the list's rows. Chips filter the lines already read and those still to come.
class LogsViewerModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString language READ textLanguage WRITE setLanguage NOTIFY languageChanged)
  // Set until the load has a row to show or has ended.
  Q_PROPERTY(bool loading READ loading NOTIFY loadChanged)
  // The failing file operation's text, composed; empty unless the load failed.
  Q_PROPERTY(QString failureText READ failureText NOTIFY loadChanged)
  // -1: every level.
  Q_PROPERTY(int filterLevel READ filterLevel NOTIFY filterChanged)
  // Empty when the logger writes to the console only.
  Q_PROPERTY(QString logPath READ logPath NOTIFY loadChanged)
  Q_PROPERTY(lumvane::LogLinesModel* lines READ lines CONSTANT)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

 public:
  using PathSource = std::function<std::optional<std::string>()>;
  // Starts a read (readLogs) and gives its outcome, completed on the loop.
  using Loader = std::function<common::Completer<LogRead>(std::optional<std::string>,
                                                          const AppLocalizations*)>;

  explicit LogsViewerModel(QObject* parent = nullptr);
  // For tests: where the path comes from and how a load runs.
  LogsViewerModel(PathSource pathSource, Loader loader, QObject* parent = nullptr);

  void setLanguage(const QString& code);
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] QString failureText() const { return failureText_; }
  [[nodiscard]] int filterLevel() const { return filter_ ? static_cast<int>(*filter_) : -1; }
  [[nodiscard]] QString logPath() const;
  [[nodiscard]] LogLinesModel* lines() { return &rows_; }
  [[nodiscard]] bool hasSelection() const { return rows_.hasSelection(); }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void tapChip(int level);
  Q_INVOKABLE void select(int anchorRow, int anchorColumn, int endRow, int endColumn);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void clearSelection();
  // The selection in display order, one line per row.
  Q_INVOKABLE QString selectedText() const { return rows_.selectedText(); }
  Q_INVOKABLE void copySelection() const;

 signals:
  void languageChanged();
  void loadChanged();
  void filterChanged();
  void selectionChanged();

 protected:
  void attached() override;

 private:
  void startLoad();
  common::Task<void> load(std::optional<std::string> path, const AppLocalizations* texts);
  void show(std::vector<LogLine> lines, bool first);
  void rebuild();
  // Clears the loading flag once the load has a row to show or nothing more to come.
  void settleLoading();

  PathSource pathSource_;
  Loader loader_;
  std::optional<QString> loadedLanguage_;
  bool loading_ = false;
  // Set until the current load's first lines replace the rows (the rows until then are the
  // previous load's), and while its lines still come.
  bool replacing_ = false;
  bool splitting_ = false;
  QString failureText_;
  std::vector<LogLine> loaded_;
  std::optional<LogLevel> filter_;
  LogLinesModel rows_;
  // Last: a newer load or the model's end cancels it before the members it uses go.
  common::Task<void> load_;
};

}  // namespace lumvane
