#include "lumvane/app/settings/logs_viewer/logs_viewer_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/async/scheduler.h"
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
    emit rowsAdded();
  } else {
    assign();
  }
  if (const int kept = std::min(before, after); kept > 0) {
    emit dataChanged(index(0), index(kept - 1));
  }
}

void LogLinesModel::append(std::vector<int> shown) {
  if (shown.empty()) {
    return;
  }
  const int before = rowCount();
  beginInsertRows({}, before, before + static_cast<int>(shown.size()) - 1);
  shown_.insert(shown_.end(), shown.begin(), shown.end());
  endInsertRows();
  emit rowsAdded();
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

// Lines looked at and handed to the rows in one turn. Each row the list shows is a text item it
// builds at once, the costliest part of an open, so the first screenful comes a few rows a turn;
// rows below the view cost the list next to nothing and come in large batches. The first batch
// is smaller still: its turn also shows the list and often draws the page's first frame.
constexpr int kScreenfulRows = 64;
constexpr int kFirstBatch = 2;
constexpr int kScreenfulBatch = 4;
constexpr int kBatch = 256;
// Between two batches: the loop's finest timer, so that timers, input and frames run between
// them, also under virtual time, where work due at once would all run in one step.
constexpr std::chrono::milliseconds kBatchPause{1};

}  // namespace

LogsViewerModel::LogsViewerModel(QObject* parent)
    : LogsViewerModel([] { return common::getCurrentLogFilePath(); },
                      [](std::optional<std::string> path, const AppLocalizations* texts) {
                        const common::Completer<LogRead> read;
                        readerPool().start([path = std::move(path), texts, remote = read.remote()] {
                          remote.complete(readLogs(path, *texts));
                        });
                        return read;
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
  // The load still running stops where it is: its rows are replaced by the new ones.
  load_ = {};
  replacing_ = true;
  splitting_ = false;
  loading_ = true;
  failureText_.clear();
  emit loadChanged();
  load_ = load(pathSource_(), &texts());
}

common::Task<void> LogsViewerModel::load(std::optional<std::string> path,
                                         const AppLocalizations* texts) {
  LogRead read = co_await loader_(std::move(path), texts);
  if (auto* error = std::get_if<QString>(&read)) {
    failureText_ = texts->loadLogsFailed(*error);
    show({}, true);
    co_return;
  }
  if (auto* lines = std::get_if<std::vector<LogLine>>(&read)) {
    show(std::move(*lines), true);
    co_return;
  }
  LogSplitter splitter(std::move(std::get<LogText>(read).text));
  splitting_ = true;
  bool first = true;
  while (true) {
    const int budget = first                               ? kFirstBatch
                       : rows_.rowCount() < kScreenfulRows ? kScreenfulBatch
                                                           : kBatch;
    std::vector<LogLine> lines = splitter.next(budget);
    // The newest lines show in the turn the text arrives, also below a record still without its
    // header, which is a few lines further up.
    while (first && lines.empty() && !splitter.done()) {
      lines = splitter.next(budget);
    }
    splitting_ = !splitter.done();
    if (!lines.empty() || !splitting_) {
      show(std::move(lines), std::exchange(first, false));
    }
    if (!splitting_) {
      co_return;
    }
    co_await common::sleep(kBatchPause);
  }
}

// The first lines of a load replace the rows; later ones go below them.
void LogsViewerModel::show(std::vector<LogLine> lines, bool first) {
  if (first) {
    replacing_ = false;
    loaded_ = std::move(lines);
    rebuild();
  } else {
    const int from = static_cast<int>(loaded_.size());
    loaded_.insert(loaded_.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
    std::vector<int> shown;
    for (int index = from; index < static_cast<int>(loaded_.size()); ++index) {
      const LogLine& line = loaded_[static_cast<std::size_t>(index)];
      if (!filter_ || line.level == *filter_ || line.alwaysShown) {
        shown.push_back(index);
      }
    }
    rows_.append(std::move(shown));
  }
  settleLoading();
}

void LogsViewerModel::settleLoading() {
  const bool loading = replacing_ || (splitting_ && rows_.rowCount() == 0);
  if (loading != loading_) {
    loading_ = loading;
    emit loadChanged();
  }
}

void LogsViewerModel::rebuild() {
  rows_.reset(&loaded_, applyFilter(loaded_, filter_));
  emit selectionChanged();
}

void LogsViewerModel::tapChip(int level) {
  const auto tapped = static_cast<LogLevel>(std::clamp(level, 0, 3));
  filter_ = filter_ == tapped ? std::nullopt : std::optional<LogLevel>(tapped);
  rebuild();
  // Lines still to come may pass the new filter where none of those split so far does.
  settleLoading();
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

#include "moc_logs_viewer_model.cpp"
