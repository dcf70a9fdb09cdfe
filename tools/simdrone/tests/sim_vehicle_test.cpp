// The vehicle behind the link on virtual time: the telemetry a healthy drone reports and each
// fault it reports on request, and the manual flight model under sticks sent over loopback by a
// peer that plays the station.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/async/fake_scheduler.h"
#include "common/testing/spin.h"
#include "tools/simdrone/messages.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/sim_vehicle.h"

namespace simdrone {
namespace {

using common::spinUntil;
using namespace std::chrono_literals;

constexpr const char* kLinkKey = "00112233445566778899aabbccddeeff";
// The largest signed 32-bit value. Telemetry carries it where there is nothing to report, such as
// the home position before the first arm or the height above ground without a rangefinder.
constexpr std::int64_t kNotAvailable = 2147483647;

class SimVehicleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The station end starts first because the vehicle's configuration needs its port. The
    // vehicle's own port is known only after its start, so setStation hands it over last.
    station_ = SimDrone::start({1, 2, kLinkKey}).value();
    SimDroneConfig vehicleLink{2, 1, kLinkKey};
    vehicleLink.stationPort = station_->port();
    vehicle_ = std::make_unique<SimVehicle>(SimDrone::start(vehicleLink).value());
    station_->setStation("127.0.0.1", vehicle_->drone().port());
  }

  // Reads the model through the encoded frame, so the tests see what a station would decode and
  // not the model's own fields. A payload that does not decode makes value() fail the test.
  [[nodiscard]] Record telemetry(const Layout& layout) const {
    return decode(layout, vehicle_->telemetryFrame(layout.id).payload).value().record;
  }

  // The sticks (each -1 ... 1) as the station sends them, then `span` of virtual time; held
  // sticks are sent again every 200 ms, as the station's 50 ms sends would keep them fresh.
  void fly(Sticks sticks, common::Duration span) {
    for (common::Duration flown{0}; flown < span; flown += 200ms) {
      // Taken before the send, so that the wait below sees this frame arrive and not an earlier
      // one.
      const std::size_t before = vehicle_->received(11).size();
      // Full deflection is 10000 in the message, so 1.0 becomes 10000 and -1.0 becomes -10000.
      auto scaled = [](double axis) { return std::llround(axis * 10000); };
      station_->sendData(frameOf(
          layouts::vehicleManualControl,
          Record().set("controls",
                       std::vector<std::int64_t>{scaled(sticks.roll), scaled(sticks.pitch),
                                                 scaled(sticks.yaw), scaled(sticks.thrust)})));
      // The sticks cross a real socket while the flight runs on virtual time. Advancing before
      // they arrive would fly this step with the previous sticks. On a timeout ASSERT_TRUE leaves
      // only this helper, and the calling test goes on.
      ASSERT_TRUE(spinUntil([&] { return vehicle_->received(11).size() > before; }));
      // The last step is cut to what remains: a span of 500 ms advances by 200, 200 and 100 ms.
      scheduler_.advance(std::min<common::Duration>(200ms, span - flown));
    }
  }

  // Writes straight to the model, so the flight tests do not depend on the commands for arming and
  // changing mode.
  void armInMode(std::int64_t mode) {
    auto& model = vehicle_->model();
    model.armed = true;
    model.currentMode = mode;
  }

  // Declared before both link ends, so it exists when SetUp starts them and outlives them when the
  // fixture is destroyed.
  common::FakeScheduler scheduler_;
  std::unique_ptr<SimDrone> station_;
  std::unique_ptr<SimVehicle> vehicle_;
};

TEST_F(SimVehicleTest, AnIdleDroneReportsNothingWrong) {
  const Record status = telemetry(layouts::vehicleStatus);
  EXPECT_EQ(status.integer("autoland_delay"), 255) << "no landing pending";
  EXPECT_GE(status.integer("gnss_fix"), 3);
  EXPECT_GT(status.integer("bat_level"), 50);
  EXPECT_EQ(status.integer("current_mode"), SimVehicle::kModeNone);
  EXPECT_EQ(status.integer("error_flags"), 0);

  const Record devices = telemetry(layouts::vehicleDevicesStatus);
  // 255 is all eight bits set; the device fault in a later test clears the lowest one.
  EXPECT_EQ(devices.integer("services_online"), 255);
  EXPECT_EQ(devices.integer("devices_online"), 255);
  EXPECT_EQ(devices.integer("sensors_warning"), 0);
  EXPECT_EQ(devices.integer("sensors_calibrated") & 1, 1) << "the one sensor that needs it";

  const Record position = telemetry(layouts::vehiclePosition);
  EXPECT_EQ(position.integer("home_lla.lat"), kNotAvailable) << "no home before the first arm";

  const Record network = telemetry(layouts::networkStatus);
  const auto& interfaces = std::get<std::vector<Record>>(network.values.at("interfaces"));
  ASSERT_EQ(interfaces.size(), 1U);
  EXPECT_EQ(interfaces[0].integer("link"), 1);
  // The figures of one interface travel as plain bytes inside its record and need a second decode
  // with their own layout.
  EXPECT_EQ(decode(layouts::wifiStats, interfaces[0].bytes("specific_data"))->consumed, 10U);
}

