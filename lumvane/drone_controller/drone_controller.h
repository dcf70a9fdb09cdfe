#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/message/message_info.h"
#include "common/node/node_address.h"
#include "contracts/src/parameter_page.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "korvesta/types/manet/devices.h"
#include "korvesta/types/manet/parameter.h"
#include "korvesta/types/manet/telemetry.h"
#include "pylox_transport/src/entities.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"
#include "zaddle/zaddle_protocol_message.h"

namespace lumvane {

class RequestLimits;

// One drone parameter as the parameter table shows it; `value` may be replaced in place.
struct Parameter {
  std::string name;
  korvesta::ParameterNumber value;
  korvesta::ParameterNumber defaultValue;
  korvesta::ParameterValueType valueType{};
  korvesta::ParameterSpace parameterSpace{};
};

// Nothing for a value type without a name, or for value or default bytes shorter than the type.
[[nodiscard]] std::optional<Parameter> fromParameterValue(const korvesta::ParameterValue& value);

// The most a connection's status-text log holds, in bytes: a drone that floods status texts must
// not grow it, nor the copy each new text makes of it, without bound.
inline constexpr std::size_t kStatusTextLimit = std::size_t{64} * 1024;
// `log` with `line` and a line feed after it, less its oldest whole lines while it is longer than
// `limit`. The newest line stays whole even when it alone is longer.
[[nodiscard]] std::string appendStatusLine(std::string log, std::string_view line,
                                           std::size_t limit = kStatusTextLimit);

// The class name of a message type for log lines ("vehicle_status" gives "VehicleStatus").
[[nodiscard]] std::string messageClassName(std::string_view schemaName);

// The station's interface to one drone over its Transport: telemetry split by message id into
// typed views, the heartbeat, the accumulated status texts, and commands and requests with fixed
// time-outs and error texts. Loop thread only.
class DroneController {
 public:
  static constexpr std::chrono::seconds kHeartbeatPeriod{1};
  // The outer limit of one request, above the Guarantor's own resends.
  static constexpr std::chrono::seconds kRequestLimit{6};
  static constexpr std::int64_t kParameterPageSize = 10;
  // Message ids are one byte on the wire.
  static constexpr std::int64_t kMessageIds = 256;

  using Parameters = std::map<std::string, korvesta::ParameterValue>;
  // How a request leaves; Transport::sendRequest unless a test puts another in its place.
  using RequestSender = std::function<common::Task<common::Result<common::MessageInfo>>(
      zaddle::ZaddleProtocolMessage)>;

  DroneController(common::NodeAddress nodeAddress, std::unique_ptr<pylox::Transport> transport,
                  RequestSender requestSender = {});
  ~DroneController();
  DroneController(const DroneController&) = delete;
  DroneController& operator=(const DroneController&) = delete;

  [[nodiscard]] common::NodeAddress nodeAddress() const noexcept { return nodeAddress_; }
  [[nodiscard]] pylox::Transport& transport() noexcept { return *transport_; }

  // Decoded messages of one id, each view decoding on its own; undecodable frames are dropped.
  // Nothing for an id without a decoder in the protocol table or of another class than T.
  template <typename T>
  [[nodiscard]] std::optional<common::Stream<T>> getTelemetryStream(
      std::int64_t messageId = T::kMessageId);

  // Every data message of the drone before the split by id.
  [[nodiscard]] common::Stream<common::MessageInfo> telemetryStream() const;
  // One event per unit the transport sends.
  [[nodiscard]] common::Stream<common::MessageInfo> outgoingMessages() const;
  [[nodiscard]] pylox::PeerStats peerStats() const;
  [[nodiscard]] common::Stream<pylox::UdpTrafficStats> udpTrafficStats() const;
  // The newest status texts of this connection (kStatusTextLimit), each followed by a line feed.
  [[nodiscard]] const common::Observable<std::string>& totalStatusText() const noexcept {
    return totalStatusText_;
  }

  void sendHeartbeat();

