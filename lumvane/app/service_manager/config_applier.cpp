/*
 * Puts a new configuration into force by storing it in the shared services, passing it to the
 * registrator, and then restarting the UDP router and the video gate in turn. Published
 * configurations arrive through subscriptions and run as tasks in the scope; one that arrives
 * during an apply goes into a single waiting slot. Start failures are collected and published as
 * user errors. A second path follows the polled addresses: losing the configured one stops the
 * router, and its return restarts it. Two flags, held by guards across suspensions, keep applies
 * and router restarts from overlapping themselves.
 */
#include "lumvane/app/service_manager/config_applier.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/lifetime/scope_exit.h"
#include "common/logger/logger.h"
#include "lumvane/goto_service/goto_service.h"
#include "lumvane/manual_controls/gamepad_control_service.h"
#include "lumvane/manual_controls/keyboard_control_service.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/registrator/registrator.h"
#include "lumvane/registrator/registrator_config.h"
#include "lumvane/storage/stores/app_config_notifier.h"
#include "lumvane/storage/stores/controls_mapping_notifier.h"
#include "lumvane/storage/stores/goto_config_notifier.h"
#include "lumvane/video_gate/video_gate_config.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

namespace {

// Raises `flag` while the returned guard lives; the guard lowers it unless the flag's owner (whom
// `alive` watches) is gone by then.
auto raisedWhileAlive(bool& flag, common::OwnerToken::Watch alive) {
  flag = true;
  return common::ScopeExit([&flag, alive] {
    // The coroutine that holds the guard can outlive the applier, and `flag` is a member of the
    // applier, so an unchecked write could touch freed memory.
    if (alive.alive()) {
      flag = false;
    }
  });
}

}  // namespace

ConfigApplier::ConfigApplier(StationServices& services, Hold hold)
    : services_(services), hold_(std::move(hold)) {}

ConfigApplier::~ConfigApplier() = default;

// Unlike `applyPublished`, this refuses a call that meets a running apply and does not queue it.
// Null means the apply ran to its end, even if the router or the gate did not start.
common::Task<common::QxErrorPtr> ConfigApplier::apply(AppConfig next) {
  if (isApplyingConfig_) {
    co_return common::InternalError::create("Config is already being applied");
  }
  const auto applying = raisedWhileAlive(isApplyingConfig_, owner_.watch());
  const std::vector<common::QxErrorPtr> failures = co_await startServices(std::move(next));
  reportStartFailures(failures);
  co_return nullptr;
}

// Each socket is tried even when the one before it failed, so a router that cannot start does not
// keep the video gate down. The result holds at most two errors, the router's first.
common::Task<std::vector<common::QxErrorPtr>> ConfigApplier::startServices(AppConfig next) {
  common::setLoggerLevel(next.debugLogsEnabled ? common::LogLevel::fine : common::LogLevel::info);
  common::logInfo(common::lcUi(), "Applying new config to running services...");
  AppConfig& config = services_.config;
  // Stored before anything restarts, because `restartUdpRouter` reads host and port from the
  // shared config and takes no argument.
  config = std::move(next);
  // Spawned, not awaited: the sockets do not wait for the registrator, and its outcome is not
  // among the failures returned.
  scope_.spawn(services_.registrator->applyConfig(RegistratorConfig::from(config)));
  // The old value concerned the previous address. Once emptied, the next poll counts as a first
  // sighting, so an interface that is present does not cause a second restart.
  isNetworkAvailable_.reset();
  if (hold_) {
    co_await hold_();
  }

  std::vector<common::QxErrorPtr> failures;
  auto routerError = co_await restartUdpRouter();
  if (routerError) {
    failures.push_back(std::move(routerError));
  }
  services_.videoGateService->stop();
  auto gateError =
      co_await services_.videoGateService->start(video_gate::VideoGateConfig::from(config));
  if (gateError) {
    failures.push_back(std::move(gateError));
  }
  common::logInfo(common::lcUi(),
                  "VideoGate started on port " + std::to_string(config.videoGatePort));
  common::logInfo(common::lcUi(), "All services started with new config.");
  co_return failures;
}

void ConfigApplier::reportStartFailures(const std::vector<common::QxErrorPtr>& failures) {
  for (const common::QxErrorPtr& failure : failures) {
    reportUserError("Failed to initialize", failure);
  }
}

// Also runs outside an apply, when the network returns, hence a flag of its own: a call made while
// another awaits `start` gets an error and leaves the socket alone.
common::Task<common::QxErrorPtr> ConfigApplier::restartUdpRouter() {
  if (isRestartingUdpRouter_) {
    co_return common::InternalError::create("UDP service is already restarting");
  }
  const auto restarting = raisedWhileAlive(isRestartingUdpRouter_, owner_.watch());
  services_.udpRouter->stop();
  pylox::UDPConfig udpConfig;
  udpConfig.host = services_.config.networkInterfaceIp;
  udpConfig.port = static_cast<int>(services_.config.telemetryListenPort);
  auto error = co_await services_.udpRouter->start(udpConfig);
  if (error) {
    co_return error;
  }
  common::logInfo(common::lcUi(), "UDP service restarted on " + udpConfig.host + ":" +
                                      std::to_string(udpConfig.port));
  co_return nullptr;
}

