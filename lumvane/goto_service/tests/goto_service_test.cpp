/*
 * Checks go-to path sampling, the mission bytes and their hash, and the service that sends a go-to
 * and keeps its target. The first tests call the path, hash and mission builder directly with
 * worked numbers and need no fixture. The others drive one service against a simulated vehicle, a
 * migrated database and terrain tiles on disk, then compare the error returned, the traffic the
 * vehicle received, the published target and the stored rows. Putting a connection in the holder
 * makes that drone active; work then proceeds while the test spins, and some steps also need the
 * scheduler's time moved on.
 */
#include "lumvane/goto_service/goto_service.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/goto_service/tests/terrain_fixture.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using namespace std::chrono_literals;
using testing_support::TerrainFixture;

constexpr double kLat = 47.0;
constexpr double kLon = 8.0;
// About 111319 m per degree of latitude on a sphere of radius 6378137 m. distanceMeters has to use
// the same radius: on one of 6371000 m the 50000 m case would measure 49944 m and give 1666
// samples, not 1668.
constexpr double kMetresPerDegree = 6378137.0 * std::numbers::pi / 180;
constexpr std::uint8_t kBinaryDataId = 31;
constexpr std::uint8_t kMissionStartId = 49;
const testing_support::ReceivedCommand kGotoMode{4, 10, 0};
const testing_support::ReceivedCommand kCameraAuto{13, 0, 0};

// Reads a little-endian field of 1 to 8 bytes as a signed number; the field must lie wholly inside
// bytes. FE FF with size 2 gives 0xFFFE, whose bit 15 is set, so the bits above are filled with
// ones and the result is -2.
std::int64_t readLe(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  }
  // A size of 8 has to skip this, since shifting a 64-bit value by 64 is undefined.
  if (size < 8 && (value >> (8 * size - 1)) != 0) {
    value |= ~std::uint64_t{0} << (8 * size);
  }
  return static_cast<std::int64_t>(value);
}

// Longitude of the middle of a zoom-14 tile column.
double columnMiddle(std::int64_t x) { return (static_cast<double>(x) + 0.5) / 16384 * 360 - 180; }

TEST(GotoPathTest, SampleCounts) {
  struct Case {
    double metresNorth;
    std::int64_t samples;
  };
  // The count is the number of 30 m steps, rounded up and at least one, plus the starting point:
  // 31 m takes 2 steps and 3 samples, 50000 m takes 1667 steps and 1668 samples.
  for (const Case c : {Case{100, 5}, Case{0, 2}, Case{30, 2}, Case{31, 3}, Case{50000, 1668}}) {
    SCOPED_TRACE(c.metresNorth);
    const GotoPath path(kLat, kLon, kLat + c.metresNorth / kMetresPerDegree, kLon);
    EXPECT_EQ(path.sampleCount(), c.samples);
  }
  EXPECT_EQ(GotoPath::distanceMeters(kLat, kLon, kLat + 100.4 / kMetresPerDegree, kLon), 100);
}

