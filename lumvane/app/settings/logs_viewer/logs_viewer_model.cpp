#include "lumvane/app/settings/logs_viewer/logs_viewer_model.h"

#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

#include "common/logger/logger.h"

namespace lumvane {

int LogLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

const LogLine& LogLinesModel::lineAt(int row) const {
  return (*lines_)[static_cast<std::size_t>(shown_[static_cast<std::size_t>(row)])];
}

QVariant LogLinesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  switch (role) {
    case textRole:
      return lineAt(index.row()).text;
    case levelRole:
      return static_cast<int>(lineAt(index.row()).level);
    case selectionStartRole:
      return spanOf(index.row()).first;
    case selectionEndRole:
      return spanOf(index.row()).second;
    default:
      return {};
  }
}

QHash<int, QByteArray> LogLinesModel::roleNames() const {
  return {{textRole, "line"},
          {levelRole, "level"},
          {selectionStartRole, "selectedFrom"},
          {selectionEndRole, "selectedTo"}};
}

void LogLinesModel::reset(const std::vector<LogLine>* lines, std::vector<int> shown) {
  // The rows that stay are changed in place and the rest added or removed at the end: a view
  // then re-reads the rows it shows instead of building them all again, as a reset would.
  const int before = rowCount();
  const int after = static_cast<int>(shown.size());
  const auto assign = [&] {
    lines_ = lines;
    shown_ = std::move(shown);
    anchor_ = {};
    end_ = {};
  };
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    assign();
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows({}, before, after - 1);
    assign();
    endInsertRows();
  } else {
    assign();
  }
  if (const int kept = std::min(before, after); kept > 0) {
    emit dataChanged(index(0), index(kept - 1));
  }
}

std::pair<int, int> LogLinesModel::spanOf(int row) const {
  const auto [first, last] = std::minmax(anchor_, end_);
  if (first == last || row < first.row || row > last.row) {
    return {0, 0};
  }
  const int length = static_cast<int>(lineAt(row).text.size());
  const int from = row == first.row ? std::clamp(first.column, 0, length) : 0;
  // A row passed over whole takes its line break too, shown as one more selected place.
  const int to = row == last.row ? std::clamp(last.column, 0, length) : length + 1;
  return {from, std::max(from, to)};
}

void LogLinesModel::notifyRows(int first, int last) {
  if (shown_.empty()) {
    return;
  }
  const int top = static_cast<int>(shown_.size()) - 1;
  first = std::clamp(first, 0, top);
  last = std::clamp(last, 0, top);
  if (first > last) {
    std::swap(first, last);
  }
  emit dataChanged(index(first), index(last), {selectionStartRole, selectionEndRole});
}

void LogLinesModel::select(LogPosition anchor, LogPosition end) {
  const auto [oldFirst, oldLast] = std::minmax(anchor_, end_);
  anchor_ = anchor;
  end_ = end;
  const auto [newFirst, newLast] = std::minmax(anchor_, end_);
  notifyRows(std::min(oldFirst.row, newFirst.row), std::max(oldLast.row, newLast.row));
}

QString LogLinesModel::selectedText() const {
  if (!hasSelection() || shown_.empty()) {
    return {};
  }
  const auto [first, last] = std::minmax(anchor_, end_);
  QStringList parts;
  const int top = static_cast<int>(shown_.size()) - 1;
  for (int row = std::max(first.row, 0); row <= std::min(last.row, top); ++row) {
    const auto [from, to] = spanOf(row);
    const QString& text = lineAt(row).text;
    parts.push_back(text.mid(from, std::min<qsizetype>(to, text.size()) - from));
  }
  return parts.join(QLatin1Char('\n'));
}

namespace {

// One thread reads for every viewer: loads run one after another anyway (the newest wins), and
// the reader's buffers then come from one heap instead of one per worker of the shared pool.
QThreadPool& readerPool() {
  static QThreadPool pool;
  static const bool limited = [] {
    pool.setMaxThreadCount(1);
    return true;
  }();
  static_cast<void>(limited);
  return pool;
}

}  // namespace

LogsViewerModel::LogsViewerModel(QObject* parent)
    : LogsViewerModel([] { return common::getCurrentLogFilePath(); },
                      [](std::optional<std::string> path, const AppLocalizations* texts) {
                        return QtConcurrent::run(&readerPool(), [path = std::move(path), texts] {
                          return loadLogs(path, *texts);
                        });
                      },
                      parent) {}

LogsViewerModel::LogsViewerModel(PathSource pathSource, Loader loader, QObject* parent)
    : ScreenModel(parent), pathSource_(std::move(pathSource)), loader_(std::move(loader)) {
  rows_.reset(&loaded_, {});
}

void LogsViewerModel::attached() {
  loadedLanguage_ = textLanguage();
  startLoad();
}

void LogsViewerModel::setLanguage(const QString& code) {
  if (code == textLanguage()) {
    return;
  }
  setTextLanguage(code);
  emit languageChanged();
  if (loadedLanguage_ && *loadedLanguage_ != code) {
    loadedLanguage_ = code;
    startLoad();
  }
}

QString LogsViewerModel::logPath() const {
  return QString::fromStdString(pathSource_().value_or(std::string()));
}

void LogsViewerModel::refresh() { startLoad(); }

void LogsViewerModel::startLoad() {
  const int generation = ++generation_;
  loading_ = true;
  failureText_.clear();
  emit loadChanged();
  // The watcher is this object's child: a closed screen drops the result with it, whereas a
  // continuation bound to this object would outlive it.
  auto watcher = std::make_unique<QFutureWatcher<LogLoad>>();
  QFutureWatcher<LogLoad>* const raw = watcher.get();
  connect(raw, &QFutureWatcherBase::finished, this, [this, raw, generation] {
    finishLoad(generation, raw->result());
    raw->deleteLater();
  });
  raw->setFuture(loader_(pathSource_(), &texts()));
  watcher->setParent(this);
  static_cast<void>(watcher.release());
}

void LogsViewerModel::finishLoad(int generation, LogLoad load) {
  if (generation != generation_) {
    return;
  }
  loading_ = false;
  if (auto* error = std::get_if<QString>(&load)) {
    failureText_ = texts().loadLogsFailed(*error);
    loaded_.clear();
  } else {
    loaded_ = std::move(std::get<std::vector<LogLine>>(load));
  }
  rebuild();
  emit loadChanged();
}

void LogsViewerModel::rebuild() {
  rows_.reset(&loaded_, applyFilter(loaded_, filter_));
  emit selectionChanged();
}

void LogsViewerModel::tapChip(int level) {
  const auto tapped = static_cast<LogLevel>(std::clamp(level, 0, 3));
  filter_ = filter_ == tapped ? std::nullopt : std::optional<LogLevel>(tapped);
  rebuild();
  emit filterChanged();
}

void LogsViewerModel::select(int anchorRow, int anchorColumn, int endRow, int endColumn) {
  rows_.select({anchorRow, anchorColumn}, {endRow, endColumn});
  emit selectionChanged();
}

void LogsViewerModel::selectAll() {
  const int count = rows_.rowCount();
  if (count == 0) {
    return;
  }
  select(0, 0, count - 1, static_cast<int>(rows_.lineAt(count - 1).text.size()));
}

void LogsViewerModel::clearSelection() { select(0, 0, 0, 0); }

void LogsViewerModel::copySelection() const {
  if (hasSelection()) {
    QGuiApplication::clipboard()->setText(selectedText());
  }
}

}  // namespace lumvane
