/*
 * Sends the active drone to a point and keeps the target it was given, in the store and in memory.
 * gotoPoint() checks the input, finds an altitude above the cached terrain, builds the mission and
 * then sets the mode, loads and starts, in that order; the target is stored once the start has
 * succeeded. A change of active drone runs synchronise(), which loads that drone's stored target
 * and listens to its status, and a status outside goto mode makes forget() drop the target.
 * targets_ holds records by node, while target_ holds the one for the active drone. Since work is
 * suspended at the awaits, the code checks afterwards that its drone or generation is still
 * current.
 */
#include "lumvane/goto_service/goto_service.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/logger/logger.h"
#include "contracts/src/mission_items.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/geo/geo.h"

namespace lumvane {
namespace {

constexpr std::int64_t kSpeed = 8333;
constexpr std::int64_t kNoYaw = 0x7FFF;
constexpr const char* kOutOfRange = "GoTo parameters out of range";
constexpr const char* kConnectionClosed = "Drone connection closed during GoTo";

bool fitsI32(double scaled) {
  return std::isfinite(scaled) &&
         scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 0.5 &&
         scaled < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 0.5;
}

// The open bounds match llround, which rounds halves away from zero: -0.4 becomes 0 and passes,
// while -0.5 would become -1 and is refused.
bool fitsU32(double scaled) {
  return std::isfinite(scaled) && scaled > -0.5 &&
         scaled < static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 0.5;
}

// Uses the same 1e7 scale as the mission items; a longitude of 180 becomes 1800000000, below the
// limit of 2147483647.
bool coordinatesFit(double latitude, double longitude) {
  return fitsI32(latitude * 1e7) && fitsI32(longitude * 1e7);
}

}  // namespace

GotoPath::GotoPath(double fromLatitude, double fromLongitude, double toLatitude, double toLongitude)
    : fromLatitude_(fromLatitude),
      fromLongitude_(fromLongitude),
      toLatitude_(toLatitude),
      toLongitude_(toLongitude) {
  // The coordinates must be finite, because the distance is cast to an integer; gotoPoint() checks
  // that first.
  const double d = distanceMeters(fromLatitude, fromLongitude, toLatitude, toLongitude);
  const auto n = static_cast<std::int64_t>(std::ceil(d / kSampleSpacing));
  // There is one sample more than there are steps: a path of 2.3 spacings has 3 steps and 4
  // samples. The minimum of 2 keeps the divisor in highestElevation() at 1 or more when both
  // points coincide.
  samples_ = std::max<std::int64_t>(n + 1, 2);
}

double GotoPath::distanceMeters(double fromLatitude, double fromLongitude, double toLatitude,
                                double toLongitude) {
  return geo::distanceMeters({fromLatitude, fromLongitude}, {toLatitude, toLongitude});
}

std::optional<double> GotoPath::highestElevation(const TerrainCacheService& terrain) const {
  // Starting from minus infinity lets ground below sea level count.
  double highest = -std::numeric_limits<double>::infinity();
  const auto last = static_cast<double>(samples_ - 1);
  for (std::int64_t i = 0; i < samples_; ++i) {
    // Runs from 0 to 1 with both ends included; 4 samples give 0, 1/3, 2/3 and 1.
    const double t = static_cast<double>(i) / last;
    const double latitude = fromLatitude_ + (toLatitude_ - fromLatitude_) * t;
    const double longitude = fromLongitude_ + (toLongitude_ - fromLongitude_) * t;
    const std::optional<double> elevation = terrain.getCachedElevation(latitude, longitude);
    // One missing sample voids the answer, since the highest point could lie in the gap.
    if (!elevation) {
      return std::nullopt;
    }
    highest = std::max(highest, *elevation);
  }
  return highest;
}

// FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. Empty input returns the
// starting value.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * 0x100000001B3ULL;
  }
  return hash;
}

