/*
 * Runs the application root inside a UI harness: a test fills the harness options with its own
 * services, log path, locale or config, builds the harness, moves time with step() and checks QML
 * items, pages, the log file and the exit answer. The options are moved into the harness, which
 * starts the application from them, so they must be complete by then. The coroutines near the top
 * act as the services' start and disposal, and the log lines they write are what the tests compare
 * for order. After a change of config, route or window a step() comes before the check, so that
 * bindings and queued work have run.
 */
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/logger/logger.h"
#include "common/testing/log_file.h"
#include "lumvane/app/shell/quick/frame_timings.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/l10n/localization.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/support/profile_lock.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using uitest::UiHarness;

// The search resumes one character past the last match, not past its end, so overlapping matches
// count too: "aa" in "aaa" is found at 0 and at 1 and gives 2.
int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// A missing page gives an empty text, so that a comparison with a screen name fails with a
// readable message instead of a crash on null.
QString screenOf(QQuickItem* page) {
  return page != nullptr ? page->property("screen").toString() : QString();
}

// A null error stands for a successful start. The logged line marks the moment the services start,
// for comparison with the other lines of the log.
common::Task<common::QxErrorPtr> startWithLine(common::ProviderContainer& /*container*/) {
  common::logInfo(common::lcUi(), "services starting");
  co_return nullptr;
}

// Three nested errors: the outermost text is what the screen shows as its message, while the two
// causes are looked for in the details alone.
common::Task<common::QxErrorPtr> failDatabase(common::ProviderContainer& /*container*/) {
  co_return common::UserError::create(
      "Failed to open the database",
      common::UserError::create("Database damaged",
                                common::InternalError::create("file is not a database", "db:12")));
}

// Lives as long as the test program, so a test that checks it sets it back to 0 before it builds
// its harness.
int disposals = 0;
// The 100 ms between the two lines keep the disposal open long enough for a test to look in the
// middle of it, and show whether the shutdown awaits the whole task or just its first part.
common::Task<void> disposeWithLines() {
  ++disposals;
  common::logInfo(common::lcUi(), "services released");
  co_await common::sleep(100ms);
  common::logInfo(common::lcStorage(), "database closed");
}

TEST(AppRootTest, StartsTheApplicationRootAfterTheServicesAndLogsInOrder) {
  UiHarness::Options options;
  options.services.init = startWithLine;
  QTemporaryDir folder;
  const std::string path = folder.filePath("app.log").toStdString();
  // The stream is a temporary, closed at the end of this statement, so the line is on disk before
  // the harness opens the same file.
  std::ofstream(path) << "line of an earlier run\n";
  options.logFilePath = [path] { return common::Result<std::string>(path); };
  UiHarness ui(std::move(options));

  ASSERT_NE(ui.runtime().root(), nullptr);
  EXPECT_EQ(ui.runtime().root()->objectName(), "applicationRoot");
  EXPECT_TRUE(ui.window().isVisible());
  EXPECT_EQ(screenOf(ui.topPage()), "DroneScreen");
  EXPECT_NE(ui.find("notice"), nullptr);

  const std::string log = common::readWholeFile(path);
  // Searching backwards from position 0 can match at 0 alone, so this asks whether the file still
  // begins with the earlier line; a truncated log would fail here.
  EXPECT_EQ(log.rfind("line of an earlier run\n", 0), 0U) << "the log is appended to";
  const auto cwd = log.find("[INFO] [app] CWD: ");
  ASSERT_NE(cwd, std::string::npos);
  EXPECT_LT(cwd, log.find("services starting"));
}

// The services report while they start, before the notice layer exists, and once more as the
// start ends, with the report still on its way.
common::Task<common::QxErrorPtr> startWithNotices(common::ProviderContainer& /*container*/) {
  // Reported before the first suspension, while the start is still pending and no root exists to
  // show it.
  reportUserErrorStr("Failed to initialize");
  co_await common::sleep(1s);
  // Nothing is awaited between this report and the end of the start, so the report has to survive
  // the moment at which the root is built.
  reportUserErrorStr("Network is down");
  co_return nullptr;
}

