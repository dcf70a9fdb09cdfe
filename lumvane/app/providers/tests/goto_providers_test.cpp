#include "lumvane/app/providers/goto_providers.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/app/providers/vehicle_state_providers.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using common::spinUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Where the simulated vehicle starts; the terrain around it is cached.
constexpr double kLat = 47.0;
constexpr double kLon = 8.0;
const LatLng kNear{kLat + 0.001, kLon};
// Outside the cached terrain.
const LatLng kFar{kLat + 0.2, kLon};
constexpr std::uint8_t kSystemCommand = 37;
constexpr std::uint8_t kBinaryData = 31;
constexpr std::uint8_t kMissionStart = 49;

// The go-to service over the simulated vehicle on loopback, flat terrain around it, and the
// services' drone holder that the container's providers follow.
class GotoProvidersTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    flights_ = std::make_unique<FlightDbService>(db_);
    targets_ = std::make_unique<GotoTargetDbService>(db_);
    testing_support::TerrainFixture fixture(path("terrain_tiles"));
    fixture.writeArea(kLat - 0.05, kLon - 0.05, kLat + 0.05, kLon + 0.05, 10.0F);
    terrain_ = fixture.load(kLat - 0.05, kLon - 0.05, kLat + 0.05, kLon + 0.05);
    ASSERT_TRUE(link_.start());
    // Still on its way to the nearer target, some 110 m off, when a test looks: on arrival the
    // drone holds, and the station forgets the target.
    link_.vehicle().setGotoSpeed(1.0);
    RegisteredDrone drone;
    drone.node = link_.node();
    manager_ = DroneManager::create(drone, link_.takeController(), *flights_);
    services_.gotoService = std::make_unique<GotoService>(
        *terrain_, *targets_, services_.activeDroneManager, GotoConfig());
    provideStationServices(container_, services_);
    notices_ = userErrorEvents().listen(
        [this](const UserErrorReport& report) { received_.push_back(report.message); });
    mode().toggle();
  }
  void TearDown() override {
    container_.dispose();
    services_.gotoService.reset();
    services_.activeDroneManager.set(nullptr);
    manager_->dispose();
    manager_.reset();
    MigratedDatabaseTest::TearDown();
  }

  GotoModeNotifier& mode() { return container_.notifier(gotoModeActiveProvider); }
  bool modeOn() { return container_.read(gotoModeActiveProvider); }

  void connect() {
    services_.activeDroneManager.set(manager_);
    settle();
  }
  // The vehicle reports its position and the station has it.
  void report() {
    link_.sendPosition();
    ASSERT_TRUE(spinUntil([&] {
      return container_.read(vehiclePositionProvider).hasData() &&
             container_.read(droneOnlineProvider).dataOnly() == true;
    }));
  }
  // Lets traffic and notices published by now arrive.
  static void settle() { ASSERT_TRUE(common::settle()); }
  // Moves virtual time in small steps, letting traffic and the store's answers land before each.
  bool runUntil(const std::function<bool()>& done) {
    return common::runSettled([this](common::Duration step) { scheduler_.advance(step); }, done,
                              50ms, 30s);
  }
  void finish(common::Task<void>& task) {
    EXPECT_TRUE(runUntil([&task] { return task.done(); }));
  }
  // Takes the notices received so far.
  std::vector<std::string> notices() { return std::exchange(received_, {}); }
  std::size_t sent(std::uint8_t id) { return link_.vehicle().requestCopies(id).size(); }

  std::unique_ptr<FlightDbService> flights_;
  std::unique_ptr<GotoTargetDbService> targets_;
  std::unique_ptr<TerrainCacheService> terrain_;
  testing_support::DroneRig link_;
  std::shared_ptr<DroneManager> manager_;
  StationServices services_;
  std::vector<std::string> received_;
  common::Subscription notices_;
  common::ProviderContainer container_;
};

