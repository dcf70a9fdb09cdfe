/*
 * Opens the settings pages in a real window through UiHarness and drives them with clicks, keys
 * and property writes, over a database in a temporary folder. A test pushes a route with open(),
 * finds items by object name, and then checks the items, the page stack, the stored configuration
 * and the notices. Messages on the error bus land in noticed_, while a page's own bar is read
 * through LocalNotices. Database work is asynchronous, so tests call settle() before they judge
 * what a save did, and use tapOnly() where something must happen before that work runs.
 */
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>

#include "lumvane/app/page_model/local_notices.h"
#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/providers/tests/installed_settings.h"
#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using uitest::UiHarness;

// Maps the item's middle into scene coordinates, so the item must already be laid out; before that
// its size and position may not be the final ones.
QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// The settings pages over the harness and a migrated database, with an interface list the test
// publishes and a flight-log service whose export folders are missing.
class SettingsPagesTest : public testing::Test {
 protected:
  // options() runs while the fixture is still being built. It may capture dir_ and interfaces_
  // because both are declared before ui_; moving ui_ above them would break that.
  SettingsPagesTest() : ui_(options()) {}

  // The database has to be initialized before the settings are installed on it, and the listener
  // comes last, so noticed_ holds only what is reported from then on.
  void SetUp() override {
    ASSERT_EQ(testing_support::await(ui_.scheduler(), database_.initialize()), nullptr);
    settings_.emplace(database_.database());
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { noticed_.push_back(report.message); });
  }
  // The step lets work that is still due run while the listener and the database exist. The
  // database closes here, not in its destructor, because the close has to be awaited on the
  // harness's scheduler.
  void TearDown() override {
    ui_.step(1s);
    notices_.cancel();
    EXPECT_EQ(testing_support::await(ui_.scheduler(), database_.close()), nullptr);
  }

  UiHarness::Options options() {
    UiHarness::Options options;
    options.config.networkInterfaceIp = "10.0.0.2";
    options.prepareContainer = [this](common::ProviderContainer& container) {
      container.overrideWith(networkInterfacesProvider, interfaces_);
      UlgLogServiceOptions folders;
      // The folder is named but not created, and the documents folder is the same one, so an
      // export has no working place to fall back to and fails.
      folders.downloadsFolder = [this] { return dir_.filePath(QStringLiteral("missing")); };
      folders.documentsFolder = folders.downloadsFolder;
      container.overrideWithValue(ulgLogServiceProvider,
                                  std::make_shared<UlgLogService>(64, folders));
    };
    return options;
  }
  // Laid out, as the screen shows it: the page's rows and columns place its items at a frame.
  void open(const char* route) {
    // The step runs the work the push started, and the frame then lays the page out; centreOf()
    // would otherwise give positions from before the layout.
    ui_.runtime().navigator()->push(QString::fromLatin1(route));
    ui_.step();
    ui_.frame();
  }
  void tap(const char* name) { ui_.click(centreOf(item(name))); }
  // A tap whose work has not run yet.
  void tapOnly(const char* name) {
    // Sends the click straight to the window without going through the harness's click, so a test
    // can close or cover the page before the work behind the button proceeds.
    QTest::mouseClick(&ui_.window(), Qt::LeftButton, Qt::NoModifier,
                      centreOf(item(name)).toPoint());
  }
  // Until the database has done all the work asked of it, then what its answers start. An answer
  // may ask for more work, so the queue is flushed again until a round asks for nothing new: the
  // worker's speed then decides nothing.
  void settle() {
    const DbWorker& worker = database_.database()->worker();
    for (;;) {
      ui_.step();
      // The count is taken before the SELECT is posted, so a quiet round ends at exactly asked +
      // 1. With 7 jobs asked, the SELECT makes 8 and the loop ends; if an answer posted another
      // save the count is 9 and a further round follows.
      const std::uint64_t asked = worker.postedJobs();
      auto flushed = database_.database()->execute("SELECT 1");
      EXPECT_EQ(testing_support::await(ui_.scheduler(), flushed), nullptr);
      ui_.step();
      if (worker.postedJobs() == asked + 1) {
        break;
      }
    }
    // Moves time on by a second once the database is quiet, so that timed work started by the last
    // answers also gets its turn.
    ui_.step(1s);
  }
  LocalNotices& localNotices() { return ui_.singleton<LocalNotices>(); }
  AppConfig stored() { return ui_.runtime().container()->read(appConfigNotifierProvider); }
  void publish(std::vector<std::string> addresses) {
    // Listeners hear of the list when the scheduler runs, hence the step; without it the page
    // would still show the previous one.
    addresses_.add(std::move(addresses));
    ui_.step();
  }
  QQuickItem* item(const char* name) { return ui_.find(QString::fromLatin1(name)); }
  std::string shownScreen() {
    return UiHarness::pageContent(ui_.topPage())->objectName().toStdString();
  }

  QTemporaryDir dir_;
  AppDatabase database_{
      [this]() -> common::Result<std::string> { return dir_.path().toStdString(); },
      readBundledAsset};
  common::StreamController<std::vector<std::string>> addresses_;
  // Hands out the controller's stream, so the pages know of no interfaces until a test calls
  // publish().
  const common::StreamProvider<std::vector<std::string>> interfaces_{
      [this](common::Ref&) { return addresses_.stream(); }};
  UiHarness ui_;
  std::optional<testing_support::InstalledSettings> settings_;
  common::Subscription notices_;
  std::vector<std::string> noticed_;
};

