// The touch keyboard as the host selects it: its input method chosen before the application
// object exists, which is why these cases have a program of their own.
#include <QQmlComponent>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using uitest::UiHarness;

// Before main, so before the test program's application object.
const bool kTouchKeyboardSelected = [] {
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  qputenv("QT_VIRTUALKEYBOARD_DESKTOP_DISABLE", "1");
  return true;
}();

// A text field on top of the root, made by the root's own engine.
std::unique_ptr<QQuickItem> addTextField(UiHarness& ui, const QByteArray& type) {
  QQmlComponent component(ui.runtime().engine());
  component.setData("import QtQuick\n" + type + " { width: 200; height: 40 }", QUrl());
  std::unique_ptr<QQuickItem> field(qobject_cast<QQuickItem*>(component.create()));
  if (field) {
    field->setParentItem(ui.runtime().root());
  }
  return field;
}

TEST(OnscreenKeyboardTest, LoadsAtTheFirstTextFocusAndShowsWhileEnabled) {
  ASSERT_TRUE(kTouchKeyboardSelected);
  struct Case {
    const char* name;
    bool enabled;
    QByteArray focused;
    bool loaded;
  };
  const Case cases[] = {
      {"an enabled keyboard before any text focus", true, "", false},
      {"an enabled keyboard at a text field", true, "TextInput", true},
      {"an enabled keyboard at an item that takes no text", true, "Rectangle", false},
      {"a disabled keyboard at a text field", false, "TextInput", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness::Options options;
    options.controlsMapping.onscreenKeyboardEnabled = c.enabled;
    UiHarness ui(std::move(options));
    ASSERT_EQ(ui.find("onscreenKeyboard"), nullptr) << "nothing of the keyboard at the start";

    std::unique_ptr<QQuickItem> field;
    if (!c.focused.isEmpty()) {
      field = addTextField(ui, c.focused);
      ASSERT_NE(field, nullptr);
      field->forceActiveFocus();
      ui.step();
    }
    QQuickItem* const keyboard = ui.find("onscreenKeyboard");
    EXPECT_EQ(keyboard != nullptr, c.loaded);
    if (keyboard != nullptr) {
      EXPECT_TRUE(keyboard->property("active").toBool()) << "shown for the field that loaded it";
      field->setFocus(false);
      ui.step();
      EXPECT_FALSE(keyboard->property("active").toBool());
    }
  }
}

}  // namespace
}  // namespace lumvane