TEST_F(GotoProvidersTest, RefusalsSendNothingAndKeepTheMode) {
  const struct {
    const char* step;
    std::function<void()> before;
    const char* notice;
  } cases[] = {
      {"no drone", [] {}, "No drone registered"},
      {"connected, no position yet", [&] { connect(); },
       "GoTo failed: no drone position available"},
      {"no altitude",
       [&] {
         link_.vehicle().model().altMeters = 2147483.647;
         report();
       },
       "GoTo failed: no drone altitude available"},
      {"silent for 3 s",
       [&] {
         link_.vehicle().model().altMeters = 0;
         report();
         scheduler_.advance(3s);
       },
       "GoTo failed: no drone position available"},
      {"the connection restarted since the last position",
       [&] {
         report();
         services_.activeDroneManager.set(nullptr);
         services_.activeDroneManager.set(manager_);
       },
       "GoTo failed: no drone position available"},
  };
  for (const auto& c : cases) {
    c.before();
    auto task = executeGoto(container_, kNear);
    EXPECT_TRUE(task.done()) << c.step;
    settle();
    EXPECT_THAT(notices(), ElementsAre(c.notice)) << c.step;
    EXPECT_TRUE(modeOn()) << c.step;
  }
  EXPECT_EQ(sent(kSystemCommand), 0U);
  EXPECT_EQ(sent(kBinaryData), 0U);
}

TEST_F(GotoProvidersTest, SuccessSwitchesTheModeOffAndShowsTheTarget) {
  EXPECT_EQ(container_.read(gotoServiceProvider), services_.gotoService.get());
  EXPECT_EQ(container_.read(gotoTargetProvider), std::nullopt);
  connect();
  report();
  auto task = executeGoto(container_, kNear);
  finish(task);
  EXPECT_THAT(notices(), IsEmpty());
  EXPECT_FALSE(modeOn());
  EXPECT_EQ(sent(kMissionStart), 1U);
  // The target follows the drone's answer, which a loaded machine delivers late.
  ASSERT_TRUE(spinUntil([&] { return container_.read(gotoTargetProvider).has_value(); }));
  EXPECT_EQ(container_.read(gotoTargetProvider)->point(), kNear);
}

TEST_F(GotoProvidersTest, FailuresKeepTheModeOnWithTheCauseWhenItIsForTheOperator) {
  connect();
  report();
  auto far = executeGoto(container_, kFar);
  finish(far);
  EXPECT_THAT(
      notices(),
      ElementsAre("GoTo failed. Reason: Terrain samples are missing for requested GoTo path"));
  EXPECT_TRUE(modeOn());

  // The connection goes while the drone is still answering: an internal cause, shown bare.
  simdrone::RequestPolicy slow;
  slow.delay = 300ms;
  link_.vehicle().setPolicy(kSystemCommand, slow);
  auto near = executeGoto(container_, kNear);
  ASSERT_TRUE(spinUntil([&] { return sent(kSystemCommand) > 0; }));
  services_.activeDroneManager.set(nullptr);
  finish(near);
  EXPECT_THAT(notices(), ElementsAre("GoTo failed"));
  EXPECT_TRUE(modeOn());
}

TEST_F(GotoProvidersTest, OneRequestAtATimeAndItOutlivesItsCaller) {
  connect();
  report();
  simdrone::RequestPolicy slow;
  slow.delay = 300ms;
  link_.vehicle().setPolicy(kSystemCommand, slow);
  {
    // The page that asked is closed while the drone is still answering.
    auto dropped = executeGoto(container_, kNear);
    ASSERT_TRUE(spinUntil([&] { return sent(kSystemCommand) > 0; }));
    EXPECT_TRUE(mode().requestRunning());
  }
  auto second = executeGoto(container_, kFar);
  EXPECT_TRUE(second.done());
  settle();
  EXPECT_THAT(notices(), ElementsAre("GoTo failed: another GoTo request is still running"));

  ASSERT_TRUE(runUntil([&] { return !mode().requestRunning(); }));
  EXPECT_THAT(notices(), IsEmpty());
  EXPECT_FALSE(modeOn());
  EXPECT_EQ(sent(kMissionStart), 1U);
  ASSERT_TRUE(container_.read(gotoTargetProvider).has_value());
  EXPECT_EQ(container_.read(gotoTargetProvider)->point(), kNear);
}

}  // namespace
}  // namespace lumvane
