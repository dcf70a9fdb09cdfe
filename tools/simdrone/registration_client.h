#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/errors/error_types.h"
#include "tools/simdrone/registration_messages.h"
#include "tools/simdrone/sim_drone.h"
#include "tools/simdrone/sim_socket.h"

namespace simdrone {

// How the registration request leaves.
enum class RequestSealing { registrationKey, unencrypted, wrongKey };

struct RegistrationClientConfig {
  // The first drone's address; a second drone takes the next one.
  std::uint32_t node = 0;
  std::string serial = "SIM0001.HW-SIM.1";
  std::string host = "127.0.0.1";
  // Where the offers are heard; 0 lets the system choose.
  std::uint16_t offerPort = 0;
  // False: only record the offers.
  bool answerOffers = true;
  RequestSealing sealing = RequestSealing::registrationKey;
  // Drones that register on the same offer.
  int drones = 1;
  // False: the request is sent once and never repeated.
  bool repeat = true;
  common::Duration repeatInterval = std::chrono::milliseconds(500);
  // What reaches the drones while they register: a lost answer, for one.
  FaultPlan inboundFaults;
};

struct DatagramTotals {
  std::int64_t sent = 0;
  std::int64_t received = 0;
};

// One offer as heard.
struct HeardOffer {
  // The packet's addresses, plainness and unit sequencing, as they came.
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  bool encrypted = false;
  std::uint32_t seq = 0;
  UnitClass unitClass = UnitClass::data;
  OfferMessage offer;
  common::Duration heardAt{};
};

// One drone's registration.
struct Registration {
  std::uint32_t node = 0;
  std::optional<common::Duration> firstRequestAt;
  // When each copy of the request left.
  std::vector<common::Duration> requestCopiesAt;
  std::optional<common::Duration> answeredAt;
  // The node configuration's JSON text as received.
  std::optional<std::string> json;
  // Whether its keys came in the order the drones read them.
  bool keyOrderOk = false;
  // The drone's link under its new key towards the station, once configured.
  std::unique_ptr<SimDrone> linked;
};

// A drone that is not registered yet: listens for the station's offers and registers on the
// first one heard, with a request sealed under the offer's key that it repeats until answered;
// then runs its link under the key the node configuration gives.
class RegistrationClient {
 public:
  // The configuration's keys in the order the drones read them.
  static const std::vector<std::string>& nodeConfigKeys();

  [[nodiscard]] static common::Result<std::unique_ptr<RegistrationClient>> start(
      RegistrationClientConfig config);
  ~RegistrationClient();
  RegistrationClient(const RegistrationClient&) = delete;
  RegistrationClient& operator=(const RegistrationClient&) = delete;

  [[nodiscard]] std::uint16_t offerPort() const noexcept { return socket_->port(); }
  [[nodiscard]] const std::vector<HeardOffer>& offers() const noexcept { return offers_; }
  [[nodiscard]] std::vector<Registration>& registrations() noexcept { return registrations_; }
  // Datagrams that reached the listening socket but were not offers.
  [[nodiscard]] std::int64_t ignored() const noexcept { return ignored_; }
  // Datagrams sent and read by every socket of its drones, their links included.
  [[nodiscard]] DatagramTotals datagrams() const;

 private:
  explicit RegistrationClient(RegistrationClientConfig config) : config_(std::move(config)) {}

  void onDatagram(const Bytes& datagram);
  void registerAll(const OfferMessage& offer);
  void sendSealed(std::size_t index, const OfferMessage& offer, const HostPort& station);
  void sendPlain(const OfferMessage& offer, const HostPort& station);
  [[nodiscard]] Frame request() const;
  void onAnswer(std::size_t index, std::optional<Frame> response);
  void link(std::size_t index);

  RegistrationClientConfig config_;
  std::unique_ptr<SimSocket> socket_;
  std::vector<HeardOffer> offers_;
  std::vector<Registration> registrations_;
  // The drones' registration links, under the offer's (or a wrong) key.
  std::vector<std::unique_ptr<SimDrone>> requesters_;
  std::int64_t ignored_ = 0;
  // What the requesters that have been replaced by their links sent and read.
  DatagramTotals retired_;
  // One per drone: repeats its request until answered.
  std::vector<common::Timer> repeats_;
  std::shared_ptr<RegistrationClient*> alive_ = std::make_shared<RegistrationClient*>(this);
};

}  // namespace simdrone
