// The touch keyboard as the host selects it: its input method chosen before the application
// object exists, which is why these cases have a program of their own.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "lumvane/app/shell/navigator.h"
#include "lumvane/app/testing/loopback_drone.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/notices/user_error_bus.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using uitest::UiHarness;

// Before main, so before the test program's application object.
const bool kTouchKeyboardSelected = [] {
  // Qt picks its input method while the application object is constructed and would not notice a
  // later change.
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  // Turns off the keyboard's desktop integration, in which Qt opens a panel in a window of its
  // own; the panel tested here is an item of the application's scene.
  qputenv("QT_VIRTUALKEYBOARD_DESKTOP_DISABLE", "1");
  return true;
}();

// A text field on top of the root, made by the root's own engine.
std::unique_ptr<QQuickItem> addTextField(UiHarness& ui, const QByteArray& type) {
  // `type` is pasted into the QML source, so it must name a type of QtQuick. If the source does
  // not compile, the result is null, which the caller has to check.
  QQmlComponent component(ui.runtime().engine());
  component.setData("import QtQuick\n" + type + " { width: 200; height: 40 }", QUrl());
  std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem*>(component.create()));
  if (field) {
    // Sets the visual parent alone: the returned pointer still owns the item, and must go before
    // the harness whose engine made it.
    field->setParentItem(ui.runtime().root());
  }
  return field;
}

// Scene coordinates, so that items with different parents can be compared and clicked.
QRectF sceneRect(const QQuickItem& item) {
  return item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
}

// The keyboard is loaded after the first frame, before any tap.
void showFirstFrame(UiHarness& ui) {
  // Grabbing the window forces a frame to be drawn; the step then lets the loading that waited for
  // it run.
  static_cast<void>(ui.grab());
  ui.step();
}

TEST(OnscreenKeyboardTest, LoadsAfterTheFirstFrameWhileEnabledAndOpensAtTheFirstTap) {
  ASSERT_TRUE(kTouchKeyboardSelected);
  struct Case {
    const char* name;
    bool enabled;
    QByteArray tapped;
    bool loaded;
    bool open;
  };
  const Case cases[] = {
      {"an enabled keyboard at a text field", true, "TextInput", true, true},
      {"an enabled keyboard at an item that takes no text", true, "Rectangle", true, false},
      {"a disabled keyboard at a text field", false, "TextInput", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness::Options options;
    options.controlsMapping.onscreenKeyboardEnabled = c.enabled;
    UiHarness ui(std::move(options));
    showFirstFrame(ui);
    QQuickItem* const keyboard = ui.find("onscreenKeyboard");
    // Checked before any text field exists, which shows that loading depends on the setting and
    // not on a tap.
    ASSERT_EQ(keyboard != nullptr, c.loaded);

    std::unique_ptr<QQuickItem> field = addTextField(ui, c.tapped);
    ASSERT_NE(field, nullptr);
    field->setPosition(QPointF(100, 100));
    ui.step();
    // No step() stands between the click and the check, so the keyboard has to be active by the
    // time the click returns. A keyboard that first had to load would miss this tap.
    ui.click(sceneRect(*field).center());
    if (keyboard != nullptr) {
      EXPECT_EQ(keyboard->property("active").toBool(), c.open) << "at the first tap";
      if (c.open) {
        // Word prediction would look for spelling dictionaries, which nothing installs.
        QQmlExpression plain(qmlContext(keyboard), keyboard,
                             "InputContext.inputEngine.inputMethod === keyboard.plainInputMethod");
        EXPECT_TRUE(plain.evaluate().toBool()) << plain.error().toString().toStdString();
      }
      // Taking the focus away from the field must close the keyboard; for the rectangle it was not
      // open to begin with.
      field->setFocus(false);
      ui.step();
      EXPECT_FALSE(keyboard->property("active").toBool());
    }
  }
}

TEST(OnscreenKeyboardTest, DigitsFieldsAskForTheDigitsLayoutAndNoticesStayAboveTheKeyboard) {
  UiHarness::Options options;
  options.controlsMapping.onscreenKeyboardEnabled = true;
  UiHarness ui(std::move(options));
  showFirstFrame(ui);
  ui.runtime().navigator()->push(QStringLiteral("/ulg"));
  ui.step();
  QQuickItem* const field = ui.find("bufferSizeField");
  ASSERT_NE(field, nullptr);
  ui.click(sceneRect(*field).center());
  ui.step();
  QQuickItem* const keyboard = ui.find("onscreenKeyboard");
  ASSERT_NE(keyboard, nullptr);
  ASSERT_TRUE(keyboard->property("active").toBool());
  auto* const layout = qvariant_cast<QObject*>(keyboard->property("keyboard"));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->property("layoutType").toString(), "digits");

  // Measured while the keyboard is open and compared with both notices later on, so it has to stay
  // open at the same height.
  const qreal keyboardTop = sceneRect(*keyboard).top();
  // A failed ASSERT inside the lambda leaves the lambda, not the test. Since y grows downwards, a
  // bottom edge at or above `keyboardTop` means no overlap.
  const auto expectAbove = [&](const char* name) {
    QQuickItem* const item = ui.find(name);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible()) << name;
    EXPECT_LE(sceneRect(*item).bottom(), keyboardTop) << name;
  };
  // Applying a size of 0 brings up the page's own notice, which is a different item from the one
  // for reports from the bus further down.
  field->setProperty("text", "0");
  ui.click(sceneRect(*ui.find("applyBufferSize")).center());
  ui.step();
  expectAbove("localNotice");
  reportUserErrorStr("Failed to initialize");
  ui.step(100ms);
  expectAbove("notice");
  EXPECT_TRUE(keyboard->property("active").toBool());
}

