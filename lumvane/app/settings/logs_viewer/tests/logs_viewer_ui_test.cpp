#include <QFile>
#include <QQuickItem>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "common/testing/spin.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using uitest::UiHarness;

int builtRows(QQuickItem* list) {
  int rows = 0;
  for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
    rows += child->objectName() == QLatin1String("logLine") ? 1 : 0;
  }
  return rows;
}

// The station's log file replaced by `lines` numbered INFO lines.
bool writeLog(UiHarness& ui, int lines) {
  QFile log(QString::fromStdString(ui.logPath()));
  if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  for (int line = 0; line < lines; ++line) {
    log.write(QStringLiteral("[2026-01-01T10:00:00] [INFO] [app] line %1\n").arg(line).toUtf8());
  }
  return true;
}

TEST(LogsViewerUiTest, ThreeThousandLinesBuildOnlyTheVisibleRows) {
  UiHarness ui;
  ASSERT_TRUE(writeLog(ui, 3000));
  ui.runtime().navigator()->push("/logs");
  ui.step();
  QQuickItem* const list = ui.find(QStringLiteral("logList"));
  ASSERT_NE(list, nullptr);
  // The read runs on a worker in real time; the lines come a batch a turn of virtual time.
  ASSERT_TRUE(common::spinUntil([&] {
    ui.step(std::chrono::milliseconds(1));
    return list->property("count").toInt() >= 3000;
  }));
  // The rows of the later batches are built at the list's next layout, which comes in real time.
  ASSERT_TRUE(common::spinUntil([&] {
    ui.step();
    return builtRows(list) > 10;
  }));
  EXPECT_LT(builtRows(list), 200);
}

// Frames come in real time and batches a turn of virtual time apart, many batches to a frame: the
// rows a batch brings are built in its turn, not all at once in the next frame.
TEST(LogsViewerUiTest, TheRowsOfEachBatchAreBuiltInTheTurnThatBringsThem) {
  UiHarness ui;
  constexpr int kLines = 3000;
  ASSERT_TRUE(writeLog(ui, kLines));
  ui.runtime().navigator()->push("/logs");
  ui.step();
  QQuickItem* const list = ui.find(QStringLiteral("logList"));
  ASSERT_NE(list, nullptr);
  // The read runs on a worker in real time; no virtual time passes, so only its first batch comes.
  ASSERT_TRUE(common::spinUntil([&] {
    ui.step();
    return list->property("count").toInt() > 0;
  }));
  int built = builtRows(list);
  EXPECT_GT(built, 0);
  int mostInOneTurn = built;
  // Rows and rows built after each turn.
  std::vector<std::pair<int, int>> turns{{list->property("count").toInt(), built}};
  // The log's final line break gives one more, empty, line.
  for (int turn = 0; turn < 1000 && list->property("count").toInt() <= kLines; ++turn) {
    ui.step(std::chrono::milliseconds(1));
    const int now = builtRows(list);
    mostInOneTurn = std::max(mostInOneTurn, now - built);
    built = now;
    turns.emplace_back(list->property("count").toInt(), built);
  }
  EXPECT_EQ(list->property("count").toInt(), kLines + 1);
  EXPECT_GT(built, 10) << "the rows waited for a frame";
  EXPECT_LE(mostInOneTurn, 8);
  // Until the view is full, every row is built in the turn that brings it, none a turn late.
  for (const auto& [rows, builtThen] : turns) {
    EXPECT_EQ(builtThen, std::min(rows, built)) << "with " << rows << " rows";
  }
}

}  // namespace
}  // namespace lumvane