TEST(AppRootTest, NoticesReportedBeforeTheLayerExistsAreShownOnceItIsUp) {
  UiHarness::Options options;
  options.services.init = startWithNotices;
  UiHarness ui(std::move(options));
  // Passes the 1 s the services sleep, after which the start ends and the root can exist.
  ui.step(1s);
  ASSERT_NE(ui.runtime().root(), nullptr);
  QObject* const notices = &ui.singleton<NoticeModel>();
  std::vector<QString> seen;
  // 90 turns of 100 ms watch 9 s, time for both notices to appear one after the other.
  for (int turn = 0; turn < 90; ++turn) {
    // A notice stays up for many turns, so its text is recorded only when it differs from the last
    // one recorded. Turns on which nothing is shown are skipped, since the model keeps the old
    // message while a notice leaves.
    if (notices->property("shown").toBool() &&
        (seen.empty() || seen.back() != notices->property("message").toString())) {
      seen.push_back(notices->property("message").toString());
    }
    ui.step(100ms);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("Failed to initialize", "Network is down"))
      << "each held notice has its turn";
}

TEST(AppRootTest, AFailedStartShowsItsErrorScreenLogsOnceAndClosesAtOnce) {
  UiHarness::Options options;
  options.services.init = failDatabase;
  options.services.dispose = disposeWithLines;
  // Reset before the harness exists, so that the 0 checked at the end speaks for this test alone.
  disposals = 0;
  UiHarness ui(std::move(options));

  ASSERT_NE(ui.runtime().root(), nullptr);
  EXPECT_EQ(ui.runtime().root()->objectName(), "startupErrorRoot");
  EXPECT_FALSE(ui.runtime().runsApplicationRoot());
  EXPECT_EQ(ui.find("notice"), nullptr) << "no layer of the application root";
  EXPECT_EQ(ui.find("errorMessage")->property("text").toString(), "Failed to open the database");
  const QString details = ui.find("errorDetails")->property("text").toString();
  EXPECT_TRUE(details.contains("Reason: Database damaged")) << details.toStdString();
  EXPECT_TRUE(details.contains("file is not a database"));
  // The details box has a height limit, which a long error text must not push past.
  EXPECT_LE(ui.find("detailsBox")->height(), 320);

  // The full message is searched with its level and category, and must occur once: the failure
  // passes through several layers, and a second one logging it would show here.
  const std::string log = common::readWholeFile(ui.logPath());
  EXPECT_EQ(count(log, "[SEVERE] [app] Failed to open the database"), 1) << log;

  // With the error screen up there is no notice layer, yet a report must still reach the log file.
  reportUserStr("Drone registered");
  ui.step(1s);
  EXPECT_THAT(common::readWholeFile(ui.logPath()), HasSubstr("[INFO] [app] Drone registered"));
  EXPECT_FALSE(userErrorEventsHaveListeners())
      << "nothing holds the reports the screen never shows";

  // No step() follows: the answer must be there when requestClose() returns, as no services are
  // left to wait for. The exit is immediate but has code 0, unlike the code 1 of a shutdown that
  // hangs.
  ui.runtime().requestClose();
  ASSERT_TRUE(ui.exitAnswer().has_value());
  EXPECT_TRUE(ui.exitAnswer()->immediate);
  EXPECT_EQ(ui.exitAnswer()->exitCode, 0);
  EXPECT_EQ(disposals, 0) << "no disposal of half-started services";
}

