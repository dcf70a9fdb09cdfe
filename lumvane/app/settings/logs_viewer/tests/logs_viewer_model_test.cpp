/*
 * Drives the viewer model with loads that the test completes by hand and a scheduler whose time
 * moves only when told. Attaching, refreshing or changing the language adds a pending load;
 * finishing one by its index plays outcomes in any order. Results given as ready lines test
 * filtering and selection, while raw text goes through the sliced split, whose rows are compared
 * with the one-shot split. Pending timers are counted to show that a finished, replaced or closed
 * load has stopped.
 */
#include "lumvane/app/settings/logs_viewer/logs_viewer_model.h"

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/state/provider_container.h"

namespace lumvane {
namespace {

// Loads that the test completes by hand, in any order.
class LogsViewerModelTest : public testing::Test {
 protected:
  // The loader keeps its own copy of the completer and hands another to the model; completing the
  // kept one resumes the model's load, so the copies share one outcome.
  LogsViewerModelTest()
      : model_([] { return std::optional<std::string>("/var/log/app.log"); },
               [this](std::optional<std::string> /*path*/, const AppLocalizations* texts) {
                 // Each entry is held by pointer, so its address stays the same when a later load
                 // makes the vector grow.
                 auto& pending = pending_.emplace_back(std::make_unique<Pending>());
                 pending->texts = texts;
                 return pending->read;
               }) {}

  struct Pending {
    common::Completer<LogRead> read;
    const AppLocalizations* texts = nullptr;
  };

  // Completing only makes the waiting load ready; running the scheduler lets it go on. Time does
  // not move here, so a sliced load has shown just its first batch on return.
  void finish(std::size_t load, LogRead result) {
    pending_[load]->read.complete(std::move(result));
    scheduler_.runUntilIdle();
  }
  // Gives lines already split, the other form of a read's outcome than LogText.
  static LogRead linesOf(std::vector<QString> texts, LogLevel level = LogLevel::info) {
    std::vector<LogLine> lines;
    for (QString& text : texts) {
      lines.push_back({std::move(text), level, false});
    }
    return lines;
  }
  std::vector<QString> rows() {
    std::vector<QString> texts;
    for (int row = 0; row < model_.lines()->rowCount(); ++row) {
      texts.push_back(model_.lines()->lineAt(row).text);
    }
    return texts;
  }

