/*
 * Drives two settings pages through the UI harness and reads the results from item properties. The
 * interface list comes from a stream that the test feeds through a provider override, so the test
 * decides when a list arrives and whether it changed. Inputs and published lists take effect as
 * the harness steps its time.
 */
#include <QQuickItem>
#include <QTest>

#include <gmock/gmock.h>

#include "lumvane/app/providers/network_interfaces_provider.h"
#include "lumvane/app/testing/ui_harness.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using uitest::UiHarness;

QPointF centreOf(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// The settings pages over the harness, with an interface list the test publishes.
class SettingsPagesTest : public testing::Test {
 protected:
  SettingsPagesTest() : ui_(options()) {}

  UiHarness::Options options() {
    UiHarness::Options options;
    options.config.networkInterfaceIp = "10.0.0.2";
    options.prepareContainer = [this](common::ProviderContainer& container) {
      container.overrideWith(networkInterfacesProvider, interfaces_);
    };
    return options;
  }
  void open(const char* route) {
    ui_.runtime().navigator()->push(QString::fromLatin1(route));
    ui_.step();
  }
  void publish(std::vector<std::string> addresses) {
    addresses_.add(std::move(addresses));
    ui_.step();
  }
  QQuickItem* item(const char* name) { return ui_.find(QString::fromLatin1(name)); }

  common::StreamController<std::vector<std::string>> addresses_;
  const common::StreamProvider<std::vector<std::string>> interfaces_{
      [this](common::Ref&) { return addresses_.stream(); }};
  // Declared last: its constructor takes options that lead to interfaces_, so the stream and the
  // provider must exist first, and they outlive the harness.
  UiHarness ui_;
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

  // A new vector with equal content; treating it as a change would rebuild the menu and could
  // close it.
  publish({"10.0.0.2", "127.0.0.1"});
  ui_.step(2s);
  EXPECT_TRUE(popup->property("visible").toBool());
  EXPECT_EQ(menu->property("currentIndex").toInt(), 0);

  // The configured address is gone, so no entry matches: the index falls to -1 and the placeholder
  // shows.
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
  // 0 is just below the allowed 1 to 4096, so a value applied by Return would betray itself with
  // the notice.
  field->setProperty("text", "0");
  ui_.key(Qt::Key_Return);
  EXPECT_FALSE(item("localNotice")->isVisible()) << "Enter applies nothing";
  ui_.click(centreOf(item("applyBufferSize")));
  EXPECT_TRUE(item("localNotice")->isVisible());
  EXPECT_EQ(item("localNoticeText")->property("text").toString(),
            "Buffer size must be between 1 and 4096 MiB");

  auto* const dialog = ui_.topPage()->findChild<QObject*>(QStringLiteral("clearDialog"));
  ASSERT_NE(dialog, nullptr);
  ui_.click(centreOf(item("clearButton")));
  EXPECT_TRUE(dialog->property("visible").toBool());
  ui_.key(Qt::Key_Escape);
  ui_.step(1s);
  EXPECT_FALSE(dialog->property("visible").toBool());
  ui_.click(centreOf(item("clearButton")));
  // A press near the left edge, outside the dialog, cancels too.
  ui_.click(QPointF(5, ui_.window().height() - 100));
  ui_.step(1s);
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_EQ(ui_.pageCount(), 2) << "the page stays";
}

}  // namespace
}  // namespace lumvane