TEST(AppRootTest, ASecondStationOnTheProfileShowsTheErrorScreenAndTouchesNothingOfIt) {
  QTemporaryDir profile;
  const std::string folder = profile.path().toStdString();
  // The test itself plays the first station: it holds the lock on the folder until the end of the
  // test, so the application's own attempt on the same folder must fail.
  auto running = ProfileLock::acquire(folder, "held");
  ASSERT_TRUE(running.ok());
  UiHarness::Options options;
  bool started = false;
  // The flag is captured by reference and declared before the harness, so it outlives the
  // callback. It turns true if the services are started at all.
  options.services.init = [&started](common::ProviderContainer& container) {
    started = true;
    return startWithLine(container);
  };
  // The text handed to acquire() is the one expected on the screen as the message; the process
  // that holds the lock is named in the details.
  options.lockProfile = [folder] {
    return ProfileLock::acquire(folder, l10n().anotherStationRunning().toStdString());
  };
  UiHarness ui(std::move(options));

  ASSERT_NE(ui.runtime().root(), nullptr);
  EXPECT_EQ(ui.runtime().root()->objectName(), "startupErrorRoot");
  EXPECT_EQ(ui.find("errorMessage")->property("text").toString(),
            "Another station is already running on this profile");
  EXPECT_TRUE(ui.find("errorDetails")->property("text").toString().contains("is held by process"));
  EXPECT_FALSE(started);
  EXPECT_FALSE(common::getCurrentLogFilePath().has_value()) << "the log file is the other's";
}

TEST(AppRootTest, ALogFolderThatCannotBeMadeShowsTheErrorScreenAndStartsNoService) {
  UiHarness::Options options;
  bool started = false;
  options.services.init = [&started](common::ProviderContainer& container) {
    started = true;
    return startWithLine(container);
  };
  // The path resolver returns an error instead of a path. The screen shows a broader message, and
  // this reason is found in the details.
  options.logFilePath = [] {
    return common::Result<std::string>(common::InternalError::create("Cannot create the folder"));
  };
  UiHarness ui(std::move(options));

  ASSERT_NE(ui.runtime().root(), nullptr);
  EXPECT_EQ(ui.runtime().root()->objectName(), "startupErrorRoot");
  EXPECT_EQ(ui.find("errorMessage")->property("text").toString(), "Failed to prepare log folder");
  EXPECT_TRUE(
      ui.find("errorDetails")->property("text").toString().contains("Cannot create the folder"));
  EXPECT_FALSE(started);
  // No log was opened, since there is no path to open it at.
  EXPECT_FALSE(common::getCurrentLogFilePath().has_value());
}

TEST(AppRootTest, RoutesAreReadAtPushTimeAndTheFlightScreenIsRebuiltWhenUncovered) {
  UiHarness::Options options;
  options.config.developerModeEnabled = false;
  UiHarness ui(std::move(options));
  Navigator& navigator = *ui.runtime().navigator();
  // A QPointer turns null once its object is destroyed, which is how the test sees that a covered
  // page's content was dropped and not merely hidden.
  const QPointer<QQuickItem> firstFlight = UiHarness::pageContent(ui.topPage());
  ASSERT_NE(firstFlight, nullptr);

  navigator.push("/config");
  ui.step();
  EXPECT_EQ(screenOf(ui.topPage()), "SettingsScreen");
  EXPECT_EQ(firstFlight, nullptr) << "the covered flight screen is dropped";
  const QPointer<QQuickItem> settings = UiHarness::pageContent(ui.topPage());

  // Starts from a copy of the current config, so developer mode is the one field that changes.
  AppConfig developer = ui.services().config;
  developer.developerModeEnabled = true;
  ui.config().set(developer);
  ui.step();
  // The same route as before now gives another screen, while the page pushed earlier stays as it
  // was. The stack is flight, settings, config editor.
  navigator.push("/config");
  ui.step();
  EXPECT_EQ(screenOf(ui.topPage()), "ConfigEditorScreen");
  EXPECT_NE(settings, nullptr) << "a covered settings page stays alive";

  navigator.push("/no-such-route");
  ui.step();
  EXPECT_EQ(screenOf(ui.topPage()), "DroneScreen");
  EXPECT_EQ(ui.pageCount(), 4) << "an unknown name pushes a further flight screen";

  // Two pops take off the second flight screen and the config editor, which leaves the settings
  // page on top.
  navigator.pop();
  navigator.pop();
  ui.step();
  // Compares pointers, not screen names: the page must be the very object that was covered, with
  // whatever state it held.
  EXPECT_EQ(UiHarness::pageContent(ui.topPage()), settings);
  navigator.pop();
  ui.step();
  EXPECT_EQ(ui.pageCount(), 1);
  EXPECT_EQ(screenOf(ui.topPage()), "DroneScreen");
  // The first flight screen's content was destroyed when covered, so content found here must have
  // been created again on return.
  EXPECT_NE(UiHarness::pageContent(ui.topPage()), nullptr) << "built anew, from its start";
  // Focus may rest on the page itself or on an item inside it; either way, keys reach the
  // uncovered page.
  EXPECT_TRUE(ui.topPage()->hasActiveFocus() ||
              ui.topPage()->isAncestorOf(ui.window().activeFocusItem()));
  navigator.pop();
  ui.step();
  EXPECT_EQ(ui.pageCount(), 1) << "the first page stays";
}

