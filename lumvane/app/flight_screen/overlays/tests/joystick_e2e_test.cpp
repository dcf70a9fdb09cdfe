// The on-screen sticks over the whole station: the application root in a window, the real service
// manager and manual control actor, the simulated drone on 127.0.0.1, in real time. Two fingers
// on the sticks of an armed drone fly its four axes; a page pushed over the flight screen while
// they are held centres both sticks from the next manual control on.

#include <QCoreApplication>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lumvane/app/flight_screen/flight_buttons_model.h"
#include "lumvane/app/shell/quick/app_runtime.h"
#include "lumvane/app/testing/ui_harness.h"
#include "lumvane/app/tests/scenario_test.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using scenarios::kManualControlId;
using Controls = std::array<std::int64_t, 4>;  // roll, pitch, yaw, thrust

// The loop turned as the application's own would turn it: deleteLater() runs too, as a loader
// that lets go of a screen relies on.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return common::spinUntil(
      [&done] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
      },
      limit);
}

common::Task<common::QxErrorPtr> alreadyStarted(common::ProviderContainer& /*container*/) {
  co_return nullptr;
}
common::Task<void> stoppedByTheStation() { co_return; }

class JoystickEndToEnd : public scenarios::ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    seed({scenarios::droneA()});
    startStation();
    connectDroneA();
    showRoot();
  }
  void TearDown() override {
    // The screens let go of the station's services before they stop.
    runtime_.reset();
    window_.reset();
    ScenarioTest::TearDown();
  }

  // The application root over the running station, with the on-screen sticks switched on.
  void showRoot() {
    static const bool softwareScene = [] {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
      return true;
    }();
    static_cast<void>(softwareScene);
    uitest::prepareScreens();
    ControlsMapping mapping = station().initialControlsMapping;
    mapping.virtualGamepadEnabled = true;
    mappingProvider_.emplace(
        [mapping] { return std::make_unique<uitest::FixedControlsMappingNotifier>(mapping); });
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(1280, 720);
    AppRuntimeOptions options;
    options.services = {.init = alreadyStarted, .dispose = stoppedByTheStation};
    options.logFilePath = [log = station_.folder() + "/station.log"] {
      return common::Result<std::string>(log);
    };
    options.prepareContainer = [this](common::ProviderContainer& container) {
      station().provideTo(container);
      container.overrideWith(controlsMappingNotifierProvider, *mappingProvider_);
    };
    AppHostCallbacks callbacks;
    callbacks.showRoot = [this](QQuickItem& root) {
      root.setParentItem(window_->contentItem());
      root.setSize(window_->size());
      window_->show();
    };
    callbacks.exit = [](AppExit /*exit*/) {};
    runtime_ = std::make_unique<AppRuntime>(std::move(callbacks), std::move(options));
    ASSERT_TRUE(spinUntil([&] { return stick("leftJoystick") && stick("rightJoystick"); }, 10s))
        << "the flight screen shows no sticks";
    device_.reset(QTest::createTouchDevice());
  }

  QQuickItem* stick(const char* name) const {
    QQuickItem* const root = runtime_->root();
    return root != nullptr ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
  }
  QPoint centreOf(const char* name) const {
    const QQuickItem* const item = stick(name);
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // The window hands touch moves on at its next frame.
  void frame() {
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_.get(), &update);
    QCoreApplication::processEvents();
  }

  // Each manual control's axes the drone received from index `from` on.
  std::vector<Controls> controlsSince(std::size_t from) const {
    std::vector<Controls> seen;
    for (const auto& controls : scenarios::manualControlsSince(*droneA_, from)) {
      seen.push_back(controls.axes);
    }
    return seen;
  }
  std::size_t controlCount() const { return droneA_->received(kManualControlId).size(); }

  uitest::FailOnQtWarnings warnings_;
  std::unique_ptr<QQuickWindow> window_;
  std::optional<common::NotifierProvider<ControlsMappingNotifier>> mappingProvider_;
  std::unique_ptr<AppRuntime> runtime_;
  std::unique_ptr<QPointingDevice> device_;
};

TEST_F(JoystickEndToEnd, HeldSticksFlyTheArmedDroneAndAPushedPageCentresThem) {
  FlightButtonsModel buttons(station_.container());
  buttons.press(QStringLiteral("arm"));
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 5s))
      << "the armed drone gets no manual control";

  // Left stick straight up past its edge, right stick 20 px right and 20 px up.
  const QPoint left = centreOf("leftJoystick");
  const QPoint right = centreOf("rightJoystick");
  QTest::touchEvent(window_.get(), device_.get()).press(0, left).press(1, right);
  frame();
  QTest::touchEvent(window_.get(), device_.get())
      .move(0, left + QPoint(0, -100))
      .move(1, right + QPoint(20, -20));
  frame();
  // One control may have left before the move.
  const std::size_t held = controlCount() + 1;
  ASSERT_TRUE(spinUntil([&] { return controlCount() >= held + 10; }, 5s));
  for (const Controls& controls : controlsSince(held)) {
    EXPECT_EQ(controls, (Controls{4615, 4615, 0, 10000}));
  }

  runtime_->navigator()->push(QStringLiteral("/settings"));
  const std::size_t pushed = controlCount();
  ASSERT_TRUE(spinUntil([&] { return controlCount() >= pushed + 6; }, 5s));
  EXPECT_EQ(stick("leftJoystick"), nullptr) << "the flight screen stays under the page";
  // Only a control already on its way may still carry the sticks; every later one is centred.
  const std::vector<Controls> covered = controlsSince(pushed);
  const auto centred = std::find(covered.begin(), covered.end(), Controls{0, 0, 0, 0});
  EXPECT_LE(centred - covered.begin(), 1);
  for (auto it = centred; it != covered.end(); ++it) {
    EXPECT_EQ(*it, (Controls{0, 0, 0, 0}));
  }
}

}  // namespace
}  // namespace lumvane