TEST_F(SimVehicleTest, TheRadioCountsWhatReachedItAndWhatTheInboundFaultsDropped) {
  auto sendAndWait = [&](int count) {
    // The wait is relative to this count, so the helper can be called again on the same link.
    const auto before = vehicle_->drone().counters().datagramsReceived;
    for (int i = 0; i < count; ++i) {
      station_->sendData({1, {0, 0, 0, 0, 0, 0, 0, 0}});
    }
    // datagramsReceived includes datagrams that the inbound faults then drop. That is why the same
    // wait also works with a loss of 1.0.
    ASSERT_TRUE(spinUntil(
        [&] { return vehicle_->drone().counters().datagramsReceived == before + count; }));
  };
  sendAndWait(5);
  Record stats = telemetry(layouts::telemetryStats);
  EXPECT_EQ(stats.integer("packets_received"), 5);
  EXPECT_EQ(stats.integer("packets_lost"), 0);

  vehicle_->drone().setInboundFaults({.loss = 1.0});
  sendAndWait(3);
  stats = telemetry(layouts::telemetryStats);
  // The received count stays at 5 while the three dropped datagrams appear only as lost.
  EXPECT_EQ(stats.integer("packets_received"), 5);
  EXPECT_EQ(stats.integer("packets_lost"), 3);
}