// The texts as QML reads them.
QVariantMap textsOf(UiHarness& ui) { return ui.singleton<TextsFacade>().property("text").toMap(); }

// The centre in scene coordinates, which is where the harness is told to click; an item's own x
// and y are relative to its parent.
QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

TEST(AppRootTest, APageClosesByItsBackArrow) {
  UiHarness ui;
  ui.runtime().navigator()->push(QStringLiteral("/logs"));
  ui.step();
  EXPECT_EQ(screenOf(ui.topPage()), "LogsViewerScreen");

  // Searched inside the top page's content, so that an arrow of another page on the stack cannot
  // be taken for this one.
  QQuickItem* const back =
      UiHarness::pageContent(ui.topPage())->findChild<QQuickItem*>(QStringLiteral("backArrow"));
  ASSERT_NE(back, nullptr);
  ui.click(centreOf(back));
  ui.step();
  EXPECT_EQ(ui.pageCount(), 1);
  EXPECT_EQ(screenOf(ui.topPage()), "DroneScreen");
}

TEST(AppRootTest, ArabicMirrorsPagesAndPopupsAndALanguageChangeRebindsWithoutReload) {
  UiHarness::Options options;
  // German is the one system language offered, and the application has no texts for it, so the
  // language falls back to Arabic, which runs right to left.
  options.systemLocales = {AppLocale::fromLanguageCode(u"de")};
  UiHarness ui(std::move(options));
  EXPECT_EQ(ui.runtime().appFacade()->languageCode(), "ar") << "no supported system language";
  EXPECT_TRUE(ui.topPage()->property("mirrored").toBool());

  // The popup is made by the root's own engine and records in `mirrored` what LayoutMirroring
  // gives its content. Popups live outside the page's item tree, so mirroring set on a page would
  // not reach them by itself.
  QQmlComponent popupComponent(ui.runtime().engine());
  popupComponent.setData(
      "import QtQuick\nimport QtQuick.Controls\n"
      "Popup { contentItem: Item { property bool mirrored: LayoutMirroring.enabled } }",
      QUrl());
  std::unique_ptr<QObject> popup(popupComponent.create());
  ASSERT_NE(popup, nullptr) << popupComponent.errorString().toStdString();
  // A popup needs a parent item in a window before it can open. It is set as a property because
  // the popup's C++ class is not public.
  popup->setProperty("parent", QVariant::fromValue(ui.window().contentItem()));
  QMetaObject::invokeMethod(popup.get(), "open");
  ui.step();
  auto* const content = qvariant_cast<QQuickItem*>(popup->property("contentItem"));
  EXPECT_TRUE(content->property("mirrored").toBool()) << "popups mirror too";

  QQuickItem* const root = ui.runtime().root();
  // Taken before the switch, to show afterwards that the texts differ and not just that the
  // Spanish one is right.
  const QVariantMap arabic = textsOf(ui);
  AppConfig spanish = ui.services().config;
  spanish.languageCode = "es";
  ui.config().set(spanish);
  ui.step();
  // The page and the popup, which is still open, both turn back to left to right: the change
  // reaches existing items through their bindings.
  EXPECT_FALSE(ui.topPage()->property("mirrored").toBool());
  EXPECT_FALSE(content->property("mirrored").toBool());
  const QVariantMap texts = textsOf(ui);
  EXPECT_EQ(texts.value("settings").toString(), "Ajustes");
  EXPECT_NE(arabic.value("settings"), texts.value("settings"));
  EXPECT_EQ(ui.runtime().root(), root) << "the root is never reloaded";
}

