/*
 * Runs encoded drone messages through the station's receive path in memory, under a fake
 * scheduler. VehicleStateTest opens the database first, then creates links and makes the newest
 * link's manager the active drone. A link's send encodes a record, gathers the drone guarantor's
 * data units in units_ and delivers them to the station's transport. Teardown releases users
 * before the things they were built on.
 */
#include "lumvane/app/providers/tests/vehicle_state_rig.h"

#include <utility>

#include "common/logger/logger.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/tests/support/link_test_support.h"
#include "pylox_transport/tests/udp/fake_datagram_socket.h"

namespace lumvane::testing_support {

namespace {

constexpr std::uint32_t kStation = 0x0A000001;
constexpr const char* kRigKey = "000102030405060708090A0B0C0D0E0F";

common::Result<std::unique_ptr<pylox::DatagramSocket>> fakeSocket(const std::string&, int, bool) {
  return std::unique_ptr<pylox::DatagramSocket>(
      std::make_unique<pylox::fakes::FakeDatagramSocket>());
}

}  // namespace

FakeDroneLink::FakeDroneLink(common::FakeScheduler& scheduler, common::NodeAddress node,
                             FlightDbService& flights)
    : scheduler_(scheduler), router_(false, fakeSocket) {
  auto started = router_.start({"127.0.0.1", 9000});
  EXPECT_EQ(started.takeResult(), nullptr);
  unitSubscription_ = drone_.outgoingBytes().listen(
      [this](const common::SharedBytes& unit) { units_.push_back(unit); });
  auto transport = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(
          pylox::AesGcmCipher::fromHexKey(kRigKey).value()),
      std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation), node, router_);
  RegisteredDrone drone;
  drone.node = node;
  manager_ = DroneManager::create(
      drone, std::make_unique<DroneController>(node, std::move(transport)), flights);
}

// The manager goes first because its controller's transport was built on router_. It is disposed
// explicitly, since other holders of the shared pointer may outlive the link.
FakeDroneLink::~FakeDroneLink() {
  manager_->dispose();
  router_.dispose();
}

void FakeDroneLink::send(const simdrone::Layout& layout, const simdrone::Record& record) {
  const pylox::test_support::RawMessage message(layout.id, simdrone::encode(layout, record));
  EXPECT_EQ(drone_.prepareOutgoingData(message), nullptr);
  scheduler_.runUntilIdle();
  // Emptying units_ before delivery means a unit the listener adds meanwhile cannot invalidate
  // this loop; it waits for the next send.
  for (const auto& unit : std::exchange(units_, {})) {
    manager_->controller().transport().deliver(unit, {"127.0.0.1", 9001});
  }
  scheduler_.runUntilIdle();
}

simdrone::Record positionRecord() {
  simdrone::Record record;
  // _compute turns this lat into 47.397742 degrees and alt_el into 160 m; alt_gnd holds its
  // not-available marker, so altGndM stays empty.
  record.set("lat", std::int64_t{473977420})
      .set("lon", std::int64_t{85455940})
      .set("alt_el", std::int64_t{160000})
      .set("alt_gnd", std::int64_t{2147483647})
      .set("vel_ned", std::vector<std::int64_t>{0, 0, 0})
      .set("att_q_ned", std::vector<std::int64_t>{32767, 0, 0, 0})
      .set("home_lla.lat", std::int64_t{473977000})
      .set("home_lla.lon", std::int64_t{85455000});
  return record;
}

simdrone::Record statusRecord(bool armed, std::int64_t flightId) {
  simdrone::Record record;
  record.set("bat_level", std::int64_t{90})
      .set("gnss_fix", std::int64_t{3})
      .set("current_mode", std::int64_t{11})
      .set("flags", std::int64_t{(armed ? 1 : 0) | (armed ? 0 : 2)})
      .set("flight_id", flightId)
      .set("autoland_delay", std::int64_t{255});
  return record;
}

void VehicleStateTest::SetUp() {
  common::initLogger("");
  ASSERT_TRUE(folder_.isValid());
  auto opened = database_.initialize();
  // The scheduler has to run until the opening is done before its result can be taken.
  ASSERT_TRUE(scheduler_.runUntil([&opened] { return opened.done(); }));
  ASSERT_EQ(opened.takeResult(), nullptr);
  flights_ = std::make_unique<FlightDbService>(database_.database());
  provideStationServices(container_, services_);
}

void VehicleStateTest::TearDown() {
  // With the container disposed first, clearing the active drone no longer reaches its providers.
  // Links go before the database closes, since their managers were created with flights_.
  subscriptions_.clear();
  container_.dispose();
  services_.activeDroneManager.set(nullptr);
  links_.clear();
  auto closed = database_.close();
  EXPECT_TRUE(scheduler_.runUntil([&closed] { return closed.done(); }));
  common::shutdownLogger();
}

FakeDroneLink& VehicleStateTest::connect(std::uint32_t node) {
  // Each link sits behind its own pointer, so returned references stay valid when links_ grows.
  links_.push_back(
      std::make_unique<FakeDroneLink>(scheduler_, common::NodeAddress(node), *flights_));
  services_.activeDroneManager.set(links_.back()->manager());
  scheduler_.runUntilIdle();
  return *links_.back();
}

void VehicleStateTest::disconnect() {
  services_.activeDroneManager.set(nullptr);
  scheduler_.runUntilIdle();
}

}  // namespace lumvane::testing_support