// Byte 0 matches the number of items. A start from the ground puts an extra item first, so that
// mission has 59 bytes against 32 in the air, and the wait moves by the same 27 bytes, from 25 to
// 52.
TEST(GotoMissionTest, BytesAndHash) {
  const auto ground = GotoService::buildMission(true, 170, 47.12345678, 8.5, 47.2, 8.6, 300);
  ASSERT_TRUE(ground.ok());
  const std::vector<std::uint8_t>& bytes = ground.value().bytes;
  ASSERT_EQ(bytes.size(), 59U);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(readLe(bytes, 1, 4), 22);
  // Degrees are scaled by 1e7 and rounded, not cut: 471234567.8 becomes 471234568. Altitudes are
  // scaled by 1000 and the wait by 1000000.
  EXPECT_EQ(readLe(bytes, 5, 4), 471234568);
  EXPECT_EQ(readLe(bytes, 9, 4), 85000000);
  EXPECT_EQ(readLe(bytes, 13, 4), 170000);
  EXPECT_EQ(readLe(bytes, 17, 4), 8333);
  EXPECT_EQ(readLe(bytes, 21, 4), 0);
  EXPECT_EQ(readLe(bytes, 25, 2), 32767);
  EXPECT_EQ(bytes[27], 1);
  EXPECT_EQ(readLe(bytes, 28, 4), 27);
  EXPECT_EQ(readLe(bytes, 32, 4), 472000000);
  EXPECT_EQ(readLe(bytes, 40, 4), 170000);
  EXPECT_EQ(readLe(bytes, 52, 4), 300000000);
  EXPECT_EQ(bytes[56], 0);
  EXPECT_EQ(readLe(bytes, 57, 2), 32767);
  EXPECT_EQ(ground.value().hash, std::bit_cast<std::int64_t>(fnv1a64(bytes)));

  const auto air = GotoService::buildMission(false, 170, 47.1, 8.5, 47.2, 8.6, 4294.967295);
  ASSERT_TRUE(air.ok());
  ASSERT_EQ(air.value().bytes.size(), 32U);
  EXPECT_EQ(air.value().bytes[0], 1);
  // All 32 bits are set, so readLe returns -1 and the cast brings back the unsigned value. This is
  // the longest wait the field can hold.
  EXPECT_EQ(static_cast<std::uint32_t>(readLe(air.value().bytes, 25, 4)), 4294967295U);

  // Out of its field: refused before anything is built.
  for (const double wait : {5000.0, -1.0, std::nan("")}) {
    const auto refused = GotoService::buildMission(false, 170, 47.1, 8.5, 47.2, 8.6, wait);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error()->format(), testing::HasSubstr("GoTo parameters out of range"));
  }
  // This and the next case pass the signed 32-bit limit of 2147483647: 3e6 m scales to 3000000000
  // and 215 degrees to 2150000000.
  EXPECT_FALSE(GotoService::buildMission(false, 3e6, 47.1, 8.5, 47.2, 8.6, 1).ok());
  EXPECT_FALSE(GotoService::buildMission(false, 100, 47.1, 215, 47.2, 8.6, 1).ok());
}

TEST(GotoMissionTest, Fnv1a) {
  EXPECT_EQ(fnv1a64({}), 0xCBF29CE484222325ULL);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(fnv1a64(a), 0xAF63DC4C8601EC8CULL);
  // At or above 2^63 the signed word is negative with the same bits.
  EXPECT_LT(std::bit_cast<std::int64_t>(fnv1a64({})), 0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::bit_cast<std::int64_t>(fnv1a64(a))), fnv1a64(a));
}