// Every read of a language hands out one shared object, which no page can change for the others,
// and a binding made before a language change still shows the new text.
TEST(AppRootTest, TextsAreOneObjectPerLanguageThatBindingsFollow) {
  UiHarness ui;
  QQmlComponent component(ui.runtime().engine());
  // `first` is filled by plain assignment and so keeps the object of the first language, while
  // `settings` is a binding that is evaluated again on a change. overwrite() catches the error a
  // refused write may throw, so the test judges by the text that is left.
  component.setData(
      "import QtQml\nimport Lumvane.App\n"
      "QtObject {\n"
      "  property var first\n"
      "  Component.onCompleted: first = Texts.text\n"
      "  readonly property string settings: Texts.text.settings\n"
      "  function sameAsFirst() { return Texts.text === first }\n"
      "  function overwrite() { try { Texts.text.settings = 'x' } catch (e) {} }\n"
      "}",
      QUrl());
  const std::unique_ptr<QObject> reader(component.create());
  ASSERT_NE(reader, nullptr) << component.errorString().toStdString();
  // An untyped QML function returns its result as a QVariant, so the call has to ask for that type
  // and convert it afterwards.
  const auto sameAsFirst = [&reader] {
    QVariant same;
    QMetaObject::invokeMethod(reader.get(), "sameAsFirst", Q_RETURN_ARG(QVariant, same));
    return same.toBool();
  };
  EXPECT_EQ(reader->property("settings").toString(), "Settings");
  EXPECT_TRUE(sameAsFirst());
  QMetaObject::invokeMethod(reader.get(), "overwrite");
  // Read through the facade, not through `reader`, to see that the shared object kept its text.
  EXPECT_EQ(textsOf(ui).value("settings").toString(), "Settings");

  AppConfig spanish = ui.services().config;
  spanish.languageCode = "es";
  ui.config().set(spanish);
  ui.step();
  EXPECT_EQ(reader->property("settings").toString(), "Ajustes");
  EXPECT_FALSE(sameAsFirst()) << "a new language, a new object";
}

TEST(AppRootTest, MinimisingAndRestoringTheWindowLogOneLineEach) {
  UiHarness ui;
  // Starts at the present end of the log, so the lines of the start are left out. readNewText()
  // moves the offset on, and the second read holds just what restoring the window added.
  std::size_t offset = common::readWholeFile(ui.logPath()).size();
  ui.window().showMinimized();
  ui.step();
  EXPECT_THAT(common::readNewText(ui.logPath(), offset),
              HasSubstr("[INFO] [app] Application hidden"));
  ui.window().showNormal();
  ui.step();
  const std::string restored = common::readNewText(ui.logPath(), offset);
  EXPECT_EQ(count(restored, "\n"), 1) << restored;
  // The last word is left open: a restored window logs "resumed" or "inactive", depending on
  // whether the platform has made the application active.
  EXPECT_THAT(restored, HasSubstr("[INFO] [app] Application "));
}

