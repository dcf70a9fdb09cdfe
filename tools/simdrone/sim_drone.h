#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/errors/error_types.h"
#include "tools/simdrone/data_window_model.h"
#include "tools/simdrone/fault_injector.h"
#include "tools/simdrone/sealer.h"
#include "tools/simdrone/sim_socket.h"
#include "tools/simdrone/wire.h"

namespace simdrone {

struct SimDroneConfig {
  std::uint32_t node = 0;
  std::uint32_t stationNode = 0;
  std::string keyHex;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string stationHost = "127.0.0.1";
  std::uint16_t stationPort = 0;
  // The seq of the first data unit of every message id (a drone that was sending before the
  // station listened starts high).
  std::uint32_t firstDataSeq = 1;
  std::uint64_t seed = 1;
  common::Duration resendInterval = std::chrono::milliseconds(500);
  int maxResends = 5;
  // Keeps every data seq sent, for expectedStationData(); off for long runs.
  bool modelStation = true;
  // The modelled station takes data from a port of the drone only once a response left from it,
  // as a station does that confirms each sender before it reads the sender's data.
  bool modelConfirmingStation = false;
};

// What the drone saw and did, for assertions.
struct SimDroneCounters {
  // At the socket, before the inbound faults.
  std::int64_t datagramsReceived = 0;
  std::int64_t requestCopiesReceived = 0;
  std::int64_t malformed = 0;
  std::int64_t notEncrypted = 0;
  std::int64_t notOpened = 0;
  std::int64_t notForUs = 0;
  // After the inbound faults.
  std::int64_t dataAccepted = 0;
  std::int64_t dataDuplicates = 0;
  std::int64_t requestsReceived = 0;
  std::int64_t responsesSent = 0;
  std::int64_t responseRetries = 0;
  std::int64_t responsesReceived = 0;
  std::int64_t requestsSent = 0;
  std::int64_t requestResends = 0;
  std::int64_t requestsFailed = 0;
  std::int64_t datagramsSent = 0;
};

// The drone's end of the link, on a loopback socket of its own: seals and numbers what it sends
// (data per message id, requests with resends, responses kept for repeated requests), opens and
// orders what it receives, and injects faults in each direction.
class SimDrone {
 public:
  // Hands the reply to a request; called at once, later, or never.
  using Reply = std::function<void(Frame)>;
  using Responder = std::function<void(const Frame& request, Reply reply)>;
  using DataHandler = std::function<void(const Frame& data)>;
  // The response, or nothing when the request failed after its resends.
  using RequestDone = std::function<void(std::optional<Frame> response)>;
  // Sees every request copy that passed the inbound faults, repeats included; a copy it refuses
  // is handled as lost.
  using RequestFilter = std::function<bool(const Frame& request, std::uint32_t seq)>;

  // How long a received request and its response are remembered.
  static constexpr std::chrono::seconds kRequestMemory{12};
  // Earlier outbound datagrams kept for replay.
  static constexpr std::size_t kHistorySize = 256;

  [[nodiscard]] static common::Result<std::unique_ptr<SimDrone>> start(SimDroneConfig config);
  ~SimDrone();
  SimDrone(const SimDrone&) = delete;
  SimDrone& operator=(const SimDrone&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return primary_->port(); }
  [[nodiscard]] const SimDroneConfig& config() const noexcept { return config_; }
  void setStation(const std::string& host, std::uint16_t port);

  // Message handling: one responder per request id, one handler for all data.
  void setResponder(std::uint8_t requestId, Responder responder);
  void setDataHandler(DataHandler handler) { dataHandler_ = std::move(handler); }
  void setRequestFilter(RequestFilter filter) { requestFilter_ = std::move(filter); }

  void sendData(Frame frame);
  void sendRequest(Frame frame, RequestDone done);

