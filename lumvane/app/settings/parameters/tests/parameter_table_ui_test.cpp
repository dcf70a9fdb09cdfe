// The parameter page in the harness over a simulated drone on 127.0.0.1: the inline editor as the
// operator drives it with the pointer and the keyboard.

#include <QQuickItem>

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using uitest::UiHarness;

// Enough rows that scrolling to the end destroys the first ones, which the scrolling test depends
// on.
constexpr int kParameters = 60;
constexpr double kRowHeight = 48;

// Four digits make the order by name equal to the order by index, so row() can turn a name back
// into its place in the list.
QString nameOf(int index) { return QStringLiteral("P%1").arg(1000 + index); }

QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Runs the real page in the harness, with the drone on the harness's own services and scheduler.
// Stepping the harness therefore moves both the page and the drone's link.
class ParameterTableUiTest : public testing::Test {
 protected:
  // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void open(bool onscreenKeyboard) {
    UiHarness::Options options;
    options.controlsMapping.onscreenKeyboardEnabled = onscreenKeyboard;
    ui_.emplace(std::move(options));
    drone_.emplace(ui_->services());
    ASSERT_TRUE(drone_->start(ui_->scheduler()));
    simdrone::ParameterTable table;
    for (int i = 0; i < kParameters; ++i) {
      // Value and default are equal, so no row is modified and moved ahead of the others.
      table.parameters.push_back(
          testing_support::float32Parameter(nameOf(i).toStdString(), 1.5F, 1.5F));
    }
    drone_->link().vehicle().setParameters(std::move(table));
    drone_->activate();
    ui_->runtime().navigator()->push(QStringLiteral("/parameters"));
    ui_->step();
    list_ = ui_->find(QStringLiteral("parameterList"));
    ASSERT_NE(list_, nullptr);
    ASSERT_TRUE(
        testing_support::runOnLoopbackWith([this](common::Duration step) { ui_->step(step); },
                                           [this] { return count() == kParameters; }));
    ui_->step();
  }
  // The drone runs on services that belong to ui_, so it has to go first.
  void TearDown() override { drone_.reset(); }

  [[nodiscard]] int count() const { return list_->property("count").toInt(); }
  // Asks the model and not a row, so it also answers while the edited row is scrolled away.
  [[nodiscard]] QString editing() const {
    return ui_->topPage()
        ->findChild<QObject*>(QStringLiteral("parameterTableModel"))
        ->property("editingName")
        .toString();
  }
  // The row of `name` while the list has it built.
  [[nodiscard]] QQuickItem* row(const QString& name) const {
    QQuickItem* built = nullptr;
    const int index = name.mid(1).toInt() - 1000;
    // The list gives null for a row it has not built, and field() passes that null on.
    QMetaObject::invokeMethod(list_, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, built),
                              Q_ARG(int, index));
    return built;
  }
  [[nodiscard]] QQuickItem* field(const QString& name) const {
    QQuickItem* const shown = row(name);
    return shown != nullptr ? shown->findChild<QQuickItem*>(QStringLiteral("editField_") + name)
                            : nullptr;
  }
  void tapValue(const QString& name) {
    QQuickItem* const shown = row(name);
    ASSERT_NE(shown, nullptr) << name.toStdString() << " is not built";
    ui_->click(centreOf(shown->findChild<QQuickItem*>(QStringLiteral("parameterValue"))));
    // Focus and the scroll to the top come a frame or two later.
    ui_->step();
    ui_->step(100ms);
  }
  void scrollTo(double contentY) {
    // Moves the list directly, without a flick; the steps after it let rows be built and
    // destroyed.
    list_->setProperty("contentY", contentY);
    ui_->step();
    ui_->step(50ms);
  }

  // Optional, so that one test can tear down the harness and open a fresh one.
  std::optional<UiHarness> ui_;
  std::optional<testing_support::LoopbackDrone> drone_;
  QQuickItem* list_ = nullptr;
};

TEST_F(ParameterTableUiTest, EscapeEndsEveryEditNotOnlyTheFirst) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  QQuickItem* const table = ui_->find(QStringLiteral("parameterTable"));
  // The same row twice and then another one, since focus could be lost after the first edit in
  // either case.
  for (const int index : {3, 3, 5}) {
    SCOPED_TRACE(index);
    ASSERT_NO_FATAL_FAILURE(tapValue(nameOf(index)));
    ASSERT_EQ(editing(), nameOf(index));
    ASSERT_NE(field(nameOf(index)), nullptr);
    EXPECT_TRUE(field(nameOf(index))->hasActiveFocus());
    ui_->key(Qt::Key_Escape);
    EXPECT_EQ(editing(), QString());
    ui_->step(50ms);
    EXPECT_TRUE(table->hasActiveFocus()) << "the table takes the keys back";
  }
  // The two pages are the first one and the parameter page pushed in open().
  EXPECT_EQ(ui_->pageCount(), 2) << "Escape ended the edits, not the page";
}

TEST_F(ParameterTableUiTest, AnEditSurvivesItsRowScrollingAwayAndBack) {
  ASSERT_NO_FATAL_FAILURE(open(false));
  const QString name = nameOf(1);
  ASSERT_NO_FATAL_FAILURE(tapValue(name));
  // The scroll that brings the edited row to the top ends first.
  ui_->step(400ms);
  ASSERT_NE(field(name), nullptr);
  EXPECT_EQ(field(name)->property("text").toString(), "1.5");
  ui_->key(Qt::Key_2);
  ui_->key(Qt::Key_Left);
  ui_->key(Qt::Key_Left);
  // The 2 went in at the end, giving "1.52" with the cursor at 4, and two steps left bring it to
  // 2.
  EXPECT_EQ(field(name)->property("cursorPosition").toInt(), 2);

  scrollTo(kRowHeight * (kParameters - 1));
  EXPECT_EQ(row(name), nullptr) << "the row was to be destroyed";
  scrollTo(0);
  ASSERT_NE(field(name), nullptr);
  // The field is a new item, so its text and cursor must have been kept outside the row.
  EXPECT_EQ(field(name)->property("text").toString(), "1.52");
  EXPECT_EQ(field(name)->property("cursorPosition").toInt(), 2);
  EXPECT_EQ(editing(), name);
  ui_->step(50ms);
  ui_->key(Qt::Key_7);
  // Typed at the restored cursor, without another tap, so the focus has come back as well.
  EXPECT_EQ(field(name)->property("text").toString(), "1.752");
}

TEST_F(ParameterTableUiTest, TheLastRowScrollsToTheTopOnlyWithTheOnscreenKeyboard) {
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard);
    ASSERT_NO_FATAL_FAILURE(open(keyboard));
    QMetaObject::invokeMethod(list_, "positionViewAtEnd");
    ui_->step();
    const QString last = nameOf(kParameters - 1);
    ASSERT_NO_FATAL_FAILURE(tapValue(last));
    ASSERT_EQ(editing(), last);
    ui_->step(400ms);
    ui_->step(400ms);
    // Distance of the row from the top edge of the list, since y counts from the start of the
    // content.
    const double top = row(last)->y() - list_->property("contentY").toDouble();
    if (keyboard) {
      EXPECT_NEAR(top, 0, 0.5) << "the edited row is at the top, above the keyboard";
    } else {
      // Without padding below it, the last row cannot rise that far and stays more than one row
      // height down.
      EXPECT_GT(top, kRowHeight) << "the list stops at its last row";
    }
    drone_.reset();
    ui_.reset();
  }
}

}  // namespace
}  // namespace lumvane
