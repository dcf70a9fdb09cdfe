/*
 * Runs a real station-side connection against a simulated drone over loopback. start() binds the
 * router, starts the drone towards the router's port, builds the encrypted transport and
 * controller, and waits until the station has heard the drone. From then on the drone's data
 * handler records manual controls, and its responder records commands and answers them as the test
 * chose. An accepted arm or disarm also changes the flight id and armed flag that the periodic
 * status reports.
 */
#include "lumvane/flight/tests/drone_rig.h"

#include <utility>

#include "common/testing/spin.h"
#include "korvesta/types/manet/command.h"
#include "korvesta/types/manet/telemetry.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"

namespace lumvane::testing_support {
namespace {

template <typename M>
simdrone::Bytes payloadOf(const M& message) {
  simdrone::Bytes bytes(static_cast<std::size_t>(message.serializedSize()));
  [[maybe_unused]] const auto error = message.serialize(bytes);
  return bytes;
}

// The payload is the error byte, the text's length in four bytes with the lowest first, then the
// text. Error 3 with "no" gives 3, 2, 0, 0, 0, 'n', 'o'.
simdrone::Frame ackFrame(std::uint8_t error, const std::string& text) {
  simdrone::Bytes payload{error};
  const auto size = static_cast<std::uint32_t>(text.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    payload.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  payload.insert(payload.end(), text.begin(), text.end());
  return {46, payload};
}

}  // namespace

DroneRig::DroneRig() = default;

// The timer goes first because its callback sends through drone_. The router goes last, as the
// transport was built on it. After takeController() owned_ is null, and disposing the controller
// is up to its new owner.
DroneRig::~DroneRig() {
  statusTimer_.cancel();
  if (owned_) {
    owned_->dispose();
  }
  drone_.reset();
  router_.dispose();
}

bool DroneRig::start() {
  // Port 0 lets the system pick a free port. The drone's configuration needs the number picked, so
  // the router has to be up first.
  auto started = router_.start({"127.0.0.1", 0});
  if (!common::spinUntil([&] { return started.done(); }) || started.takeResult() != nullptr) {
    return false;
  }
  simdrone::SimDroneConfig config;
  config.node = kDrone;
  config.stationNode = kStation;
  config.keyHex = kKey;
  config.stationPort = router_.localPort();
  config.modelStation = false;
  auto drone = simdrone::SimDrone::start(config);
  if (!drone.ok()) {
    return false;
  }
  drone_ = std::move(drone).value();
  auto transport = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(
          pylox::AesGcmCipher::fromHexKey(kKey).value()),
      std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
      common::NodeAddress(kDrone), router_);
  owned_ = std::make_unique<DroneController>(common::NodeAddress(kDrone), std::move(transport));
  // This plain pointer still finds the controller after takeController(), since moving a
  // unique_ptr does not move the object. It holds for as long as the new owner keeps the
  // controller.
  controller_ = owned_.get();
  drone_->setDataHandler([this](const simdrone::Frame& frame) {
    if (frame.id != korvesta::VehicleManualControl::kMessageId) {
      return;
    }
    if (auto decoded = korvesta::VehicleManualControl::deserialize(frame.payload);
        decoded.message) {
      // Control and arrival time are added together, so equal indexes in the two lists belong to
      // the same frame.
      manualControls_.push_back(decoded.message->controls);
      manualControlTimes_.push_back(common::Scheduler::current().now());
    }
  });
  answerCommands(0);
  // The station sends only to endpoints it has heard the drone from.
  sendPosition();
  return common::spinUntil([this] { return !controller_->transport().endpoints().empty(); });
}

void DroneRig::answerCommands(std::uint8_t error, std::string text) {
  answerWith(ackFrame(error, text));
}

void DroneRig::neverAnswerCommands() { answerWith(std::nullopt); }

// The reply is captured by value and serves each later command. A request that does not decode is
// neither recorded nor answered.
void DroneRig::answerWith(std::optional<simdrone::Frame> reply) {
  drone_->setResponder(korvesta::SystemCommand::kMessageId, [this, reply](
                                                                const simdrone::Frame& request,
                                                                const simdrone::SimDrone::Reply&
                                                                    answer) {
    auto decoded = korvesta::SystemCommand::deserialize(request.payload);
    if (!decoded.message) {
      return;
    }
    const korvesta::SystemCommand& command = *decoded.message;
    // Recorded before the reply is considered, so refused and unanswered commands are on the list
    // too.
    commands_.push_back({static_cast<std::int64_t>(command.cmd), command.param0, command.param1});
    // The first payload byte is the error code. Only a reply with 0 changes the drone's state: an
    // accepted arm with param0 1 and param1 42 reports flight 42, and a disarm goes back to 0.
    const bool accepted = reply && reply->payload.front() == 0;
    if (accepted && command.cmd == korvesta::SystemCommandType::kArmDisarm) {
      armed_ = command.param0 != 0;
      flightId_ = armed_ ? command.param1 : 0;
    }
    if (reply) {
      answer(*reply);
    }
  });
}

void DroneRig::reportStatusEvery(common::Duration period) {
  // Reads both members at each tick, so an arm or disarm shows in the next status without a new
  // timer.
  statusTimer_ =
      common::Scheduler::current().every(period, [this] { sendStatus(flightId_, armed_); });
}

// Sends just what it is given and leaves armed_ and flightId_ alone, so a test can report a state
// that no command led to.
void DroneRig::sendStatus(std::int64_t flightId, bool armed, std::int64_t errorFlags) {
  korvesta::VehicleStatus status;
  status.flightId = flightId;
  status.flags = korvesta::VehicleStatusFlags(armed ? 1 : 0);
  status.errorFlags = korvesta::VehicleErrorFlags(errorFlags);
  drone_->sendData(
      {static_cast<std::uint8_t>(korvesta::VehicleStatus::kMessageId), payloadOf(status)});
}

void DroneRig::sendPosition() {
  drone_->sendData({static_cast<std::uint8_t>(korvesta::VehiclePosition::kMessageId),
                    payloadOf(korvesta::VehiclePosition())});
}

}  // namespace lumvane::testing_support