  // Faults of what the drone sends (outbound) and of what reaches it (inbound).
  void setOutboundFaults(const FaultPlan& plan) { outbound_.setPlan(plan); }
  void setInboundFaults(const FaultPlan& plan) { inbound_.setPlan(plan); }
  [[nodiscard]] const FaultInjector& outboundFaults() const noexcept { return outbound_; }
  [[nodiscard]] const FaultInjector& inboundFaults() const noexcept { return inbound_; }
  // Numbering starts again as after a reboot: data of every id from 1, requests from 1.
  void restartSequence();
  // Sends from a second socket from now on (or from the first again); both keep receiving.
  common::QxErrorPtr useSecondSourcePort(bool enabled);
  [[nodiscard]] std::uint16_t secondPort() const noexcept {
    return secondary_ ? secondary_->port() : 0;
  }
  // One-off datagrams the station must refuse; none consumes a seq.
  void sendUnencrypted(const Frame& frame);
  void sendUnderKey(const Frame& frame, const std::string& otherKeyHex);
  // A sealed data datagram cut to `length` bytes.
  void sendTruncated(const Frame& frame, std::size_t length);
  // Sends again the outbound datagram `back` places before the latest (0: the latest), as it
  // was, without faults; from the second port when asked.
  bool replay(std::size_t back, bool fromSecondPort = false);
  // The kept outbound datagrams of units of `unitClass`, oldest first, as a recording of them
  // would hold them; every kept datagram is forgotten.
  [[nodiscard]] std::vector<Bytes> takeHistory(UnitClass unitClass);

  [[nodiscard]] const SimDroneCounters& counters() const noexcept { return counters_; }
  // What a correct station counts for the data units that left towards it so far.
  [[nodiscard]] const DataCounts& expectedStationData() const noexcept {
    return stationModel_.counts();
  }

 private:
  struct PendingRequest {
    Bytes datagram;
    UnitKey key;
    common::Duration sentAt;
    int resends = 0;
    RequestDone done;
  };
  struct KnownRequest {
    common::Duration receivedAt;
    std::optional<Bytes> response;
  };

  explicit SimDrone(SimDroneConfig config, Sealer sealer);

  void onDatagram(Bytes datagram, const std::string& host, std::uint16_t port);
  void process(const WireItem& item);
  void handleUnit(const Unit& unit);
  void handleRequest(const Unit& unit);
  void answer(std::uint32_t seq, const Frame& response);
  void tick();
  [[nodiscard]] std::optional<Bytes> seal(const Bytes& plaintext, const Sealer& sealer) const;
  [[nodiscard]] std::optional<std::vector<Unit>> open(const Bytes& datagram);
  void sendUnit(UnitClass unitClass, std::uint32_t seq, const Frame& frame);
  void toWire(const WireItem& item, bool fromSecondPort);
  void keepHistory(const WireItem& item);
  std::uint32_t nextDataSeq(std::uint8_t id) const;

  SimDroneConfig config_;
  Sealer sealer_;
  std::unique_ptr<SimSocket> primary_;
  std::unique_ptr<SimSocket> secondary_;
  bool sendFromSecondary_ = false;
  // Whether a response left from the first port, and from the second.
  std::array<bool, 2> answeredFrom_{};
  FaultInjector outbound_;
  FaultInjector inbound_;
  std::map<std::uint8_t, Responder> responders_;
  DataHandler dataHandler_;
  RequestFilter requestFilter_;
  std::map<std::uint8_t, std::uint32_t> dataSeq_;
  std::uint32_t dataSeqBase_;
  std::uint32_t requestSeq_ = 0;
  std::map<std::uint32_t, PendingRequest> pending_;
  std::map<std::uint32_t, KnownRequest> known_;
  std::map<std::uint8_t, std::deque<std::uint32_t>> recentData_;
  std::deque<WireItem> history_;
  DataWindowModel stationModel_;
  SimDroneCounters counters_;
  std::shared_ptr<SimDrone*> alive_;
  common::Timer ticker_;
};

}  // namespace simdrone
