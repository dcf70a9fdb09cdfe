// The flight screen's facades over the whole station: the real service manager on a temporary
// database, the simulated drone on 127.0.0.1, in real time. The ARM button arms the drone and
// opens the flight, the armed telemetry changes the button set and lights ARM, a held key flies
// one axis at the manual control rate, and deactivating the window centres the sticks.

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "lumvane/app/flight_screen/drone_screen_model.h"
#include "lumvane/app/flight_screen/flight_buttons_model.h"
#include "lumvane/app/flight_screen/telemetry_readout_model.h"
#include "lumvane/app/tests/scenario_test.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;
using scenarios::kManualControlId;
using scenarios::kSystemCommandId;
using ::testing::ElementsAre;
using Controls = std::array<std::int64_t, 4>;  // roll, pitch, yaw, thrust

constexpr std::int64_t kArm = 3;

class FlightScreenEndToEnd : public scenarios::ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    seed({scenarios::droneA()});
    startStation();
    connectDroneA();
  }

  std::vector<simdrone::Record> arms() {
    std::vector<simdrone::Record> sent;
    for (const auto& request :
         scenarios::distinctRequests(droneA_->requestCopies(kSystemCommandId))) {
      auto decoded = simdrone::decode(simdrone::layouts::systemCommand, request.frame.payload);
      if (decoded && decoded->record.integer("cmd") == kArm) {
        sent.push_back(decoded->record);
      }
    }
    return sent;
  }

  // Each manual control the drone received since `from`, with when it arrived.
  std::vector<scenarios::ReceivedControls> controlsSince(std::size_t from) {
    return scenarios::manualControlsSince(*droneA_, from);
  }
  std::size_t controlCount() { return droneA_->received(kManualControlId).size(); }

  void key(QEvent::Type type, Qt::Key code, const QString& text) {
    QKeyEvent event(type, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&window_, &event);
  }

  QQuickWindow window_;
  // Where the flight screen stands in the window.
  QQuickItem screenItem_;
};

TEST_F(FlightScreenEndToEnd, ArmThenAHeldKeyFliesOneAxisAndDeactivationCentres) {
  common::ProviderContainer& container = station_.container();
  FlightButtonsModel buttons(container);
  TelemetryReadoutModel telemetry(container);
  DroneScreenModel screen(container);
  screenItem_.setParentItem(window_.contentItem());
  screen.attachKeyboard(&screenItem_);
  EXPECT_THAT(buttons.buttons(), ElementsAre("arm"));
  EXPECT_FALSE(telemetry.armed());

  buttons.press(QStringLiteral("arm"));
  ASSERT_TRUE(spinUntil([&] { return !arms().empty(); }, 3s)) << "the drone got no arm";
  EXPECT_EQ(arms().front().integer("param0"), 1);
  const std::int64_t flightId = arms().front().integer("param1");
  ASSERT_TRUE(spinUntil([&] { return rows("flights").size() == 1; }, 3s));
  EXPECT_EQ(rows("flights")[0].requireInteger("id"), flightId);

  ASSERT_TRUE(spinUntil([&] { return telemetry.armed(); }, 3s)) << "ARM is not lit";
  // The simulated drone arms into position mode and sets its home where it stands.
  EXPECT_THAT(buttons.buttons(), ElementsAre("F", "land", "rth"));
  ASSERT_TRUE(spinUntil([&] { return station().manualControlActor->started(); }, 3s));

  // Pitch forward ("w" by default) held: only the pitch axis, forward, at 20 Hz.
  key(QEvent::KeyPress, Qt::Key_W, QStringLiteral("w"));
  const std::size_t held = controlCount() + 1;
  ASSERT_TRUE(spinUntil([&] { return controlCount() >= held + 20; }, 5s));
  const auto flown = controlsSince(held);
  for (const auto& [at, controls] : flown) {
    EXPECT_EQ(controls[0], 0);
    EXPECT_GT(controls[1], 0);
    EXPECT_EQ(controls[2], 0);
    EXPECT_EQ(controls[3], 0);
  }
  std::vector<double> gapsMs;
  for (std::size_t i = 1; i < flown.size(); ++i) {
    gapsMs.push_back(
        std::chrono::duration<double, std::milli>(flown[i].at - flown[i - 1].at).count());
  }
  std::sort(gapsMs.begin(), gapsMs.end());
  const double medianGapMs = gapsMs[gapsMs.size() / 2];
  EXPECT_GT(medianGapMs, 35.0);
  EXPECT_LT(medianGapMs, 70.0);

  // The window losing activation lets go of the key: centred sticks from then on.
  QEvent deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&window_, &deactivate);
  const std::size_t released = controlCount() + 1;
  ASSERT_TRUE(spinUntil([&] { return controlCount() >= released + 5; }, 3s));
  for (const auto& [at, controls] : controlsSince(released)) {
    EXPECT_EQ(controls, (Controls{0, 0, 0, 0}));
  }
}

}  // namespace
}  // namespace lumvane