TEST_F(SettingsPagesTest, AnUnchangedInterfaceListKeepsTheOpenMenuAndItsSelection) {
  open("/config");
  publish({"10.0.0.2", "127.0.0.1"});
  QQuickItem* const menu = item("interfaceMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->property("currentIndex").toInt(), 0);
  ui_.click(centreOf(menu));
  auto* const popup = qvariant_cast<QObject*>(menu->property("popup"));
  ASSERT_TRUE(popup->property("visible").toBool());

  // The same addresses arrive as a new list. If the page rebuilt its menu for that, the popup
  // would close or the selection would be lost.
  publish({"10.0.0.2", "127.0.0.1"});
  ui_.step(2s);
  EXPECT_TRUE(popup->property("visible").toBool());
  EXPECT_EQ(menu->property("currentIndex").toInt(), 0);

  // Now the selected address is gone. The selection must become empty rather than slide to the
  // entry that took index 0.
  publish({"127.0.0.1"});
  EXPECT_EQ(menu->property("currentIndex").toInt(), -1);
  EXPECT_EQ(menu->property("displayText").toString(), "Select interface...");
}

TEST_F(SettingsPagesTest, TheBufferSizeAppliesOnlyFromItsButtonAndTheClearDialogCancels) {
  open("/ulg");
  QQuickItem* const field = item("bufferSizeField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), "64");
  field->forceActiveFocus();
  // Zero is out of range, so applying it has a visible effect, an error bar. That makes the hidden
  // bar after Enter a proof that nothing was applied.
  field->setProperty("text", "0");
  ui_.key(Qt::Key_Return);
  EXPECT_FALSE(item("localNotice")->isVisible()) << "Enter applies nothing";
  ui_.click(centreOf(item("applyBufferSize")));
  EXPECT_TRUE(item("localNotice")->isVisible());
  EXPECT_EQ(item("localNoticeText")->property("text").toString(),
            "Buffer size must be between 1 and 4096 MiB");

  // The dialog is looked up as a plain QObject under the page, since item() only returns visual
  // items.
  auto* const dialog = ui_.topPage()->findChild<QObject*>(QStringLiteral("clearDialog"));
  ASSERT_NE(dialog, nullptr);
  ui_.click(centreOf(item("clearButton")));
  EXPECT_TRUE(dialog->property("visible").toBool());
  ui_.key(Qt::Key_Escape);
  ui_.step(1s);
  EXPECT_FALSE(dialog->property("visible").toBool());
  ui_.click(centreOf(item("clearButton")));
  // A point near the left edge, 100 above the bottom, falls outside the dialog. The click may
  // close the dialog but must not reach the page or leave it, so two pages remain: the first one
  // and /ulg.
  ui_.click(QPointF(5, ui_.window().height() - 100));
  ui_.step(1s);
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_EQ(ui_.pageCount(), 2) << "the page stays";
}

TEST_F(SettingsPagesTest, ASaveThatEndsAfterItsPageClosedOrWasCoveredPopsNothing) {
  // Both cases start from three pages: the first one, /settings and /config. Closing leaves 2 and
  // covering makes 4; a pop by the finished save would show as 1 or 3.
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    int pages;
  } cases[] = {
      {"closed", [this] { ui_.runtime().navigator()->pop(); }, 2},
      {"covered", [this] { ui_.runtime().navigator()->push("/ulg"); }, 4},
  };
  for (const auto& c : cases) {
    // Takes the stack back to its first page, because the previous case leaves its pages open.
    while (ui_.pageCount() > 1) {
      ui_.runtime().navigator()->pop();
      ui_.step(1s);
    }
    open("/settings");
    open("/config");
    publish({"10.0.0.2"});
    // The expected page count doubles as the port, so the two saves store different values, 2 and
    // then 4, and the last check can tell which one arrived.
    item("telemetryListenPortField")->setProperty("text", c.pages);
    // The save must still be under way when meanwhile() runs, which a full tap would not ensure.
    tapOnly("saveConfig");
    c.meanwhile();
    settle();
    EXPECT_EQ(ui_.pageCount(), c.pages) << c.what;
    EXPECT_THAT(noticed_, testing::IsEmpty()) << c.what;
  }
  EXPECT_EQ(shownScreen(), "ulgScreen");
  EXPECT_EQ(stored().telemetryListenPort, 4) << "the covered page's save was stored";
  // Uncovering the editor shows that it stayed on the stack under /ulg.
  ui_.runtime().navigator()->pop();
  ui_.step(1s);
  EXPECT_EQ(shownScreen(), "configEditorScreen");
}

TEST_F(SettingsPagesTest, TheOverlaySwitchFollowsItsProviderAfterClicks) {
  open("/settings");
  QQuickItem* const overlay = item("overlaySwitch");
  ASSERT_NE(overlay, nullptr);
  auto& provider = ui_.runtime().container()->notifier(showPerformanceOverlayProvider);
  // The click and the provider must agree after each round. Three clicks leave the overlay on, so
  // the disable() that follows is a real change.
  for (const bool expected : {true, false, true}) {
    ui_.click(centreOf(overlay));
    EXPECT_EQ(ui_.runtime().container()->read(showPerformanceOverlayProvider), expected);
    EXPECT_EQ(overlay->property("checked").toBool(), expected);
  }
  // From here the provider is changed behind the switch's back. A switch that kept its own state
  // after being clicked would miss this.
  static_cast<void>(provider.disable());
  ui_.step();
  EXPECT_FALSE(overlay->property("checked").toBool()) << "the binding outlived the clicks";
  static_cast<void>(provider.toggle());
  ui_.step();
  EXPECT_TRUE(overlay->property("checked").toBool());
}

TEST_F(SettingsPagesTest, APagesBarGoesWithThePageAndANewerOneShowsAtOnce) {
  open("/settings");
  open("/ulg");
  // Gives the text of the bar as the user would see it, or an empty string when the bar is hidden,
  // so a leftover text in a hidden bar does not count.
  const auto applyBufferSize = [this](const char* text) {
    item("bufferSizeField")->setProperty("text", text);
    tap("applyBufferSize");
    settle();
    return item("localNotice")->isVisible() ? item("localNoticeText")->property("text").toString()
                                            : QString();
  };
  EXPECT_EQ(applyBufferSize("0"), "Buffer size must be between 1 and 4096 MiB");
  ui_.runtime().navigator()->pop();
  settle();
  EXPECT_FALSE(item("localNotice")->isVisible()) << "the hub does not carry the page's bar";
  ui_.runtime().navigator()->pop();
  settle();
  EXPECT_EQ(ui_.topPage()->property("screen").toString(), "DroneScreen");
  EXPECT_FALSE(item("localNotice")->isVisible()) << "nor does the flight screen";

  open("/ulg");
  // The same message was shown and withdrawn a moment ago. The newly opened page must get its own
  // bar at once, without waiting for the old one.
  EXPECT_EQ(applyBufferSize("0"), "Buffer size must be between 1 and 4096 MiB");
}

TEST_F(SettingsPagesTest, AFailedExportShowsItsBarOnlyOnceTheBusNoticeHasGone) {
  open("/ulg");
  tap("exportButton");
  // The failure is reported twice, on the bus and by the page. The bus notice comes first, and the
  // page's bar is held back until that one has run its time.
  EXPECT_THAT(noticed_, testing::ElementsAre("Log export failed"));
  EXPECT_TRUE(ui_.singleton<NoticeModel>().shown());
  EXPECT_FALSE(localNotices().shown());
  ui_.step(NoticeModel::kShowDuration);
  EXPECT_FALSE(ui_.singleton<NoticeModel>().shown());
  ASSERT_TRUE(item("localNotice")->isVisible());
  EXPECT_TRUE(item("localNoticeText")->property("text").toString().startsWith("Export failed: "));
  ui_.step(1h);
  EXPECT_TRUE(localNotices().shown()) << "it stays";
}

TEST_F(SettingsPagesTest, NothingShowsForAFailedStoreThatEndsAfterThePageClosed) {
  // Without its table each later save of the configuration fails, while the database itself still
  // answers, so settle() keeps working.
  auto drop = database_.database()->execute("DROP TABLE app_config");
  ASSERT_EQ(testing_support::await(ui_.scheduler(), drop), nullptr);
  open("/settings");
  open("/ulg");
  item("bufferSizeField")->setProperty("text", "8");
  tapOnly("applyBufferSize");
  ui_.runtime().navigator()->pop();
  settle();
  EXPECT_EQ(ui_.pageCount(), 2);
  EXPECT_FALSE(localNotices().shown());
  // A message that is merely waiting would appear later on some other page, so an empty bar alone
  // is not enough.
  EXPECT_FALSE(localNotices().waiting());

  // The same failure with the page left open does give a message, which shows that the silence
  // above came from closing the page.
  open("/ulg");
  item("bufferSizeField")->setProperty("text", "8");
  tap("applyBufferSize");
  settle();
  EXPECT_EQ(localNotices().message(), "Failed to save config") << "while the page is open";
}

}  // namespace
}  // namespace lumvane