TEST(OnscreenKeyboardTest, ClosesWhenAConfirmedParameterEditEnds) {
  UiHarness::Options options;
  options.controlsMapping.onscreenKeyboardEnabled = true;
  UiHarness ui(std::move(options));
  testing_support::LoopbackDrone drone(ui.services());
  ASSERT_TRUE(drone.start(ui.scheduler()));
  simdrone::ParameterTable table;
  // The table is in place before the drone is activated, so that the page finds a parameter to
  // list.
  table.parameters.push_back(testing_support::float32Parameter("P1000", 1.5F, 1.5F));
  drone.link().vehicle().setParameters(std::move(table));
  drone.activate();
  showFirstFrame(ui);
  ui.runtime().navigator()->push(QStringLiteral("/parameters"));
  // Repeats steps of the harness until `done` holds or 10 s pass. The link is a real loopback
  // connection, so a fixed number of steps would not tell when an answer has arrived.
  const auto run = [&ui](const std::function<bool()>& done) {
    return testing_support::runOnLoopbackWith([&ui](common::Duration step) { ui.step(step); }, done,
                                              10s);
  };
  // Looks the item up anew on each call, because the row's items come and go as the table loads
  // and an edit opens or ends.
  const auto item = [&ui](const char* name) { return ui.findItem(QString::fromLatin1(name)); };
  ASSERT_TRUE(run([&] { return item("parameterValue") != nullptr; }));
  QObject* const parameters = ui.topPage()->findChild<QObject*>("parameterTableModel");
  ASSERT_NE(parameters, nullptr);
  QQuickItem* const keyboard = ui.find("onscreenKeyboard");
  ASSERT_NE(keyboard, nullptr);

  // Confirmed by Enter and by Save, the edit's write succeeds and the edit ends.
  for (const bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "Enter" : "Save");
    ui.click(sceneRect(*item("parameterValue")).center());
    ASSERT_TRUE(run([&] { return keyboard->property("active").toBool(); }));
    if (enter) {
      ui.key(Qt::Key_Return);
    } else {
      ui.click(sceneRect(*item("saveEdit")).center());
    }
    // An empty `editingName` means that no row is being edited; the keyboard is checked after
    // that, since it may close no sooner than the edit.
    ASSERT_TRUE(run([&] { return parameters->property("editingName").toString().isEmpty(); }));
    ui.step(100ms);
    EXPECT_FALSE(keyboard->property("active").toBool());
  }
  // Stopped while the harness, whose services and scheduler it was given, still exists.
  drone.dispose();
}

}  // namespace
}  // namespace lumvane
