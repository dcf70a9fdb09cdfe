#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/completer.h"
#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/logger/rate_limiter.h"
#include "common/node/node_address.h"
#include "common/time/iso_time.h"
#include "korvesta/types/manet/registration.h"
#include "lumvane/registrator/registrator_config.h"
#include "lumvane/storage/entities/registered_drone.h"
#include "pylox_transport/src/entities.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

// Where the registration offers go.
struct OfferTarget {
  std::string address;
  std::uint16_t port = 0;

  // The drones listen for offers on the local network's broadcast address.
  [[nodiscard]] static OfferTarget broadcast() { return {"255.255.255.255", 8000}; }
};

struct RegistratorOptions {
  // Tests point the offers at a loopback socket of their own; the station keeps the default.
  OfferTarget offerTarget = OfferTarget::broadcast();
  pylox::UDPRouter::SocketFactory socketFactory = pylox::bindUdpSocket;
};

// A decoded registration request and the node that sent it.
struct RegistrationWithConnectionInfo {
  korvesta::RegistrationRequest request;
  common::NodeAddress node;
};

// Registers new drones. While a window is open it broadcasts an offer every second, carrying the
// station's address, a fresh registration key and its registration endpoint; a drone that heard
// it sends its serial number sealed with that key, gets its own link key, is handed to the
// station and is answered with its node configuration. Loop thread only.
class Registrator {
 public:
  // Completes with whether the drone was stored; a drone that was not gets no answer.
  using OnDroneRegistered = std::function<common::Task<bool>(RegisteredDrone)>;

  static constexpr std::chrono::seconds kOfferInterval{1};
  // Nodes served in one window; later ones are ignored.
  static constexpr std::size_t kMaxNodesPerWindow = 64;
  // Serial numbers are logged at most this long.
  static constexpr std::size_t kMaxLoggedSerial = 128;

  explicit Registrator(OnDroneRegistered onDroneRegistered, RegistratorOptions options = {});
  Registrator(const Registrator&) = delete;
  Registrator& operator=(const Registrator&) = delete;
  ~Registrator();

  // Opens a window; ignored while one is opening or open. Failures are logged, not returned.
  common::Task<void> start();
  // Ends the window. A node being registered or answered keeps its link until its stored answer
  // expires, so the answer still leaves and a repeated request gets it again.
  common::Task<void> stop();
  // Ends the window, then takes the configuration.
  common::Task<void> applyConfig(RegistratorConfig config);
  // Ends the window and every registration link; the router is stopped, not disposed.
  common::Task<void> dispose();

  [[nodiscard]] const common::Observable<bool>& registrationActive() const noexcept {
    return registrationActive_;
  }
  [[nodiscard]] const RegistratorConfig& config() const noexcept { return config_; }
  // The registration socket's port while it is bound, else 0.
  [[nodiscard]] std::uint16_t localPort() const { return router_.localPort(); }
  // Registration links alive now: the open window's, or answered ones still waiting for repeats.
  [[nodiscard]] std::size_t nodeLinkCount() const noexcept { return nodes_.size(); }
  [[nodiscard]] bool hasNodeLink(common::NodeAddress node) const { return nodes_.contains(node); }

 private:
  enum class Stage { open, registering, answered, failed };

  // One registering node's link under the window's key.
  struct NodeLink {
    // Tells this link from a later one of the same node.
    std::uint64_t id = 0;
    std::unique_ptr<pylox::Transport> transport;
    common::Subscription requests;
    bool busy = false;
    Stage stage = Stage::open;
    std::optional<common::WallTime> requestArrivedAt;
  };

  // Passes the hand-off on however the turn ends.
  class HandOffTurn {
   public:
    explicit HandOffTurn(Registrator& owner) : owner_(owner) {}
    HandOffTurn(const HandOffTurn&) = delete;
    HandOffTurn& operator=(const HandOffTurn&) = delete;
    ~HandOffTurn() { owner_.passHandOff(); }

   private:
    Registrator& owner_;
  };

  void startBroadcast();
  void stopBroadcast();
  [[nodiscard]] common::QxErrorPtr broadcast();
  void onPacket(const pylox::QXPacketWithEndpoint& item);
  void onRequest(common::NodeAddress node, const pylox::IncomingRequest& request);
  common::Task<void> serve(common::NodeAddress node, std::uint64_t linkId,
                           pylox::IncomingRequest request, korvesta::RegistrationRequest decoded);
  common::Task<common::Result<korvesta::NodeConfig>> registerNode(
      RegistrationWithConnectionInfo info);
  [[nodiscard]] NodeLink* findLink(common::NodeAddress node, std::uint64_t linkId);
  // Disposes the links that no repeated request needs any more; stops the router when none is
  // left.
  void releaseLinks(bool keepAnswered);
  void disposeLink(NodeLink& link);
  // Lets the next waiting drone be handed to the station.
  void passHandOff();

  pylox::UDPRouter router_;
  common::Observable<bool> registrationActive_{false};
  std::unordered_map<common::NodeAddress, std::unique_ptr<NodeLink>> nodes_;
  OnDroneRegistered onDroneRegistered_;
  RegistratorConfig config_ = RegistratorConfig::builtIn();
  OfferTarget offerTarget_;
  common::Subscription subscription_;
  common::Timer offerTimer_;
  common::Timer stopTimer_;
  common::Timer lingerTimer_;
  std::int64_t offerSequence_ = 0;
  std::string registrationKey_;
  std::shared_ptr<const pylox::QXPacketEncryptor> encryptor_;
  // The offer's frame, the same for the whole window.
  std::vector<std::uint8_t> offerFrame_;
  // Counts starts and stops, so work that waited learns that its window is over.
  std::uint64_t window_ = 0;
  std::uint64_t lastLinkId_ = 0;
  bool starting_ = false;
  // Drones are handed to the station one at a time, in the order their requests came.
  bool handingOff_ = false;
  std::deque<common::Completer<void>> handOffQueue_;
  common::RateLimiter refusedPacketLines_;
  common::RateLimiter ignoredNodeLines_;
  // Last: cancels the registrations before the members they use go.
  common::TaskScope scope_;
};

}  // namespace lumvane