// One drone connection to the simulated vehicle, the go-to target store on SQLite and terrain:
// flat 10 m around the vehicle, and three tile columns of 120, 150 and 135 m further south.
class GotoServiceTest : public testing_support::MigratedDatabaseTest {
 protected:
  // The base runs first because it supplies db_ to both stores. The tiles must be on disk before
  // load brings them into memory, and the loaded area reaches from latitude 45.9 to 47.05 to take
  // in the three columns as well as the flat ground.
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    flights_ = std::make_unique<FlightDbService>(db_);
    store_ = std::make_unique<GotoTargetDbService>(db_);
    TerrainFixture fixture(path("terrain_tiles"));
    fixture.writeArea(kLat - 0.05, kLon - 0.05, kLat + 0.05, kLon + 0.05, 10.0F);
    row_ = TerrainFixture::tileOf(46.0, kLon);
    fixture.writeTile(row_, 120.0F);
    fixture.writeTile({row_.x + 1, row_.y}, 150.0F);
    fixture.writeTile({row_.x + 2, row_.y}, 135.0F);
    terrain_ = fixture.load(45.9, kLon - 0.05, kLat + 0.05, kLon + 0.2);
    ASSERT_TRUE(link_.start());
    RegisteredDrone drone;
    drone.node = link_.node();
    manager_ = DroneManager::create(drone, link_.takeController(), *flights_);
    service_ = std::make_unique<GotoService>(*terrain_, *store_, holder_, GotoConfig());
  }
  // The service goes first, as it refers to the terrain, the store and the holder. The connection
  // is disposed of while flights_ and the database still exist.
  void TearDown() override {
    service_.reset();
    holder_.set(nullptr);
    if (manager_) {
      manager_->dispose();
    }
    manager_.reset();
    MigratedDatabaseTest::TearDown();
  }

  // The service answers a new active drone by loading its stored target; settling gives that load
  // time to end before the test goes on.
  void activate() {
    holder_.set(manager_);
    settle();
  }
  // Returns null on success, otherwise the error. Scheduler time stands still here, so a go-to
  // that waits for a delay needs its own loop.
  common::QxErrorPtr runGoto(bool onGround, double altitude, double fromLat, double fromLon,
                             double toLat, double toLon) {
    auto task = service_->gotoPoint(onGround, altitude, fromLat, fromLon, toLat, toLon);
    EXPECT_TRUE(common::spinUntil([&] { return task.done(); }));
    return task.takeResult();
  }
  // Lets traffic and the store's answers arrive.
  static void settle() { ASSERT_TRUE(common::settle()); }
  std::vector<testing_support::ReceivedCommand> commands() { return link_.commands(); }
  std::size_t requests(std::uint8_t id) { return link_.vehicle().requestCopies(id).size(); }
  std::vector<SqlRow> targetRows() { return rows(SqlText("goto_targets")); }
  // The Hover item the vehicle accepted last.
  std::int64_t acceptedAltitude() {
    // The Hover is read from the back because a ground start puts another item before it. The
    // altitude is in millimetres.
    const auto& missions = link_.vehicle().missions();
    EXPECT_EQ(missions.size(), 1U);
    return missions.begin()->second.back().fields.integer("alt");
  }

  std::unique_ptr<FlightDbService> flights_;
  std::unique_ptr<GotoTargetDbService> store_;
  hovrin::TileCoordinates row_;
  std::unique_ptr<TerrainCacheService> terrain_;
  testing_support::DroneRig link_;
  std::shared_ptr<DroneManager> manager_;
  GotoService::DroneHolder holder_{nullptr};
  std::unique_ptr<GotoService> service_;
};

TEST_F(GotoServiceTest, NoActiveDrone) {
  const auto error = runGoto(true, 0, kLat, kLon, kLat + 0.001, kLon);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->format(), testing::HasSubstr("No active drone controller"));
}

TEST_F(GotoServiceTest, GoesToThePointAndForgetsItOnceThereInHold) {
  activate();
  const double targetLat = kLat + 100 / kMetresPerDegree;
  ASSERT_EQ(runGoto(true, 0, kLat, kLon, targetLat, kLon), nullptr);
  EXPECT_EQ(commands().front(), kGotoMode);
  EXPECT_EQ(commands().back(), kCameraAuto);
  EXPECT_EQ(requests(kMissionStartId), 1U);
  // The vehicle checked the hash with its own FNV-1a and parsed both items.
  const auto& missions = link_.vehicle().missions();
  ASSERT_EQ(missions.size(), 1U);
  ASSERT_EQ(missions.begin()->second.size(), 2U);
  // The flat terrain is 10 m high and the expected gap above it 20 m, which makes 30 m.
  EXPECT_EQ(acceptedAltitude(), 30000);
  ASSERT_TRUE(service_->targetHolder().value().has_value());
  EXPECT_EQ(service_->targetHolder().value()->altitude, 30);
  ASSERT_EQ(targetRows().size(), 1U);

  // The vehicle flies there and reports hold (mode 3).
  ASSERT_TRUE(common::spinUntil([&] {
    scheduler_.advance(100ms);
    return !service_->targetHolder().value().has_value();
  }));
  // The row is deleted by a separate task and may outlast the published target, so it gets its own
  // wait.
  ASSERT_TRUE(common::spinUntil([&] { return targetRows().empty(); }));
  // One more status after the target is gone must not bring the row back.
  link_.sendStatus(0, false);
  settle();
  EXPECT_TRUE(targetRows().empty());
}

