#include "lumvane/app/settings/logs_viewer/logs_viewer_model.h"

#include <QCoreApplication>
#include <QPromise>

#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "common/state/provider_container.h"

namespace lumvane {
namespace {

// Loads that the test completes by hand, in any order.
class LogsViewerModelTest : public testing::Test {
 protected:
  LogsViewerModelTest()
      : model_([] { return std::optional<std::string>("/var/log/app.log"); },
               [this](std::optional<std::string> /*path*/, const AppLocalizations* texts) {
                 auto& pending = pending_.emplace_back(std::make_unique<Pending>());
                 pending->texts = texts;
                 pending->promise.start();
                 return pending->promise.future();
               }) {}

  struct Pending {
    QPromise<LogLoad> promise;
    const AppLocalizations* texts = nullptr;
  };

  void finish(std::size_t load, LogLoad result) {
    pending_[load]->promise.addResult(std::move(result));
    pending_[load]->promise.finish();
    QCoreApplication::processEvents();
  }
  static LogLoad linesOf(std::vector<QString> texts, LogLevel level = LogLevel::info) {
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

  common::ProviderContainer container_;
  std::vector<std::unique_ptr<Pending>> pending_;
  LogsViewerModel model_;
};

TEST_F(LogsViewerModelTest, TheNewestLoadWinsAndKeepsTheFlagUntilItEnds) {
  model_.attach(container_);
  model_.refresh();
  ASSERT_EQ(pending_.size(), 2U);
  finish(1, linesOf({"new"}));
  EXPECT_FALSE(model_.loading());
  finish(0, QStringLiteral("old failure"));
  EXPECT_EQ(rows(), std::vector<QString>{"new"});
  EXPECT_TRUE(model_.failureText().isEmpty());

  model_.refresh();
  model_.refresh();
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
  model_.tapChip(static_cast<int>(LogLevel::warning));
  EXPECT_EQ(model_.filterLevel(), -1);
  EXPECT_EQ(rows(), (std::vector<QString>{"w", "i"}));
  EXPECT_EQ(pending_.size(), 1U);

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
  for (const auto& c : cases) {
    model_.select(c.anchorRow, c.anchorColumn, c.endRow, c.endColumn);
    EXPECT_EQ(model_.selectedText(), c.text);
  }
  model_.select(0, 6, 2, 5);
  const QModelIndex middle = model_.lines()->index(1);
  EXPECT_EQ(middle.data(LogLinesModel::selectionStartRole).toInt(), 0);
  EXPECT_EQ(middle.data(LogLinesModel::selectionEndRole).toInt(), 7);
  model_.selectAll();
  EXPECT_EQ(model_.selectedText(), QStringLiteral("third line\nsecond\nfirst line"));
  // A chip rebuilds the rows and drops the selection.
  model_.tapChip(0);
  EXPECT_FALSE(model_.hasSelection());
}

}  // namespace
}  // namespace lumvane
