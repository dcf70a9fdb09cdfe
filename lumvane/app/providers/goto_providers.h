#pragma once

#include <optional>

#include "common/async/task.h"
#include "common/state/provider_container.h"
#include "lumvane/app/providers/switch_notifier.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/storage/entities/goto_target_record.h"

namespace lumvane {

// The process's go-to service; it never changes.
extern const common::Provider<GotoService*> gotoServiceProvider;
// The current go-to target, again on every change the service makes to it.
extern const common::Provider<std::optional<GotoTargetRecord>> gotoTargetProvider;

// The go-to mode switch, and the one go-to request under way. The request belongs to this
// notifier, which lives as long as its container, and not to the page that asked for it: closing
// the page cannot stop a mission upload half-way.
class GotoModeNotifier : public SwitchNotifier {
 public:
  // Also starts following whether the drone is online, which a request needs from before it.
  bool build() override;

  [[nodiscard]] bool requestRunning() const noexcept { return requestRunning_; }
  // Flies the drone from its position to `target`; switches the mode off when that worked and
  // reports the failure otherwise. Finishes with the request.
  common::Task<void> request(GotoService& service, bool onGround, double altitude, double latitude,
                             double longitude, LatLng target);

 private:
  common::Task<void> fly(GotoService* service, bool onGround, double altitude, double latitude,
                         double longitude, LatLng target);

  bool requestRunning_ = false;
  common::TaskScope scope_;  // last: the request sets the members above
};

extern const common::NotifierProvider<GotoModeNotifier> gotoModeActiveProvider;

// Sends the drone to `target` when it is connected, online, and reports a fresh position with an
// altitude, and no other go-to request is running; otherwise publishes why not and sends nothing.
// Reads the providers at the moment of the call. Finishes when the request has; dropping the
// task leaves the request running.
common::Task<void> executeGoto(common::ProviderContainer& container, LatLng target);

}  // namespace lumvane