// Qt's own categories fail a test too: a picture Qt cannot read is a fault of the screen that
// shows it.
TEST(AppRootTest, QtsOwnWarningsFailTheTest) {
  UiHarness ui;
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // It draws, but with a fill the SVG module cannot resolve.
  const QString broken = folder.filePath("broken.svg");
  std::ofstream(broken.toStdString())
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">"
         "<rect width=\"24\" height=\"24\" fill=\"url(#missing)\"/></svg>";
  QQmlComponent component(ui.runtime().engine());
  component.setData("import QtQuick\nImage { width: 24; height: 24 }", QUrl());
  std::unique_ptr<QObject> image(component.create());
  ASSERT_NE(image, nullptr);
  // The macro passes if the statement inside raises exactly one non-fatal failure with this text.
  // The source is set here and not in the QML above because a local picture loads while it is
  // being set, so the warning falls inside the macro.
  EXPECT_NONFATAL_FAILURE(image->setProperty("source", QUrl::fromLocalFile(broken)), "Qt warning");
}

// Its value does not matter; the disposal hook is the point, as it logs a line that shows when the
// container lets its providers go.
const common::Provider<int> loggedOnDisposal([](common::Ref& ref) {
  ref.onDispose([] { common::logInfo(common::lcUi(), "provider released"); });
  return 1;
});

TEST(AppRootTest, ClosingRunsTheShutdownOnceAndAnswersAfterTheLogClosed) {
  UiHarness::Options options;
  options.services.dispose = disposeWithLines;
  options.prepareContainer = [](common::ProviderContainer& container) {
    // Reading the provider creates it in this container, so there is something to dispose of at
    // the close.
    EXPECT_EQ(container.read(loggedOnDisposal), 1);
  };
  disposals = 0;
  UiHarness ui(std::move(options));
  const std::string path = ui.logPath();

  // The harness fails a test on any warning; the hooks still log it.
  EXPECT_NONFATAL_FAILURE(qWarning("QML Item: a toolkit warning"), "a toolkit warning");
  // Two requests in a row, with no time between them, must give one disposal and one answer.
  ui.runtime().requestClose();
  ui.runtime().requestClose();
  // Half of the 100 ms the disposal takes: the shutdown is under way and must not have answered.
  // The next 50 ms complete it.
  ui.step(50ms);
  EXPECT_FALSE(ui.exitAnswer().has_value());
  ui.step(50ms);
  ASSERT_TRUE(ui.exitAnswer().has_value());
  EXPECT_EQ(ui.exitAnswer()->exitCode, 0);
  EXPECT_FALSE(ui.exitAnswer()->immediate);
  EXPECT_EQ(ui.exitAnswers(), 1);
  EXPECT_EQ(disposals, 1);

  const std::string log = common::readWholeFile(path);
  EXPECT_EQ(count(log, "Unhandled Qt error. QML Item: a toolkit warning"), 1) << log;
  EXPECT_EQ(count(log, "Shutdown sequence initiated..."), 1);
  EXPECT_LT(log.find("Shutdown sequence initiated..."), log.find("services released"));
  EXPECT_LT(log.find("services released"), log.find("database closed"));
  // find() gives npos, the largest value, for a missing text, and the order check below would then
  // pass. So the line's presence is asserted first.
  ASSERT_THAT(log, HasSubstr("provider released")) << "the providers go before the log closes";
  EXPECT_LT(log.find("database closed"), log.find("provider released"));
  EXPECT_FALSE(common::getCurrentLogFilePath().has_value());
}

// The item pointer is not owned and is valid as long as the page is; a result must be used before
// the page is popped.
struct Shown {
  QQuickItem* item;
  QRectF area;  // the part not clipped away, in the window
};