TEST_F(GotoServiceTest, AltitudeAboveTheHighestSample) {
  activate();
  const double lat = 46.0;
  // The path crosses columns of 120, 150 and 135 m. Its two ends alone would give 135 + 20 = 155
  // m; the middle column raises that to 150 + 20 = 170 m, above the drone's 100 m.
  ASSERT_EQ(runGoto(false, 100, lat, columnMiddle(row_.x), lat, columnMiddle(row_.x + 2)), nullptr);
  EXPECT_EQ(acceptedAltitude(), 170000);
  EXPECT_EQ(link_.vehicle().missions().begin()->second.size(), 1U);
  // Already higher than the terrain and its gap: the drone keeps its altitude.
  ASSERT_EQ(runGoto(false, 200, lat, columnMiddle(row_.x), lat, columnMiddle(row_.x + 2)), nullptr);
  ASSERT_TRUE(service_->targetHolder().value().has_value());
  EXPECT_EQ(service_->targetHolder().value()->altitude, 200);
}

TEST_F(GotoServiceTest, RefusesWithoutSendingAnything) {
  activate();
  struct Case {
    const char* name;
    double altitude;
    double toLat;
    double toLon;
    double wait;
    const char* text;
  };
  // The first target lies 0.2 degrees north, while the tiles around the vehicle end near 0.05.
  const Case cases[] = {
      {"a missing tile", 0, kLat + 0.2, kLon, 300,
       "Terrain samples are missing for requested GoTo path"},
      {"not a number", std::nan(""), kLat + 0.001, kLon, 300, "GoTo parameters out of range"},
      {"a wait of 5000 s", 0, kLat + 0.001, kLon, 5000, "GoTo parameters out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GotoConfig config;
    config.defaultWaitSec = c.wait;
    service_->setConfig(config);
    const auto error = runGoto(true, c.altitude, kLat, kLon, c.toLat, c.toLon);
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->userMessage() + error->format(), testing::HasSubstr(c.text));
  }
  // Silence is checked only after settling, as a late message would otherwise go unnoticed.
  settle();
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(requests(kBinaryDataId), 0U);
}

TEST_F(GotoServiceTest, TeardownBetweenStepsSendsNothingMore) {
  activate();
  simdrone::RequestPolicy slow;
  // The delay leaves time to clear the holder after the first command and before the mission is
  // sent.
  slow.delay = 300ms;
  link_.vehicle().setPolicy(37, slow);
  auto task = service_->gotoPoint(true, 0, kLat, kLon, kLat + 0.001, kLon);
  ASSERT_TRUE(common::spinUntil([&] { return !commands().empty(); }));
  // manager_ still owns the connection, so the go-to has to stop because the drone is no longer
  // active, not because the object is gone.
  holder_.set(nullptr);
  ASSERT_TRUE(common::spinUntil([&] {
    scheduler_.advance(50ms);
    return task.done();
  }));
  const auto error = task.takeResult();
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->format(), testing::HasSubstr("Drone connection closed during GoTo"));
  settle();
  EXPECT_EQ(requests(kBinaryDataId), 0U);
  EXPECT_TRUE(targetRows().empty());
}

TEST_F(GotoServiceTest, SwitchingDronesShowsTheirStoredTargets) {
  GotoTargetRecord stored;
  stored.node = link_.node();
  stored.latitude = 47.01;
  stored.longitude = 8.01;
  stored.altitude = 55;
  // The row must exist before activation, since the switch is what starts the load.
  ASSERT_EQ(testing_support::await(scheduler_, store_->upsert(stored)), nullptr);
  activate();
  ASSERT_TRUE(common::spinUntil([&] { return service_->targetHolder().value().has_value(); }));
  EXPECT_EQ(*service_->targetHolder().value(), stored);
  // There is no settling before the next check: the target has to clear within this call.
  holder_.set(nullptr);
  EXPECT_FALSE(service_->targetHolder().value().has_value());

  // A load overtaken by another switch is not published.
  holder_.set(manager_);
  // Nothing spins between the two switches, so the load begun by the first is overtaken; settling
  // then lets its late answer arrive.
  holder_.set(nullptr);
  settle();
  EXPECT_FALSE(service_->targetHolder().value().has_value());
}

}  // namespace
}  // namespace lumvane
