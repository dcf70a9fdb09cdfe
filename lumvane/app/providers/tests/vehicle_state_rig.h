#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/subscription.h"
#include "common/node/node_address.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/station_services_provider.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/storage/app_database.h"
#include "lumvane/storage/stores/flight_db_service.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "tools/simdrone/messages.h"

namespace lumvane::testing_support {

// One drone connection without sockets: the station's DroneController over a Transport whose
// router writes to a fake socket, and the drone's own Guarantor whose data units are handed to
// that Transport as if they had arrived.
class FakeDroneLink {
 public:
  FakeDroneLink(common::FakeScheduler& scheduler, common::NodeAddress node,
                FlightDbService& flights);
  ~FakeDroneLink();
  FakeDroneLink(const FakeDroneLink&) = delete;
  FakeDroneLink& operator=(const FakeDroneLink&) = delete;

  [[nodiscard]] const std::shared_ptr<DroneManager>& manager() const noexcept { return manager_; }

  // Delivers one message to the station and runs the posted work it causes.
  void send(const simdrone::Layout& layout, const simdrone::Record& record);

 private:
  common::FakeScheduler& scheduler_;
  pylox::UDPRouter router_;
  pylox::Guarantor drone_;
  std::vector<common::SharedBytes> units_;
  common::Subscription unitSubscription_;
  std::shared_ptr<DroneManager> manager_;
};

// A position message: every field available, level attitude.
[[nodiscard]] simdrone::Record positionRecord();
// A status message: disarmed, on the ground, nothing to warn about.
[[nodiscard]] simdrone::Record statusRecord(bool armed = false, std::int64_t flightId = 0);

// Virtual time, a migrated database in a temporary folder, hand-filled station services and a
// state container given them.
class VehicleStateTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new connection becomes the active one.
  FakeDroneLink& connect(std::uint32_t node);
  void disconnect();

  // Every later state of `provider`, in order.
  template <typename P>
  std::shared_ptr<std::vector<typename P::State>> record(const P& provider) {
    auto states = std::make_shared<std::vector<typename P::State>>();
    subscriptions_.push_back(container_.listen(
        provider, [states](const auto&, const auto& next) { states->push_back(next); }));
    return states;
  }

  common::FakeScheduler scheduler_;
  QTemporaryDir folder_;
  AppDatabase database_{
      [this]() -> common::Result<std::string> { return folder_.path().toStdString(); },
      readBundledAsset};
  std::unique_ptr<FlightDbService> flights_;
  StationServices services_;
  std::vector<std::unique_ptr<FakeDroneLink>> links_;
  common::ProviderContainer container_;
  std::vector<common::Subscription> subscriptions_;
};

}  // namespace lumvane::testing_support
