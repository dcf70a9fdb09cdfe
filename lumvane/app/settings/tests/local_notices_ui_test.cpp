/*
 * Checks when local notices appear, wait and leave, with the real UI on stepped time. The tests
 * raise notices on LocalNotices or report to the user error bus, advance the harness, and read the
 * text from the visible items, so the model and what is drawn are checked together. The two
 * sources share one order of precedence: a bus notice clears the local ones, and a local one
 * raised meanwhile is held until the bus notice has gone.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using uitest::UiHarness;

class LocalNoticesTest : public testing::Test {
 protected:
  LocalNotices& notices() { return ui_.singleton<LocalNotices>(); }
  bool busShown() { return ui_.singleton<NoticeModel>().shown(); }
  // An empty string means that no bar is visible, so a test can compare against one value whether
  // it expects a text or nothing.
  QString shownText() {
    QQuickItem* const bar = ui_.find(QStringLiteral("localNotice"));
    if (bar == nullptr || !bar->isVisible()) {
      return {};
    }
    return ui_.find(QStringLiteral("localNoticeText"))->property("text").toString();
  }
  // The result is in scene coordinates, which the mouse events sent to the window use.
  QPointF centreOf(const QString& name) {
    QQuickItem* const item = ui_.find(name);
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  }
  // The drag is split into ten moves with a 16 ms step after each, so the UI sees a gradual
  // movement: a swipe of 400 moves 40 pixels at a time. The mouse is released at the full
  // distance.
  void swipe(QPointF from, qreal by) {
    QTest::mousePress(&ui_.window(), Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int step = 1; step <= 10; ++step) {
      QTest::mouseMove(&ui_.window(), (from + QPointF(by * step / 10, 0)).toPoint());
      ui_.step(16ms);
    }
    QTest::mouseRelease(&ui_.window(), Qt::LeftButton, Qt::NoModifier,
                        (from + QPointF(by, 0)).toPoint());
    ui_.step();
  }

  UiHarness ui_;
};

TEST_F(LocalNoticesTest, ANewerBarReplacesTheShownOneWhichClosesOnCopyWithTheWholeLineOrASwipe) {
  notices().showBar("Log saved: /tmp/downloads/rc_log_1.ulg", false);
  ui_.step(1h);
  EXPECT_EQ(shownText(), "Log saved: /tmp/downloads/rc_log_1.ulg") << "persistent, no time-out";
  notices().showBar("Buffer size must be between 1 and 4096 MiB", true);
  ui_.step();
  EXPECT_EQ(shownText(), "Buffer size must be between 1 and 4096 MiB");
  EXPECT_TRUE(notices().error());
  // The replaced bar is dropped, not queued behind the newer one.
  EXPECT_FALSE(notices().waiting());

  ui_.click(centreOf(QStringLiteral("localNoticeCopy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Buffer size must be between 1 and 4096 MiB");
  EXPECT_EQ(shownText(), "") << "nothing older comes back";

  notices().showBar("Log saved: /tmp/downloads/rc_log_2.ulg", false);
  ui_.step();
  swipe(centreOf(QStringLiteral("localNoticeText")), 30);
  EXPECT_EQ(shownText(), "Log saved: /tmp/downloads/rc_log_2.ulg") << "a short drag keeps it";
  swipe(centreOf(QStringLiteral("localNoticeText")), 400);
  EXPECT_EQ(shownText(), "");
  // The clipboard still holds the earlier line, so closing by swipe does not copy.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Buffer size must be between 1 and 4096 MiB");
}

TEST_F(LocalNoticesTest, APagesNoticesGoWhenItClosesAndOthersStay) {
  // These plain objects stand in for pages; a notice is tied to one by its address.
  const QObject exportPage;
  const QObject configPage;
  struct Case {
    const char* name;
    std::function<void()> raise;
    const QObject* closing;
    QString left;
  };
  const std::vector<Case> cases{
      {"its bar", [&] { notices().showBar("Invalid buffer size", true, &exportPage); }, &exportPage,
       ""},
      {"its toast", [&] { notices().showToast("Saved", &exportPage); }, &exportPage, ""},
      {"another page's bar", [&] { notices().showBar("Invalid buffer size", true, &configPage); },
       &exportPage, "Invalid buffer size"},
      {"its bar behind a bus notice",
       [&] {
         // The bar is still waiting behind the bus notice when its page closes, so it must be
         // forgotten before it was ever shown.
         reportUserErrorStr("Log export failed");
         notices().showBarAfterBusNotice("Export failed: disk full", true, &exportPage);
         ui_.step();
       },
       &exportPage, ""},
  };
  for (const Case& c : cases) {
    c.raise();
    ui_.step();
    notices().forget(c.closing);
    // Long enough for a bus notice to be shown and to leave, so a bar wrongly kept behind it would
    // be visible by the check below.
    ui_.step(NoticeModel::kShowDuration + NoticeModel::kExitDuration);
    EXPECT_EQ(shownText(), c.left) << c.name;
    // The bar of the other page is still up after its case and would otherwise reach into the next
    // one.
    notices().dismiss();
  }
}

TEST_F(LocalNoticesTest, ABusNoticeClearsLocalOnesAndTheyWaitWhileItIsShown) {
  notices().showBar("first", false);
  notices().showBar("second", false);
  reportUserErrorStr("No drone registered");
  ui_.step();
  EXPECT_TRUE(busShown());
  EXPECT_FALSE(notices().shown());
  EXPECT_FALSE(notices().waiting());

  // Raised while the bus notice is up, this one is kept and shown later, unlike the two bars
  // raised before it.
  notices().showBar("behind the bus notice", false);
  EXPECT_FALSE(notices().shown());
  ui_.step(NoticeModel::kShowDuration);
  EXPECT_FALSE(busShown());
  EXPECT_EQ(shownText(), "behind the bus notice");
}

// The report comes first and the bar second, with no step between them, so the bar has to wait for
// a notice that is not on screen yet.
TEST_F(LocalNoticesTest, ABarThatFollowsABusReportWaitsForItsNoticeAndThenStays) {
  reportUserErrorStr("Log export failed");
  notices().showBarAfterBusNotice("Export failed: disk full", true);
  ui_.step();
  EXPECT_TRUE(busShown());
  EXPECT_FALSE(notices().shown());
  // One millisecond before the bus notice's time is up the bar is still held back; the next
  // millisecond brings it out.
  ui_.step(NoticeModel::kShowDuration - 1ms);
  EXPECT_FALSE(notices().shown());
  ui_.step(1ms);
  EXPECT_EQ(shownText(), "Export failed: disk full");
  ui_.step(1h);
  EXPECT_EQ(shownText(), "Export failed: disk full");
}

TEST_F(LocalNoticesTest, AToastClearsTheBarsAndLeavesAfterTwoSeconds) {
  notices().showBar("first", false);
  notices().showBar("second", false);
  notices().showToast("Parameter saved");
  ui_.step();
  EXPECT_EQ(shownText(), "Parameter saved");
  EXPECT_TRUE(notices().toast());
  EXPECT_FALSE(notices().waiting());
  // The two steps add up to exactly kToastDuration, which pins the end of the toast to the
  // millisecond.
  ui_.step(LocalNotices::kToastDuration - 1ms);
  EXPECT_TRUE(notices().shown());
  ui_.step(1ms);
  EXPECT_FALSE(notices().shown());
  EXPECT_EQ(shownText(), "");
}

}  // namespace
}  // namespace lumvane
