#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/async/observable.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/node/node_address.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/storage/entities/goto_config.h"
#include "lumvane/storage/entities/goto_target_record.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/terrain/terrain_cache_service.h"

namespace lumvane {

// The terrain along a straight go-to path, sampled every 30 m or less from the drone to the
// target (both ends included) in the tiles in memory.
class GotoPath {
 public:
  static constexpr double kSampleSpacing = 30.0;

  GotoPath(double fromLatitude, double fromLongitude, double toLatitude, double toLongitude);

  // Great-circle distance by the haversine formula, rounded to whole metres.
  [[nodiscard]] static double distanceMeters(double fromLatitude, double fromLongitude,
                                             double toLatitude, double toLongitude);
  [[nodiscard]] std::int64_t sampleCount() const noexcept { return samples_; }
  // Nothing when any sample point has no elevation in memory.
  [[nodiscard]] std::optional<double> highestElevation(const TerrainCacheService& terrain) const;

 private:
  double fromLatitude_;
  double fromLongitude_;
  double toLatitude_;
  double toLongitude_;
  std::int64_t samples_;
};

// The bytes of a go-to mission and their FNV-1a 64 hash, held as the same bits in a signed word.
struct GotoMission {
  std::vector<std::uint8_t> bytes;
  std::int64_t hash = 0;
};

[[nodiscard]] std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) noexcept;

// Sends the active drone to a map point at a height that clears the sampled terrain, and keeps
// each drone's go-to target until that drone reports another flight mode. Loop thread only.
class GotoService {
 public:
  using DroneHolder = common::Observable<std::shared_ptr<DroneManager>>;
  using TargetHolder = common::Observable<std::optional<GotoTargetRecord>>;

  // The terrain, the store and the holder outlive the service.
  GotoService(const TerrainCacheService& terrain, GotoTargetDbService& targetStore,
              const DroneHolder& activeDrone, GotoConfig config);
  GotoService(const GotoService&) = delete;
  GotoService& operator=(const GotoService&) = delete;
  ~GotoService();

  // Coordinates in degrees, the altitude in metres as the position reports it.
  common::Task<common::QxErrorPtr> gotoPoint(bool onGround, double currentAltitude,
                                             double droneLatitude, double droneLongitude,
                                             double targetLatitude, double targetLongitude);

  // The mission of one go-to; an InternalError when a value does not fit its field.
  [[nodiscard]] static common::Result<GotoMission> buildMission(
      bool onGround, double altitude, double droneLatitude, double droneLongitude,
      double targetLatitude, double targetLongitude, double waitSeconds);

  [[nodiscard]] const TargetHolder& targetHolder() const noexcept { return target_; }
  [[nodiscard]] const GotoConfig& config() const noexcept { return config_; }
  void setConfig(GotoConfig config) { config_ = std::move(config); }

  void dispose();

 private:
  void synchronise();
  common::Task<void> loadStoredTarget(common::NodeAddress node, std::uint64_t generation);
  common::Task<void> forget(common::NodeAddress node);
  [[nodiscard]] bool isActive(common::NodeAddress node) const;
  // The drone connection, when it is still the active one.
  [[nodiscard]] std::shared_ptr<DroneManager> stillActive(
      const std::weak_ptr<DroneManager>& drone) const;

  const TerrainCacheService& terrain_;
  GotoTargetDbService& targetStore_;
  const DroneHolder& activeDrone_;
  TargetHolder target_{std::nullopt};
  std::unordered_map<common::NodeAddress, GotoTargetRecord> targets_;
  common::Subscription statusSub_;
  GotoConfig config_;
  common::Subscription activeDroneSub_;
  // Bumped by every synchronisation, so that a load it overtook is dropped.
  std::uint64_t generation_ = 0;
  std::unordered_set<common::NodeAddress> forgetting_;
  common::TaskScope scope_;  // last: the loads and deletes use the members above
};

}  // namespace lumvane
