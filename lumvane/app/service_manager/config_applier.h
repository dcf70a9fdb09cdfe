#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/lifetime/owner_token.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/station_services.h"

namespace lumvane {

// Brings each saved configuration to the running services: the application's (the registrator,
// the drone link's socket, the video gate), the flight rules and the controls mapping. One
// application configuration is applied at a time; the newest one published meanwhile follows.
// Watches the network too: the drone link's socket stops while the configured interface address
// is gone and restarts once it is back. Loop thread only.
class ConfigApplier {
 public:
  // Awaited by every apply before it restarts the sockets.
  using Hold = std::function<common::Task<void>()>;

  // The services outlive the applier; `hold` may be empty.
  ConfigApplier(StationServices& services, Hold hold);
  ConfigApplier(const ConfigApplier&) = delete;
  ConfigApplier& operator=(const ConfigApplier&) = delete;
  ~ConfigApplier();

  // Runs the services with `next`; fails only when an apply is under way already. What did not
  // start is published.
  common::Task<common::QxErrorPtr> apply(AppConfig next);
  // From now on applies every configuration that `container` publishes, and follows the
  // container's network interfaces.
  void watch(common::ProviderContainer& container);
  void stopWatching() { subscriptions_.clear(); }

 private:
  // Takes `next` into force and restarts the sockets with it; gives what did not start. The
  // caller holds the applying flag.
  common::Task<std::vector<common::QxErrorPtr>> startServices(AppConfig next);
  static void reportStartFailures(const std::vector<common::QxErrorPtr>& failures);
  common::Task<common::QxErrorPtr> restartUdpRouter();
  common::Task<void> applyPublished(AppConfig next);
  void onGotoConfigChanged(const GotoConfig& next);
  void onControlsMappingChanged(const ControlsMapping& previous, const ControlsMapping& next);
  void onNetworkInterfacesChanged(const common::AsyncValue<std::vector<std::string>>& value);
  void onNetworkAddressesChanged(const std::vector<std::string>& addresses);
  common::Task<void> restartAfterNetworkReturned();

  StationServices& services_;
  Hold hold_;
  std::vector<common::Subscription> subscriptions_;
  bool isApplyingConfig_ = false;
  std::optional<bool> isNetworkAvailable_;
  bool isRestartingUdpRouter_ = false;
  // The newest configuration published while an apply ran; applied once it ends.
  std::optional<AppConfig> pendingConfig_;
  common::OwnerToken owner_;
  common::TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace lumvane