TEST_F(SimVehicleTest, EveryFaultShowsInItsOwnField) {
  struct Case {
    const char* name;
    std::function<void(VehicleModel&)> fault;
    const Layout* layout;
    const char* field;
    std::int64_t reported;
  };
  // Each case names the one field that must show its fault. Flag fields change by a bit:
  // devices_online goes from 255 to 254.
  const std::vector<Case> cases = {
      {"battery", [](VehicleModel& m) { m.batteryPercent = 20; }, &layouts::vehicleStatus,
       "bat_level", 20},
      {"sensor warning", [](VehicleModel& m) { m.faults.sensorWarning = true; },
       &layouts::vehicleDevicesStatus, "sensors_warning", 1},
      {"uncalibrated", [](VehicleModel& m) { m.faults.uncalibrated = true; },
       &layouts::vehicleDevicesStatus, "sensors_calibrated", 0},
      {"device offline", [](VehicleModel& m) { m.faults.devicesOffline = true; },
       &layouts::vehicleDevicesStatus, "devices_online", 254},
      {"no fix", [](VehicleModel& m) { m.faults.noGpsFix = true; }, &layouts::vehicleStatus,
       "gnss_fix", 0},
      {"no rangefinder", [](VehicleModel& m) { m.faults.noRangefinder = true; },
       &layouts::vehiclePosition, "alt_gnd", kNotAvailable},
      {"autoland", [](VehicleModel& m) { m.faults.autolandDelay = 0; }, &layouts::vehicleStatus,
       "autoland_delay", 0},
      {"rpm", [](VehicleModel& m) { m.rpmError = true; }, &layouts::vehicleStatus, "error_flags",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VehicleModel healthy = vehicle_->model();
    c.fault(vehicle_->model());
    // No time is advanced first: the frame is built from the model as it stands when telemetry
    // asks for it.
    EXPECT_EQ(telemetry(*c.layout).integer(c.field), c.reported);
    // The cases share one vehicle, so the saved model is put back. The check after it proves that
    // the reported value came from the fault and is not what a healthy drone sends anyway.
    vehicle_->model() = healthy;
    EXPECT_NE(telemetry(*c.layout).integer(c.field), c.reported) << "healthy again";
  }
}

TEST_F(SimVehicleTest, SticksClimbTurnAndMoveWithinTheLimitsAndReleasedSticksHold) {
  armInMode(SimVehicle::kModeHold);
  auto& model = vehicle_->model();
  const double startLat = model.lat;

  fly({.thrust = 1.0}, 2s);
  EXPECT_NEAR(model.altMeters, 2 * SimVehicle::kMaxVerticalSpeed, 0.35);
  EXPECT_FALSE(model.onGround);

  fly({.yaw = 1.0}, 1s);
  EXPECT_NEAR(model.headingDeg, SimVehicle::kMaxYawRate, 10.0);

  // Facing east now, full forward for 1 s moves east by the horizontal limit, not north.
  const double lon = model.lon;
  fly({.pitch = 1.0}, 1s);
  // A degree of longitude is about 111,320 m at the equator and shrinks with the cosine of the
  // latitude; at 60 degrees it is half that.
  const double east = (model.lon - lon) * 111'320.0 * std::cos(model.lat * M_PI / 180.0);
  EXPECT_NEAR(east, SimVehicle::kMaxHorizontalSpeed, 1.5);
  // 1e-5 degrees of latitude is about 1.1 m, far less than a second of full forward flight covers.
  EXPECT_NEAR(model.lat, startLat, 1e-5);
  const auto velocity =
      std::get<std::vector<std::int64_t>>(telemetry(layouts::vehiclePosition).values.at("vel_ned"));
  EXPECT_NEAR(static_cast<double>(velocity[0]), 0.0, 1.0) << "north, mm/s";
  EXPECT_NEAR(static_cast<double>(velocity[1]), 10'000.0, 1.0) << "east, mm/s";

  // Fresh sticks keep moving it; without any for a second it holds where it is.
  fly({.pitch = 1.0}, 200ms);
  scheduler_.advance(SimVehicle::kSticksTimeout);
  // A copy, while model is a reference that keeps following the vehicle. It is taken only after
  // the timeout, since the last sticks may still move the drone until then.
  const VehicleModel stopped = model;
  scheduler_.advance(3s);
  // Compared exactly: holding means that the position does not change at all, not that it drifts
  // little.
  EXPECT_EQ(model.lat, stopped.lat);
  EXPECT_EQ(model.lon, stopped.lon);
  EXPECT_EQ(model.altMeters, stopped.altMeters);
}

TEST_F(SimVehicleTest, NeverBelowTheGroundAndSticksDoNothingInOtherModes) {
  // The ground steps up by 20 m just east of the start at longitude 8.0; 0.00001 degrees is at
  // most about 1.1 m.
  vehicle_->setGround([](double, double longitude) { return longitude > 8.00001 ? 420.0 : 400.0; });
  auto& model = vehicle_->model();
  // Puts the drone on this ground, so that full down thrust has nowhere to go.
  model.altMeters = 400.0;
  armInMode(SimVehicle::kModeHold);

  fly({.thrust = -1.0}, 1s);
  EXPECT_EQ(model.altMeters, 400.0);
  EXPECT_TRUE(model.onGround);
  fly({.roll = 1.0}, 1s);
  EXPECT_EQ(model.lon, 8.0) << "no sliding along the ground";

  // Up 3 m, then right into the higher ground: it stops on it instead of passing through.
  fly({.thrust = 1.0}, 1s);
  fly({.roll = 1.0}, 1s);
  // The ground is looked up where the drone ended, so the check holds on whichever side of the
  // step that is.
  EXPECT_GE(model.altMeters, vehicle_->groundAt(model.lat, model.lon));

  model.currentMode = SimVehicle::kModeGoto;
  // fly still waits for the sticks to arrive, so an unchanged position means that they were
  // received and ignored.
  const VehicleModel before = model;
  fly({.pitch = 1.0, .thrust = 1.0}, 1s);
  EXPECT_EQ(model.lat, before.lat);
  EXPECT_EQ(model.altMeters, before.altMeters);
}

TEST_F(SimVehicleTest, LandAndReturnComeDownAndDisarm) {
  for (const std::int64_t mode : {SimVehicle::kModeLand, SimVehicle::kModeReturn}) {
    SCOPED_TRACE(mode);
    auto& model = vehicle_->model();
    // Both modes run on the same vehicle, so the landed state of the first must not leak into the
    // second.
    model = VehicleModel();
    model.home = std::array<double, 3>{model.lat, model.lon, 0.0};
    armInMode(SimVehicle::kModeHold);
    // Moves up and also north of home, so that the return has a distance to cover and not just a
    // descent.
    fly({.pitch = 1.0, .thrust = 1.0}, 2s);
    model.currentMode = mode;
    scheduler_.advance(20s);
    EXPECT_TRUE(model.onGround);
    EXPECT_FALSE(model.armed);
    EXPECT_EQ(model.currentMode, SimVehicle::kModeNone);
    if (mode == SimVehicle::kModeReturn) {
      // Only the return promises to end at home; a landing comes down where the drone is. 1e-6
      // degrees is about 11 cm.
      EXPECT_NEAR(model.lat, (*model.home)[0], 1e-6);
    }
  }
}

}  // namespace
}  // namespace simdrone