common::Result<GotoMission> GotoService::buildMission(bool onGround, double altitude,
                                                      double droneLatitude, double droneLongitude,
                                                      double targetLatitude, double targetLongitude,
                                                      double waitSeconds) {
  // Checked before any llround, whose result is unspecified for a value that does not fit. The
  // wait is scaled by 1e6 into an unsigned 32-bit range, so about 4294.97 seconds is the most it
  // can be.
  if (!fitsI32(altitude * 1000) || !fitsU32(waitSeconds * 1e6) ||
      !coordinatesFit(droneLatitude, droneLongitude) ||
      !coordinatesFit(targetLatitude, targetLongitude)) {
    return common::InternalError::create(kOutOfRange);
  }
  std::vector<korvesta::MissionItem> items;
  // From the ground the mission first passes the drone's own position at the flight altitude and
  // then goes to the target; in the air the hover is the sole item.
  if (onGround) {
    korvesta::Pass pass;
    pass.lat = std::llround(droneLatitude * 1e7);
    pass.lon = std::llround(droneLongitude * 1e7);
    pass.alt = std::llround(altitude * 1000);
    pass.speed = kSpeed;
    pass.radius = 0;
    pass.yaw = kNoYaw;
    items.emplace_back(pass);
  }
  korvesta::Hover hover;
  hover.lat = std::llround(targetLatitude * 1e7);
  hover.lon = std::llround(targetLongitude * 1e7);
  hover.alt = std::llround(altitude * 1000);
  hover.speed = kSpeed;
  hover.radius = 0;
  hover.wait = std::llround(waitSeconds * 1e6);
  hover.isLanding = 0;
  hover.yaw = kNoYaw;
  items.emplace_back(hover);
  auto packed = korvesta::packMissionItems(items);
  if (!packed.ok()) {
    return packed.error();
  }
  GotoMission mission;
  mission.bytes = std::move(packed).value();
  // The hash covers the packed bytes, so it has to come after packing. The cast keeps all 64 bits,
  // and a hash with the top bit set becomes negative.
  mission.hash = std::bit_cast<std::int64_t>(fnv1a64(mission.bytes));
  return mission;
}

GotoService::GotoService(const TerrainCacheService& terrain, GotoTargetDbService& targetStore,
                         const DroneHolder& activeDrone, GotoConfig config)
    : terrain_(terrain),
      targetStore_(targetStore),
      activeDrone_(activeDrone),
      config_(std::move(config)) {
  activeDroneSub_ = activeDrone_.listen([this](const auto&) { synchronise(); });
  // Picks up a drone that is already active when the service is built.
  synchronise();
}

GotoService::~GotoService() { dispose(); }

// The destructor calls this too, so it may run twice and has to stay repeatable.
void GotoService::dispose() {
  statusSub_.cancel();
  activeDroneSub_.cancel();
  target_.dispose();
}

bool GotoService::isActive(common::NodeAddress node) const {
  const std::shared_ptr<DroneManager>& drone = activeDrone_.value();
  return drone && drone->nodeAddress() == node;
}

// Compares the manager object and not its address as isActive() does: a new manager for the same
// node passes isActive() but fails here, because the commands belong to the old connection.
std::shared_ptr<DroneManager> GotoService::stillActive(
    const std::weak_ptr<DroneManager>& drone) const {
  std::shared_ptr<DroneManager> locked = drone.lock();
  if (!locked || locked != activeDrone_.value()) {
    return nullptr;
  }
  return locked;
}

void GotoService::synchronise() {
  // Raised before anything else, also when no drone is left, so that a load still under way finds
  // itself outdated.
  ++generation_;
  statusSub_.cancel();
  const std::shared_ptr<DroneManager>& drone = activeDrone_.value();
  if (!drone) {
    target_.set(std::nullopt);
    return;
  }
  // Copied, so the status handler needs no pointer to the drone.
  const common::NodeAddress node = drone->nodeAddress();
  if (auto statuses = drone->controller().getTelemetryStream<korvesta::VehicleStatus>()) {
    statusSub_ = statuses->listen(common::StreamHandlers<korvesta::VehicleStatus>{
        [this, node](const korvesta::VehicleStatus& status) {
          // Runs for each such status message; forget() returns at once when there is nothing to
          // drop.
          if (status.currentMode != static_cast<std::int64_t>(korvesta::ControlMode::kModeGoto)) {
            scope_.spawn(forget(node));
          }
        },
        {},
        {}});
  }
  scope_.spawn(loadStoredTarget(node, generation_));
}

common::Task<void> GotoService::loadStoredTarget(common::NodeAddress node,
                                                 std::uint64_t generation) {
  auto [stored, error] = co_await targetStore_.loadByNode(node);
  // A failed load or one for an earlier generation changes nothing, so a slow answer cannot
  // overwrite the target of the drone selected since.
  if (error || generation != generation_) {
    co_return;
  }
  if (stored) {
    targets_.insert_or_assign(node, *stored);
    target_.set(stored);
  } else {
    targets_.erase(node);
    target_.set(std::nullopt);
  }
}