  // Commands: nothing on an Ack with error 0, else the error.
  // The flight id goes into a 32-bit field; one outside that range is refused unsent.
  [[nodiscard]] common::Task<common::QxErrorPtr> arm(std::int64_t flightId);
  [[nodiscard]] common::Task<common::QxErrorPtr> disarm();
  [[nodiscard]] common::Task<common::QxErrorPtr> setMode(korvesta::ControlMode mode);
  [[nodiscard]] common::Task<common::QxErrorPtr> takePhoto();
  [[nodiscard]] common::Task<common::QxErrorPtr> sendCameraCommand(korvesta::CameraCommand command,
                                                                   bool flag = false);
  [[nodiscard]] common::Task<common::QxErrorPtr> sendSensorCalibrationCommand(
      korvesta::SensorType sensor);
  [[nodiscard]] common::Task<common::QxErrorPtr> setCameraMode(korvesta::CameraMode mode);
  [[nodiscard]] common::Task<common::QxErrorPtr> unregister();
  [[nodiscard]] common::Task<common::QxErrorPtr> trackObject(std::int64_t x, std::int64_t y,
                                                             std::int64_t timestamp,
                                                             korvesta::CameraControlFlags flags);

  // Requests.
  [[nodiscard]] common::Task<common::Result<Parameters>> getAllParameters();
  [[nodiscard]] common::Task<common::QxErrorPtr> setParameter(korvesta::ParameterValue value);
  [[nodiscard]] common::Task<common::QxErrorPtr> loadMission(std::vector<std::uint8_t> bytes,
                                                             std::int64_t hash);
  [[nodiscard]] common::Task<common::QxErrorPtr> startMission(std::int64_t hash);
  [[nodiscard]] common::Task<common::Result<korvesta::VehicleDevicesDescription>>
  requestDevicesDescription();

  // Data: sequenced, never answered or resent.
  void sendManualControl(std::array<std::int64_t, 4> controls);
  void sendCameraManualControl(double x, double y, std::int64_t zoom,
                               korvesta::CameraControlFlags flags);
  void sendSetTargetLla(const korvesta::SetTargetLla& target);

  // Stops the heartbeat, ends every view and disposes the transport (its waiting requests fail).
  // The status-text holder stays readable.
  void dispose();

 private:
  common::StreamController<common::MessageInfo>& channelFor(std::int64_t messageId);
  void onData(const common::MessageInfo& info);
  void onDataError(const common::QxErrorPtr& error);
  void closeChannels();
  static void logUndecodable(std::int64_t messageId, std::string_view schemaName);
  // Asks a sender the link does not know yet for the devices description, which the drone
  // answers: its answer shows it holds the drone's key and is there now.
  common::Task<void> confirmCandidate(common::Endpoint candidate);

  void sendMessage(const zaddle::Serializable& body, std::int64_t messageId);
  template <typename M>
  void sendMessageOf(M body) {
    sendMessage(body, M::kMessageId);
  }
  [[nodiscard]] common::Task<common::Result<common::MessageInfo>> sendRequest(
      zaddle::ZaddleProtocolMessage message);
  [[nodiscard]] common::Task<common::QxErrorPtr> sendCommand(zaddle::ZaddleProtocolMessage message);
  [[nodiscard]] common::Task<common::QxErrorPtr> sendSystemCommand(korvesta::SystemCommandType cmd,
                                                                   std::int64_t param0,
                                                                   std::int64_t param1);
  [[nodiscard]] static common::QxErrorPtr getErrorFromAckResponse(const common::MessageInfo& reply);

  // A channel per message id somebody asked for, by id: every data unit looks its own up.
  std::array<std::unique_ptr<common::StreamController<common::MessageInfo>>, kMessageIds>
      messageControllers_;
  common::Observable<std::string> totalStatusText_;
  common::NodeAddress nodeAddress_;
  std::unique_ptr<pylox::Transport> transport_;
  RequestSender requestSender_;
  // Shared with the requests waiting on it, which may outlive the controller.
  std::shared_ptr<RequestLimits> requestLimits_;
  common::Subscription dataSubscription_;
  common::Subscription statusTextSubscription_;
  common::Subscription candidateSubscription_;
  common::Timer heartbeatTimer_;
  // Last: cancels the confirming requests before the members they use go.
  common::TaskScope scope_;
};

template <typename T>
std::optional<common::Stream<T>> DroneController::getTelemetryStream(std::int64_t messageId) {
  if (messageId != T::kMessageId || messageId < 0 || messageId >= kMessageIds ||
      korvesta::ManetProtocol::decoderFor(messageId) == nullptr) {
    return std::nullopt;
  }
  return channelFor(messageId).stream().template mapInto<T>(
      [messageId](const common::MessageInfo& info, T& held) {
        if (T::deserializeInto(info.payload(), held).error) {
          logUndecodable(messageId, T::kSchemaName);
          return false;
        }
        return true;
      });
}

}  // namespace lumvane