  // The order of the members matters: the model is destroyed first, while the scheduler, the
  // container and the pending loads it may still use are alive.
  common::FakeScheduler scheduler_;
  common::ProviderContainer container_;
  std::vector<std::unique_ptr<Pending>> pending_;
  LogsViewerModel model_;
};

TEST_F(LogsViewerModelTest, TheNewestLoadWinsAndKeepsTheFlagUntilItEnds) {
  model_.attach(container_);
  model_.refresh();
  ASSERT_EQ(pending_.size(), 2U);
  // Load 0 came from attach and load 1 from the refresh. The newer one ends first, and the older
  // failure after it must change neither the rows nor the failure text.
  finish(1, linesOf({"new"}));
  EXPECT_FALSE(model_.loading());
  finish(0, QStringLiteral("old failure"));
  EXPECT_EQ(rows(), std::vector<QString>{"new"});
  EXPECT_TRUE(model_.failureText().isEmpty());

  model_.refresh();
  model_.refresh();
  // Load 2 is outdated when it ends, so the flag stays set for load 3.
  finish(2, linesOf({"stale"}));
  EXPECT_TRUE(model_.loading());
  finish(3, QStringLiteral("Permission denied"));
  EXPECT_FALSE(model_.loading());
  EXPECT_EQ(model_.failureText(), QStringLiteral("Failed to load logs: Permission denied"));
}

TEST_F(LogsViewerModelTest, ChipsFilterWhatWasReadAndALanguageChangeReloads) {
  model_.attach(container_);
  std::vector<LogLine> lines = {{"w", LogLevel::warning, false}, {"i", LogLevel::info, false}};
  finish(0, lines);
  model_.tapChip(static_cast<int>(LogLevel::warning));
  EXPECT_EQ(rows(), std::vector<QString>{"w"});
  // A second tap on the active chip removes the filter. The rows come back from the lines already
  // read, with no new load.
  model_.tapChip(static_cast<int>(LogLevel::warning));
  EXPECT_EQ(model_.filterLevel(), -1);
  EXPECT_EQ(rows(), (std::vector<QString>{"w", "i"}));
  EXPECT_EQ(pending_.size(), 1U);

  // The first load already used English, so this starts nothing; only a language other than the
  // loaded one does.
  model_.setLanguage(QStringLiteral("en"));
  EXPECT_EQ(pending_.size(), 1U);
  model_.setLanguage(QStringLiteral("es"));
  ASSERT_EQ(pending_.size(), 2U);
  EXPECT_EQ(pending_[1]->texts->logFileEmpty(),
            QString::fromUtf8("El archivo de registro está vacío."));
}

TEST_F(LogsViewerModelTest, SelectionSpansRowsAndCopiesInDisplayOrder) {
  model_.attach(container_);
  finish(0, linesOf({"third line", "second", "first line"}));
  const struct {
    int anchorRow, anchorColumn, endRow, endColumn;
    QString text;
  } cases[] = {
      {0, 6, 2, 5, "line\nsecond\nfirst"},
      {2, 5, 0, 6, "line\nsecond\nfirst"},  // dragged upwards
      {1, 2, 1, 4, "co"},
      {1, 3, 1, 3, ""},
  };
  // Columns count from each row's start: 6 in "third line" is where "line" begins, and 5 in "first
  // line" ends "first". Equal ends give an empty text.
  for (const auto& c : cases) {
    model_.select(c.anchorRow, c.anchorColumn, c.endRow, c.endColumn);
    EXPECT_EQ(model_.selectedText(), c.text);
  }
  model_.select(0, 6, 2, 5);
  const QModelIndex middle = model_.lines()->index(1);
  EXPECT_EQ(middle.data(LogLinesModel::selectionStartRole).toInt(), 0);
  // "second" has six characters; the end is 7 because the selection runs on into the next row.
  EXPECT_EQ(middle.data(LogLinesModel::selectionEndRole).toInt(), 7);
  model_.selectAll();
  EXPECT_EQ(model_.selectedText(), QStringLiteral("third line\nsecond\nfirst line"));
  // A chip rebuilds the rows and drops the selection.
  model_.tapChip(0);
  EXPECT_FALSE(model_.hasSelection());
}

// A log of `records` records, every third with a stack of two lines, its text non-ASCII.
QString bigLog(const QString& tag, int records) {
  QString text;
  for (int record = 0; record < records; ++record) {
    // Records 2, 5, 8 and so on fail, and each of them takes three lines instead of one.
    const bool failed = record % 3 == 2;
    // The first arg fills both places of %1 with the record number. The last call then fills %2
    // and %3 together, so record 0 with tag a reads "[t0] [INFO] [app] a récord 0 高".
    text += QStringLiteral("[t%1] [%2] [app] %3 r\u00e9cord %1 \u9ad8\n")
                .arg(record)
                .arg(failed ? QStringLiteral("SEVERE") : QStringLiteral("INFO"), tag);
    if (failed) {
      text += QStringLiteral("#0 %1 \u2014 frame\n#1 %1 \u2014 frame\n").arg(tag);
    }
  }
  return text;
}

// The expected rows: the same filter as the chips, run over the finished list in one go. Without a
// filter it keeps each line.
std::vector<QString> textsOf(const std::vector<LogLine>& lines,
                             std::optional<LogLevel> filter = std::nullopt) {
  std::vector<QString> texts;
  for (const int index : applyFilter(lines, filter)) {
    texts.push_back(lines[static_cast<std::size_t>(index)].text);
  }
  return texts;
}

TEST_F(LogsViewerModelTest, ALargeLogArrivesNewestFirstInSmallBatchesOverManyTurns) {
  // 500 of the 1500 records fail and add two lines each, so with the empty line at the end there
  // are 2501.
  const QString text = bigLog(QStringLiteral("a"), 1500);
  const std::vector<LogLine> whole = splitLines(text);
  model_.attach(container_);
  int batches = 0;
  int largestEarlyBatch = 0;
  QObject::connect(model_.lines(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     ++batches;
                     // Only batches that start in the first 64 rows are held to the small size;
                     // later ones may be larger.
                     if (first < 64) {
                       largestEarlyBatch = std::max(largestEarlyBatch, last - first + 1);
                     }
                   });
  finish(0, LogText{text});
  // The first turn shows the newest lines, and no more than a few rows for the list to build.
  ASSERT_GT(model_.lines()->rowCount(), 0);
  EXPECT_LE(model_.lines()->rowCount(), 8);
  EXPECT_FALSE(model_.loading());
  EXPECT_EQ(model_.lines()->lineAt(0).text, whole.front().text);

  int turns = 0;
  // A chip tapped while lines still come filters those read and those to come.
  while (rows().size() < whole.size() && turns < 10000) {
    // Each millisecond must add at least one row. The cap on turns ends the loop if lines stop
    // coming.
    const int before = model_.lines()->rowCount();
    scheduler_.advance(std::chrono::milliseconds(1));
    ++turns;
    EXPECT_GT(model_.lines()->rowCount(), before);
    // Two taps set and clear the filter in one turn. The rows are rebuilt each time from what was
    // read so far, and later batches must follow on without gaps or repeats.
    if (turns == 20) {
      model_.tapChip(static_cast<int>(LogLevel::error));
      model_.tapChip(static_cast<int>(LogLevel::error));
    }
  }
  EXPECT_GT(turns, 10);
  EXPECT_GT(batches, 10);
  EXPECT_LE(largestEarlyBatch, 8);
  EXPECT_EQ(rows(), textsOf(whole));
  for (int row = 0; row < model_.lines()->rowCount(); ++row) {
    EXPECT_EQ(model_.lines()->lineAt(row).level, whole[static_cast<std::size_t>(row)].level);
  }
  // A load that has given its last line must not leave another turn scheduled.
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

TEST_F(LogsViewerModelTest, AChipTappedDuringALoadFiltersEveryLineOfIt) {
  const QString text = bigLog(QStringLiteral("a"), 400);
  model_.attach(container_);
  finish(0, LogText{text});
  scheduler_.advance(std::chrono::milliseconds(3));
  model_.tapChip(static_cast<int>(LogLevel::error));
  scheduler_.advance(std::chrono::seconds(5));
  // 133 of the 400 records fail, so 399 rows remain, whether their lines came before or after the
  // tap.
  EXPECT_EQ(rows(), textsOf(splitLines(text), LogLevel::error));
  EXPECT_FALSE(model_.loading());
}

TEST_F(LogsViewerModelTest, ARefreshDuringASlicedLoadReplacesItWithoutMixingRows) {
  model_.attach(container_);
  // The tags "old" and "new" make a row left from the wrong load visible in the comparison.
  finish(0, LogText{bigLog(QStringLiteral("old"), 1000)});
  scheduler_.advance(std::chrono::milliseconds(5));
  const std::vector<QString> partial = rows();
  ASSERT_GT(partial.size(), 0U);

  model_.refresh();
  EXPECT_TRUE(model_.loading());
  // The old load stops where it was: its rows stay, unchanged, until the new lines come.
  scheduler_.advance(std::chrono::seconds(1));
  EXPECT_EQ(rows(), partial);
  // The replaced load is gone, not just hidden: it has no turn left to run while the new read is
  // awaited.
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);

  const QString fresh = bigLog(QStringLiteral("new"), 300);
  finish(1, LogText{fresh});
  EXPECT_FALSE(model_.loading());
  scheduler_.advance(std::chrono::seconds(5));
  EXPECT_EQ(rows(), textsOf(splitLines(fresh)));
}

TEST_F(LogsViewerModelTest, AScreenClosedDuringASlicedLoadLeavesNothingBehind) {
  common::ProviderContainer container;
  common::Completer<LogRead> read;
  auto viewer = std::make_unique<LogsViewerModel>(
      [] { return std::optional<std::string>("/var/log/app.log"); },
      [read](std::optional<std::string>, const AppLocalizations*) { return read; });
  viewer->attach(container);
  read.complete(LogText{bigLog(QStringLiteral("a"), 1000)});
  scheduler_.advance(std::chrono::milliseconds(3));
  ASSERT_GT(viewer->lines()->rowCount(), 0);
  viewer.reset();
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
  // Running time on after the model is gone would wake any turn that still pointed at its members.
  scheduler_.advance(std::chrono::seconds(1));

  // Closed while the read still runs: its late outcome reaches nothing.
  common::Completer<LogRead> late;
  viewer = std::make_unique<LogsViewerModel>(
      [] { return std::optional<std::string>("/var/log/app.log"); },
      [late](std::optional<std::string>, const AppLocalizations*) { return late; });
  viewer->attach(container);
  viewer.reset();
  late.complete(LogText{QStringLiteral("[t] [INFO] [app] late")});
  scheduler_.advance(std::chrono::seconds(1));
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

}  // namespace
}  // namespace lumvane