common::Task<void> GotoService::forget(common::NodeAddress node) {
  // Status messages keep arriving while the removal is awaited; forgetting_ lets one removal per
  // node run at a time.
  if (!targets_.contains(node) || forgetting_.contains(node)) {
    co_return;
  }
  forgetting_.insert(node);
  auto error = co_await targetStore_.remove(node);
  // Cleared before the error check. After a failure the record is still in targets_, so the next
  // status outside goto mode tries again.
  forgetting_.erase(node);
  if (error) {
    co_return;
  }
  targets_.erase(node);
  // The active drone may have changed during the await, and its target must not be wiped.
  if (isActive(node)) {
    target_.set(std::nullopt);
  }
}

common::Task<common::QxErrorPtr> GotoService::gotoPoint(bool onGround, double currentAltitude,
                                                        double droneLatitude, double droneLongitude,
                                                        double targetLatitude,
                                                        double targetLongitude) {
  std::shared_ptr<DroneManager> drone = activeDrone_.value();
  if (!drone) {
    co_return common::InternalError::create("No active drone controller");
  }
  const GotoConfig rules = config_;
  const common::NodeAddress node = drone->nodeAddress();
  const std::weak_ptr<DroneManager> connection = drone;

  // Comes before the path is built, as GotoPath needs finite coordinates.
  if (!std::isfinite(currentAltitude) || !std::isfinite(rules.safetyGapMeters) ||
      !coordinatesFit(droneLatitude, droneLongitude) ||
      !coordinatesFit(targetLatitude, targetLongitude)) {
    co_return common::InternalError::create(kOutOfRange);
  }
  const GotoPath path(droneLatitude, droneLongitude, targetLatitude, targetLongitude);
  const std::optional<double> highest = path.highestElevation(terrain_);
  if (!highest) {
    co_return common::UserError::create("Terrain samples are missing for requested GoTo path",
                                        common::InternalError::create(""));
  }
  // The drone does not descend for this: with ground at 120 and a gap of 30 it flies at 150 from
  // 100, but stays at 200 from 200.
  const double altitude = std::max(currentAltitude, *highest + rules.safetyGapMeters);
  auto mission = buildMission(onGround, altitude, droneLatitude, droneLongitude, targetLatitude,
                              targetLongitude, rules.defaultWaitSec);
  if (!mission.ok()) {
    co_return mission.error();
  }
  GotoMission built = std::move(mission).value();

  auto modeError = co_await drone->controller().setMode(korvesta::ControlMode::kModeGoto);
  // After each of the three commands the connection is checked before the command's own error, so
  // a lost drone is reported as a closed connection.
  drone = stillActive(connection);
  if (!drone) {
    co_return common::InternalError::create(kConnectionClosed);
  }
  if (modeError) {
    co_return modeError;
  }
  // Moves the bytes alone; built.hash is needed again to start the mission.
  auto loadError = co_await drone->controller().loadMission(std::move(built.bytes), built.hash);
  drone = stillActive(connection);
  if (!drone) {
    co_return common::InternalError::create(kConnectionClosed);
  }
  if (loadError) {
    co_return loadError;
  }
  auto startError = co_await drone->controller().startMission(built.hash);
  drone = stillActive(connection);
  if (!drone) {
    co_return common::InternalError::create(kConnectionClosed);
  }
  if (startError) {
    co_return startError;
  }
  // Lets go of the manager, so the store's write does not keep it alive.
  drone.reset();

  GotoTargetRecord record;
  record.node = node;
  record.latitude = targetLatitude;
  record.longitude = targetLongitude;
  record.altitude = altitude;
  // Reached once the mission has started, so a refused command leaves the earlier target in place.
  auto storeError = co_await targetStore_.upsert(record);
  if (storeError) {
    co_return storeError;
  }
  targets_.insert_or_assign(node, record);
  // The record is kept for its node even if another drone is active by now; just the shown target
  // depends on that.
  if (isActive(node)) {
    target_.set(record);
  }
  // The target is already stored here, so a connection lost now returns an error but keeps the
  // record.
  drone = stillActive(connection);
  if (!drone) {
    co_return common::InternalError::create(kConnectionClosed);
  }
  auto cameraError = co_await drone->controller().setCameraMode(korvesta::CameraMode::kModeAuto);
  // The mission is already running, so a camera failure is logged and the call still succeeds.
  if (cameraError) {
    common::logError(common::lcControl(), "Can't switch camera to auto mode", cameraError);
  }
  co_return nullptr;
}

}  // namespace lumvane
