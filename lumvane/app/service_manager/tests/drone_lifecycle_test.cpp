/*
 * Runs a whole ServiceManager against simulated drones and checks how a drone connection comes up,
 * is handed over, is unregistered and is torn down. A test seeds the database, starts the manager
 * and usually connects one vehicle as drone A, then calls the manager's drone connection and runs
 * the returned task to its end with finish(). The outcome is read from several sides that must
 * agree: the active drone manager, the stored rows, the video streams, the user notices and the
 * log. Time is virtual and moves only when a test or the fixture advances it.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <limits>

#include "lumvane/app/providers/ulg_log_service_provider.h"
#include "lumvane/app/service_manager/tests/service_manager_fixture.h"

namespace lumvane::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The vehicle files received traffic under these ids: received() takes the first, setPolicy() and
// requestCopies() the other two.
constexpr std::uint8_t kHeartbeat = 1;
constexpr std::uint8_t kNodeConfigErase = 55;
constexpr std::uint8_t kDevicesDescriptionRequest = 243;

class DroneLifecycleTest : public ServiceManagerFixture {
 protected:
  // Starts with drone A stored and its simulated drone, set up by `prepare`, heard.
  void startConnected(const std::function<void(simdrone::SimVehicle&)>& prepare = {}) {
    // Both seeds come before start(), because each opens and closes a database of its own on the
    // same folder.
    seed({});
    seedDrones({droneAt(kDroneA)});
    ASSERT_EQ(start(), nullptr);
    // The stored drone is active before any packet of it was heard; its vehicle is created only on
    // the next line.
    ASSERT_NE(manager_->activeDroneManager.value(), nullptr);
    vehicle_ = &connectVehicle(kDroneA, prepare);
  }

  // Reads the table itself and not the in-memory list. A failed read gives an empty result, just
  // as an empty table does.
  [[nodiscard]] std::vector<common::NodeAddress> storedNodes() {
    auto rows = manager_->droneStorageService->getAllDronesFromDb();
    auto read = finish(rows);
    std::vector<common::NodeAddress> nodes;
    for (const RegisteredDrone& drone : read.value.value_or(std::vector<RegisteredDrone>())) {
      nodes.push_back(drone.node);
    }
    return nodes;
  }

  // Address 0 stands for no active drone.
  [[nodiscard]] common::NodeAddress activeNode() const {
    const auto& active = manager_->activeDroneManager.value();
    return active ? active->nodeAddress() : common::NodeAddress(0);
  }

  // Sends one status and waits until the flight bookkeeping and the armed edge handled it.
  void reportArmed(bool armed, bool rpmError) {
    auto& updater = manager_->activeDroneManager.value()->flightController().updater();
    const auto statusOf = [&updater]() -> const korvesta::VehicleStatus* {
      const auto& handled = updater.previousState();
      return handled ? handled->status.get() : nullptr;
    };
    // Null until a first status has been handled, which the wait below allows for.
    const korvesta::VehicleStatus* before = statusOf();
    vehicle_->model().armed = armed;
    vehicle_->model().rpmError = rpmError;
    vehicle_->sendTelemetry(kVehicleStatus);
    // Compares status objects and not the armed flag, so a second status with the same content
    // still counts as handled.
    ASSERT_TRUE(runUntil([&] {
      const korvesta::VehicleStatus* handled = statusOf();
      return !updater.isUpdating() && handled != nullptr && handled != before;
    }));
  }

  // Not owned: it points into the fixture's vehicles_, which holds each vehicle until TearDown. A
  // restarted station needs a new vehicle here.
  simdrone::SimVehicle* vehicle_ = nullptr;
};

TEST_F(DroneLifecycleTest, StartsWithoutADroneWhenNoneIsStored) {
  seed({});
  ASSERT_EQ(start(), nullptr);
  EXPECT_EQ(manager_->activeDroneManager.value(), nullptr);
  EXPECT_TRUE(manager_->devicesDescription.value().isLoading());
}

TEST_F(DroneLifecycleTest, StoredDroneIsConnectedAndAnswersItsDevicesDescription) {
  startConnected();
  const video_gate::VideoGateService& gate = *manager_->videoGateService;
  EXPECT_TRUE(gate.getVideoStream(common::NodeAddress(kDroneA), 0).has_value());
  // Nothing in the test asks for the description; the station requests it by itself once the drone
  // is heard.
  EXPECT_TRUE(
      runUntil([&] { return manager_->devicesDescription.value().dataOnly().has_value(); }));
  EXPECT_TRUE(runUntil([&] { return !vehicle_->received(kHeartbeat).empty(); }));
  // The flight-log service was made at start-up and records the link.
  EXPECT_GT(container_->read(ulgLogServiceProvider)->entryCount(), 0U);
}

TEST_F(DroneLifecycleTest, ArmedEdgesStartAndStopManualControl) {
  startConnected();
  struct Step {
    bool armed;
    bool rpmError;
    bool started;
  };
  // The first status already armed counts as the rising edge.
  const std::vector<Step> steps = {
      {true, false, true}, {true, false, true}, {false, true, false}, {false, false, false}};
  // Traced through the rows: armed starts control, armed again changes nothing, disarmed with the
  // RPM error stops it and raises the one notice, and disarmed again without the error adds none.
  for (const Step& step : steps) {
    reportArmed(step.armed, step.rpmError);
    EXPECT_EQ(manager_->manualControlActor->started(), step.started);
  }
  settle();
  EXPECT_THAT(notices(), ElementsAre("RPM out of range"));
  // newLog() hands out each piece of text once, so it is kept for both searches.
  const std::string log = newLog();
  const std::string started = "ManualControlActor: Started sending control messages";
  ASSERT_NE(log.find(started), std::string::npos);
  // First and last match at the same place mean that the line was logged once: the repeated armed
  // status did not start control again.
  EXPECT_EQ(log.find(started), log.rfind(started));
}

TEST_F(DroneLifecycleTest, HandOffReplacesTheConnectionAndItsVideoStream) {
  startConnected();
  auto handOff = manager_->drones().onDroneRegistered(droneAt(kDroneB));
  EXPECT_TRUE(finish(handOff));
  EXPECT_EQ(activeNode(), common::NodeAddress(kDroneB));
  // The new drone replaces the stored one; the table does not hold both.
  EXPECT_THAT(storedNodes(), ElementsAre(common::NodeAddress(kDroneB)));
  const video_gate::VideoGateService& gate = *manager_->videoGateService;
  EXPECT_FALSE(gate.getVideoStream(common::NodeAddress(kDroneA), 0).has_value());
  EXPECT_TRUE(gate.getVideoStream(common::NodeAddress(kDroneB), 0).has_value());
  EXPECT_TRUE(manager_->devicesDescription.value().isLoading());
  EXPECT_THAT(newLog(), HasSubstr("Saved registered drone to SQLite (ID: a000003)"));
}

TEST_F(DroneLifecycleTest, HandOffsAndUnregistrationsRunOneAtATime) {
  startConnected();
  // Two drones in one window, and the operator unregistering the first meanwhile.
  auto first = manager_->drones().onDroneRegistered(droneAt(kDroneB));
  // Called before the first hand-off has finished. Run in order, B replaces A, the unregistering
  // of A then finds B active and is refused, and C replaces B. Were the calls to overlap, the
  // second could still meet A and erase it.
  auto unregister = manager_->drones().unregister(common::NodeAddress(kDroneA));
  auto second = manager_->drones().onDroneRegistered(droneAt(kDroneC));
  EXPECT_TRUE(finish(first));
  EXPECT_EQ(messageOf(finish(unregister)), "Active drone manager address mismatch");
  EXPECT_TRUE(finish(second));
  EXPECT_EQ(activeNode(), common::NodeAddress(kDroneC));
  EXPECT_THAT(storedNodes(), ElementsAre(common::NodeAddress(kDroneC)));
  // The refusal comes before any request goes out, so A never gets an erase.
  EXPECT_THAT(vehicle_->requestCopies(kNodeConfigErase), IsEmpty());
}

TEST_F(DroneLifecycleTest, AHandOffThatCannotStoreTheNewDroneKeepsTheOldOne) {
  startConnected();
  // Makes SQLite abort each insert of a drone, while reading and deleting still work. A hand-off
  // that gave up the old row before storing the new one would show here.
  auto refuse = manager_->appDatabase->database()->execute(
      "CREATE TRIGGER refuse_drones BEFORE INSERT ON registered_drones "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ASSERT_EQ(finish(refuse), nullptr);

  auto handOff = manager_->drones().onDroneRegistered(droneAt(kDroneB));
  EXPECT_FALSE(finish(handOff));
  settle();
  EXPECT_THAT(notices(), ElementsAre("Failed to save drone information."));
  EXPECT_EQ(activeNode(), common::NodeAddress(kDroneA));
  EXPECT_THAT(storedNodes(), ElementsAre(common::NodeAddress(kDroneA)));
  // The in-memory list is checked apart from the table, since one could change without the other.
  const auto cached = manager_->droneStorageService->getAllDrones();
  ASSERT_EQ(cached.size(), 1U) << "the screens list the stored drone";
  EXPECT_EQ(cached[0].node, common::NodeAddress(kDroneA));
}

TEST_F(DroneLifecycleTest, BadKeyForTheNewDroneLeavesNoConnection) {
  startConnected();
  // The key has characters that are not hex digits. The hand-off still reports true although no
  // connection results, unlike the refused insert above, which reports false; the failure reaches
  // the operator as a notice.
  auto handOff = manager_->drones().onDroneRegistered(droneAt(kDroneB, "XYZ0"));
  EXPECT_TRUE(finish(handOff));
  settle();
  EXPECT_EQ(manager_->activeDroneManager.value(), nullptr);
  EXPECT_THAT(notices(), ElementsAre("Failed to register new drone."));
}

TEST_F(DroneLifecycleTest, UnregisterRefusesWithoutTheMatchingConnection) {
  seed({});
  ASSERT_EQ(start(), nullptr);
  auto none = manager_->drones().unregister(common::NodeAddress(kDroneA));
  EXPECT_EQ(messageOf(finish(none)), "No active drone manager to unregister");
  // The second half seeds the same folder again, so the first manager must have closed its
  // database by then.
  disposeManager();

  startConnected();
  auto other = manager_->drones().unregister(common::NodeAddress(kDroneB));
  EXPECT_EQ(messageOf(finish(other)), "Active drone manager address mismatch");
  settle();
  EXPECT_THAT(vehicle_->requestCopies(kNodeConfigErase), IsEmpty());
  EXPECT_EQ(activeNode(), common::NodeAddress(kDroneA));
}

TEST_F(DroneLifecycleTest, RefusedEraseChangesNothing) {
  startConnected();
  // The drone answers the erase with an error. Its text becomes the error of unregister(), and
  // since the drone did not agree, the station keeps both the connection and the row.
  simdrone::RequestPolicy refuse;
  refuse.reply = simdrone::RequestPolicy::Reply::error;
  refuse.errorCode = 3;
  refuse.errorText = "busy";
  vehicle_->setPolicy(kNodeConfigErase, refuse);
  auto unregister = manager_->drones().unregister(common::NodeAddress(kDroneA));
  EXPECT_EQ(messageOf(finish(unregister)), "busy");
  EXPECT_EQ(activeNode(), common::NodeAddress(kDroneA));
  EXPECT_THAT(storedNodes(), ElementsAre(common::NodeAddress(kDroneA)));
}

TEST_F(DroneLifecycleTest, AcknowledgedEraseForgetsTheDrone) {
  startConnected();
  // A target stored under the drone's node, to show that unregistering also removes the data kept
  // for that node.
  GotoTargetRecord target;
  target.node = common::NodeAddress(kDroneA);
  target.latitude = 47.1;
  target.longitude = 8.2;
  target.altitude = 120.0;
  auto upsert = manager_->gotoTargetDbService->upsert(target);
  ASSERT_EQ(finish(upsert), nullptr);

  auto unregister = manager_->drones().unregister(common::NodeAddress(kDroneA));
  EXPECT_EQ(finish(unregister), nullptr);
  EXPECT_EQ(manager_->activeDroneManager.value(), nullptr);
  EXPECT_TRUE(manager_->devicesDescription.value().isLoading());
  EXPECT_THAT(storedNodes(), IsEmpty());
  auto stored = manager_->gotoTargetDbService->loadByNode(common::NodeAddress(kDroneA));
  EXPECT_FALSE(finish(stored).value.has_value());
  EXPECT_FALSE(
      manager_->videoGateService->getVideoStream(common::NodeAddress(kDroneA), 0).has_value());
}

// The nonces the drone's link opened are kept beside the database: written every 5 s and when the
// station stops, read when it starts, and gone with the drone's registration.
TEST_F(DroneLifecycleTest, TheNonceMemoryIsKeptAcrossARestartAndGoesWithTheRegistration) {
  startConnected();
  const std::filesystem::path file = dataFolder() + "/nonce_memory/a000002.nonces";
  EXPECT_FALSE(std::filesystem::exists(file));
  // The extra 200 ms carry the clock past the moment the periodic write falls due.
  runFor(DroneConnection::kNonceMemoryInterval + 200ms);
  EXPECT_TRUE(std::filesystem::exists(file));
  // This message arrives after the periodic write, so only the write at the stop can save its
  // nonce.
  vehicle_->sendTelemetry(7);
  settle();
  const std::size_t held =
      manager_->activeDroneManager.value()->controller().transport().nonceFilter().size();
  // At least the message that connected the vehicle and the one just sent.
  ASSERT_GE(held, 2U);

  disposeManager();
  ASSERT_EQ(start(), nullptr);
  // Compared before a vehicle is connected to the new station, so that the equal count comes from
  // the file.
  EXPECT_EQ(manager_->activeDroneManager.value()->controller().transport().nonceFilter().size(),
            held)
      << "what came after the last periodic write was written at the stop";

  // The restarted router may have another port, so the old vehicle cannot serve; the erase needs
  // one that can answer.
  vehicle_ = &connectVehicle(kDroneA);
  auto unregister = manager_->drones().unregister(common::NodeAddress(kDroneA));
  EXPECT_EQ(finish(unregister), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DroneLifecycleTest, DisposeReleasesInOrderAndTheDatabaseLast) {
  startConnected();
  // An open registration window gives the registrator something to end when it stops, and that
  // change is the probe into the middle of the disposal.
  auto window = manager_->registrator->start();
  finish(window);
  ASSERT_TRUE(manager_->registrator->registrationActive().value());

  // What the registrator's stop sees: everything before it in the order has gone already.
  bool sawWindowEnd = false;
  // A copy of the handle keeps the drone manager alive, so that it can still be asked after its
  // holder is disposed.
  const auto drone = manager_->activeDroneManager.value();
  const common::Subscription windowEnd =
      manager_->registrator->registrationActive().listen([&](bool active) {
        if (active) {
          return;
        }
        sawWindowEnd = true;
        EXPECT_FALSE(manager_->gamepadService->initialized());
        EXPECT_FALSE(manager_->videoGateService->isStarted());
        EXPECT_FALSE(manager_->cameraControlActor->started());
        EXPECT_TRUE(manager_->devicesDescription.disposed());
        EXPECT_TRUE(manager_->activeDroneManager.disposed());
        EXPECT_TRUE(drone->disposed());
        EXPECT_FALSE(manager_->udpRouter->isRunning());
        // The database must still be open at this point; after the whole disposal the same call
        // throws.
        EXPECT_NO_THROW((void)manager_->appDatabase->database());
      });
  auto first = manager_->dispose();
  // Called while the first disposal is still running; it must finish too, without releasing
  // anything twice.
  auto second = manager_->dispose();
  finish(first);
  finish(second);
  EXPECT_TRUE(sawWindowEnd);
  EXPECT_THROW((void)manager_->appDatabase->database(), std::logic_error);

  // Counted after the disposal: 3 s of further virtual time must add no heartbeat, so no timer
  // outlived the station.
  const std::size_t heartbeats = vehicle_->received(kHeartbeat).size();
  scheduler_.advance(3s);
  settle();
  EXPECT_EQ(vehicle_->received(kHeartbeat).size(), heartbeats);
}

TEST_F(DroneLifecycleTest, SilentDroneIsAskedForItsDescriptionAgainAfterEachTimeout) {
  startConnected([](simdrone::SimVehicle& vehicle) {
    // It answers the request that confirms its address, and no later one.
    simdrone::RequestPolicy silent;
    silent.answerBeforeIgnoring = 1;
    // One below the largest int, so that the one answered request and the ignored ones together
    // still fit an int.
    silent.ignoreFirstRequests = std::numeric_limits<int>::max() - 1;
    vehicle.setPolicy(kDevicesDescriptionRequest, silent);
  });
  (void)newLog();
  runFor(20s);
  const std::string log = newLog();
  std::size_t attempts = 0;
  for (auto at = log.find("Requesting devices description"); at != std::string::npos;
       at = log.find("Requesting devices description", at + 1)) {
    ++attempts;
  }
  // Each attempt fails after the link's resends (at least 3 s), then 5 s pass.
  EXPECT_GE(attempts, 2U);
  EXPECT_LE(attempts, 3U);
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Timeout")));
  EXPECT_TRUE(manager_->devicesDescription.value().isLoading());
}

TEST_F(DroneLifecycleTest, DisposedRequesterNeverWritesTheLateAnswer) {
  startConnected([](simdrone::SimVehicle& vehicle) {
    simdrone::RequestPolicy late;
    // Holds the answer back long enough for the requester to be disposed while its request is
    // open.
    late.delay = 2s;
    vehicle.setPolicy(kDevicesDescriptionRequest, late);
  });
  // The request must have reached the drone first, otherwise the disposal would merely prevent it
  // from being sent.
  ASSERT_TRUE(
      runUntil([&] { return !vehicle_->requestCopies(kDevicesDescriptionRequest).empty(); }));
  manager_->deviceDescriptionRequester->dispose();
  (void)runUntil([&] { return vehicle_->drone().counters().responsesSent > 0; });
  settle();
  // Proves that an answer was really sent; without it, a description still loading would show
  // nothing.
  EXPECT_GT(vehicle_->drone().counters().responsesSent, 0);
  EXPECT_TRUE(manager_->devicesDescription.value().isLoading());
}

}  // namespace
}  // namespace lumvane::testing_support
