#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/state/provider_container.h"
#include "korvesta/types/manet/devices.h"
#include "korvesta/types/manet/network.h"
#include "korvesta/types/manet/telemetry.h"
#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/providers/telemetry_quality.h"
#include "lumvane/app/providers/vehicle_state_providers.h"

namespace lumvane::telemetry::testing_support {

// A stream a test pushes into. The latest value reaches a provider built later too, on a later
// turn, as a drone's messages come.
template <typename T>
class Feed {
 public:
  void add(T value) {
    latest_ = value;
    if (emitter_) {
      emitter_->add(std::move(value));
    }
  }
  void fail(const std::string& text) {
    if (emitter_) {
      emitter_->addError(common::InternalError::create(text));
    }
  }
  const common::StreamProvider<T> provider{
      [this](common::Ref& /*ref*/, common::StreamEmitter<T> emitter) {
        emitter_ = emitter;
        if (latest_) {
          common::Scheduler::current().post([emitter, value = *latest_] { emitter.add(value); });
        }
      }};

 private:
  std::optional<T> latest_;
  std::optional<common::StreamEmitter<T>> emitter_;
};

// An interface that exists, with its addresses' bytes and its radio block.
inline korvesta::NetworkInterface networkInterface(
    korvesta::NetworkInterfaceType type, bool linked,
    std::vector<std::vector<std::uint8_t>> addresses = {},
    std::vector<std::uint8_t> specificData = {}) {
  korvesta::NetworkInterface made;
  made.interfaceType = type;
  made.exists = 1;
  made.link = linked ? 1 : 0;
  for (auto& bytes : addresses) {
    korvesta::NetworkInterfaceIp address;
    address.addr = std::move(bytes);
    made.addresses.push_back(std::move(address));
  }
  made.specificData = std::move(specificData);
  return made;
}

// Link quality set directly, never computed from counters.
class FixedQualityNotifier : public TelemetryQualityNotifier {
 public:
  TelemetryQualityStats build() override { return {}; }
};

// The panel's inputs as a test or a screenshot state sets them: a connected drone's messages,
// its devices description, the link figures and the video gate's streams. Outlives the
// container it is installed in.
struct TelemetryFeeds {
  Feed<korvesta::VehicleStatus> status;
  Feed<korvesta::VehicleDevicesStatus> devicesStatus;
  Feed<korvesta::NetworkStatus> network;
  Feed<pylox::UdpTrafficStats> traffic;
  Feed<std::vector<video_gate::VideoStreamStats>> videoGate;
  Feed<pylox::PeerStats> peers;
  common::Observable<DevicesDescriptionValue> description{DevicesDescriptionValue::loading()};

  void install(common::ProviderContainer& container) {
    container.overrideWith(vehicleStatusProvider, status.provider);
    container.overrideWith(vehicleDevicesStatusProvider, devicesStatus.provider);
    container.overrideWith(networkStatusProvider, network.provider);
    container.overrideWith(udpTrafficStatsProvider, traffic.provider);
    container.overrideWith(videoGateStatsProvider, videoGate.provider);
    container.overrideWith(peerStatsProvider, peers.provider);
    container.overrideWith(vehicleDevicesDescriptionProvider, descriptionProvider_);
    container.overrideWith(telemetryQualityProvider, qualityProvider_);
  }

 private:
  const common::Provider<DevicesDescriptionValue> descriptionProvider_{
      [this](common::Ref& ref) { return ref.watch(description); }};
  const common::NotifierProvider<TelemetryQualityNotifier> qualityProvider_{
      [] { return std::make_unique<FixedQualityNotifier>(); }};
};

}  // namespace lumvane::telemetry::testing_support