// The listeners capture `this` and stay until `stopWatching` drops them; applies they have already
// spawned go on in the scope.
void ConfigApplier::watch(common::ProviderContainer& container) {
  subscriptions_.push_back(container.listen(
      appConfigNotifierProvider, [this](const AppConfig& /*previous*/, const AppConfig& next) {
        scope_.spawn(applyPublished(next));
      }));
  subscriptions_.push_back(container.listen(
      gotoConfigNotifierProvider, [this](const GotoConfig& /*previous*/, const GotoConfig& next) {
        onGotoConfigChanged(next);
      }));
  subscriptions_.push_back(
      container.listen(controlsMappingNotifierProvider,
                       [this](const ControlsMapping& previous, const ControlsMapping& next) {
                         onControlsMappingChanged(previous, next);
                       }));
  subscriptions_.push_back(
      container.listen(networkInterfacesProvider,
                       [this](const common::AsyncValue<std::vector<std::string>>& /*previous*/,
                              const common::AsyncValue<std::vector<std::string>>& next) {
                         onNetworkInterfacesChanged(next);
                       }));
}

common::Task<void> ConfigApplier::applyPublished(AppConfig next) {
  if (isApplyingConfig_) {
    // Stored and shown already: the apply under way takes the newest one up when it ends.
    pendingConfig_ = std::move(next);
    co_return;
  }
  const auto applying = raisedWhileAlive(isApplyingConfig_, owner_.watch());
  std::vector<common::QxErrorPtr> failures = co_await startServices(std::move(next));
  // If B and C are published while A is being applied, C overwrites B in the slot, so the loop
  // runs C next and B is never applied.
  while (pendingConfig_) {
    AppConfig newest = std::move(*pendingConfig_);
    // Emptied before the await: a moved-from optional still counts as filled, and emptying it
    // afterwards would drop a configuration published during this start.
    pendingConfig_.reset();
    failures = co_await startServices(std::move(newest));
  }
  // Only the configuration in force tells what did not start: one it replaced failed nothing
  // that still runs.
  reportStartFailures(failures);
}

void ConfigApplier::onGotoConfigChanged(const GotoConfig& next) {
  services_.gotoConfig = next;
  services_.gotoService->setConfig(next);
  common::logInfo(common::lcUi(), "Flight rules updated.");
}

void ConfigApplier::onControlsMappingChanged(const ControlsMapping& previous,
                                             const ControlsMapping& next) {
  if (next == previous) {
    return;
  }
  services_.keyboardControlService->updateMapping(next);
  services_.gamepadControlService->setMapping(next);
  common::logInfo(common::lcUi(), "Controls mapping updated.");
}

void ConfigApplier::onNetworkInterfacesChanged(
    const common::AsyncValue<std::vector<std::string>>& value) {
  if (value.isLoading()) {
    return;
  }
  // A failed poll says nothing about the interface, so the last known availability stays as it is.
  if (const auto& error = value.error()) {
    common::logDebug(common::lcUi(), "Failed to refresh network interfaces", error);
    return;
  }
  if (auto addresses = value.dataOnly()) {
    onNetworkAddressesChanged(*addresses);
  }
}

void ConfigApplier::onNetworkAddressesChanged(const std::vector<std::string>& addresses) {
  // An apply restarts the router itself; acting on a poll now would stop or restart the socket in
  // the middle of that.
  if (isApplyingConfig_) {
    return;
  }
  const std::string& address = services_.config.networkInterfaceIp;
  if (address.empty() || address == "0.0.0.0") {
    isNetworkAvailable_ = true;
    return;
  }
  const bool available = std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  const std::optional<bool> previous = std::exchange(isNetworkAvailable_, available);
  // An empty `previous` equals neither value, so a first sighting passes this check. Empty to
  // false stops the router, empty to true only records the state, true to false stops it, and
  // false to true restarts it.
  if (previous == available) {
    return;
  }
  if (!available) {
    reportUserError("Network is down",
                    std::make_shared<const common::InternalError>(
                        "Network interface " + address + " disappeared; stopping UDP service."));
    services_.udpRouter->stop();
    return;
  }
  if (previous.has_value()) {
    reportUserStr("Network is up: " + address);
    scope_.spawn(restartAfterNetworkReturned());
  }
}

common::Task<void> ConfigApplier::restartAfterNetworkReturned() {
  auto error = co_await restartUdpRouter();
  if (error) {
    common::logError(common::lcUi(), "Failed to restart UDP service", error);
  }
}

}  // namespace lumvane