// The visible labels and controls under `item`, as far as they show inside `visible`.
std::vector<Shown> labelsAndControls(QQuickItem* item, const QRectF& window, QRectF visible) {
  std::vector<Shown> found;
  // An item that is hidden or fully transparent hides its children as well, so the whole branch is
  // left out.
  if (item == nullptr || !item->isVisible() || item->opacity() <= 0) {
    return found;
  }
  const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  // Must come before the area is intersected and before the children are visited, since a scrolled
  // list has rows beyond its edge that nobody sees.
  if (item->clip()) {
    visible &= area;
  }
  // A tap area smaller than a quarter of the window is a control, a larger one a gesture surface.
  const bool tapArea = item->inherits("QQuickMouseArea") &&
                       area.width() * area.height() < window.width() * window.height() / 4;
  const bool label = item->inherits("QQuickText") && !item->property("text").toString().isEmpty();
  // Qt's item classes are recognised by name because they are private. A tap area must also pass
  // the size test: a 1280x720 window has 921600 square pixels, a quarter is 230400, so 400x300
  // counts as a control and 480x480, exactly at the limit, does not.
  const bool control =
      tapArea || item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextInput");
  if ((label || control) && area.intersects(visible)) {
    found.push_back({item, area & visible});
  }
  for (QQuickItem* const child : item->childItems()) {
    const std::vector<Shown> inner = labelsAndControls(child, window, visible);
    found.insert(found.end(), inner.begin(), inner.end());
  }
  return found;
}

TEST(AppRootTest, ThePerformanceOverlayChartsBothSidesOfEachFrameOverNoLabelOrControl) {
  // Set before a harness is built. The host is on the loopback interface, so map tile requests
  // stay on this machine.
  qputenv("LUMVANE_MAP_TILE_HOST", "http://127.0.0.1:9");
  // Two layouts are tried: a small window running left to right and a large mirrored one, where
  // the overlay and the controls may meet in other places.
  const struct {
    QSize size;
    const char* language;
  } windows[] = {{QSize(1280, 720), "en"}, {QSize(1920, 1080), "ar"}};
  for (const auto& [size, language] : windows) {
    UiHarness::Options options;
    options.size = size;
    options.config.languageCode = language;
    UiHarness ui(std::move(options));
    ui.runtime().appFacade()->toggleShowPerformanceOverlay();
    ui.step();
    QQuickItem* const overlay = ui.find(QStringLiteral("performanceOverlay"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());
    const auto* const timings = overlay->findChild<FrameTimings*>();
    ASSERT_NE(timings, nullptr);
    // Each grab draws a frame and its picture is thrown away. Four frames must give at least three
    // figures, so one may go unmeasured.
    for (int frame = 0; frame < 4; ++frame) {
      static_cast<void>(ui.grab());
    }
    ui.step();
    EXPECT_GE(timings->cpuTimes().size(), 3) << "frames drawn give figures on both sides";
    EXPECT_EQ(timings->renderTimes().size(), timings->cpuTimes().size());
    for (qsizetype i = 0; i < timings->cpuTimes().size(); ++i) {
      EXPECT_GE(timings->cpuTimes()[i], 0.0);
      EXPECT_GE(timings->renderTimes()[i], 0.0);
    }

    const QRectF window(QPointF(0, 0), size);
    // In window coordinates, like the areas labelsAndControls() returns, so the two can be
    // intersected directly. It is taken once per window, before any route is pushed.
    const QRectF covered =
        overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height()));
    for (const char* route : {"/", "/settings", "/parameters", "/controls", "/config",
                              "/registration", "/ulg", "/logs", "/calibration"}) {
      // The flight screen is already the first page, so "/" is neither pushed nor popped. The
      // other routes are pushed over it and popped again, which leaves the same stack for the next
      // one.
      if (std::string_view(route) != "/") {
        ui.runtime().navigator()->push(QString::fromLatin1(route));
      }
      ui.step(500ms);
      static_cast<void>(ui.grab());
      const std::vector<Shown> shown =
          labelsAndControls(UiHarness::pageContent(ui.topPage()), window, window);
      // Without this an empty page would pass, as the loop below would have nothing to check.
      EXPECT_FALSE(shown.empty()) << route;
      for (const Shown& one : shown) {
        EXPECT_FALSE(one.area.intersects(covered))
            << route << " " << language << " " << size.width() << ": "
            << one.item->objectName().toStdString() << " "
            << one.item->property("text").toString().toStdString();
      }
      if (std::string_view(route) != "/") {
        ui.runtime().navigator()->pop();
      }
    }
  }
}

}  // namespace
}  // namespace lumvane
