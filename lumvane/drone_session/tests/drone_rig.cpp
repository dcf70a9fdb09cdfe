/*
 * Sets up a station and a simulated drone on loopback sockets and lets a test script what the
 * drone answers and reports. start() builds both ends, and the other methods rely on it, since
 * vehicle_ and controller_ are null until it has run. Calls that shape the drone go to vehicle_,
 * as a reply policy, an arm behaviour or telemetry. The query methods read back the frames the
 * vehicle recorded, decoding them where a test needs values.
 */
#include "lumvane/drone_session/tests/drone_rig.h"

#include <set>
#include <utility>

#include "common/testing/spin.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"
#include "tools/simdrone/messages.h"

namespace lumvane::testing_support {
namespace {

constexpr std::uint8_t kSystemCommand = 37;
constexpr std::uint8_t kVehicleStatus = 5;
constexpr std::uint8_t kVehiclePosition = 2;
constexpr std::uint8_t kManualControl = 11;

}  // namespace

DroneRig::DroneRig() = default;

DroneRig::~DroneRig() {
  // owned_ is null once takeController() has run; the new owner then disposes the controller.
  if (owned_) {
    owned_->dispose();
  }
  vehicle_.reset();
  router_.dispose();
}

bool DroneRig::start() {
  // Port 0 lets the system pick a free port, which the drone's config reads back below, so the
  // router must be started first.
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
  vehicle_ = std::make_unique<simdrone::SimVehicle>(std::move(drone).value());
  simdrone::ArmBehaviour silent;
  silent.report = simdrone::ArmBehaviour::Report::never;
  vehicle_->setArmBehaviour(silent);
  auto transport = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(
          pylox::AesGcmCipher::fromHexKey(kKey).value()),
      std::make_unique<pylox::Guarantor>(), common::NodeAddress(kStation),
      common::NodeAddress(kDrone), router_);
  owned_ = std::make_unique<DroneController>(common::NodeAddress(kDrone), std::move(transport));
  controller_ = owned_.get();
  // The station sends only to endpoints it has heard the drone from.
  sendPosition();
  // Until the position has arrived, the transport has no endpoint and a command would have nowhere
  // to go.
  return common::spinUntil([this] { return !controller_->transport().endpoints().empty(); });
}

void DroneRig::answerCommands(std::int64_t error, std::string text) {
  simdrone::RequestPolicy policy;
  // With error 0 the default policy is set, which replaces an error or silence chosen earlier;
  // `text` is then unused.
  if (error != 0) {
    policy.reply = simdrone::RequestPolicy::Reply::error;
    policy.errorCode = error;
    policy.errorText = std::move(text);
  }
  vehicle_->setPolicy(kSystemCommand, policy);
}

void DroneRig::neverAnswerCommands() {
  simdrone::RequestPolicy policy;
  policy.reply = simdrone::RequestPolicy::Reply::never;
  vehicle_->setPolicy(kSystemCommand, policy);
}

void DroneRig::reportStatusEvery(std::optional<common::Duration> period) {
  vehicle_->setArmBehaviour(simdrone::ArmBehaviour());
  // Turns a period into a rate: a count of 200000 gives 5.0. No period gives 0.0, which stops the
  // reports.
  const double rate = period ? 1e6 / static_cast<double>(period->count()) : 0.0;
  vehicle_->setTelemetryRate(kVehicleStatus, rate);
}

void DroneRig::sendStatus(std::int64_t flightId, bool armed, std::int64_t errorFlags) {
  simdrone::VehicleModel& model = vehicle_->model();
  model.flightId = static_cast<std::int32_t>(flightId);
  model.armed = armed;
  // Whatever bits are set, the model gets a single flag, so a test cannot tell one error from
  // another here.
  model.rpmError = errorFlags != 0;
  vehicle_->sendTelemetry(kVehicleStatus);
}

void DroneRig::sendPosition() { vehicle_->sendTelemetry(kVehiclePosition); }

std::vector<ReceivedCommand> DroneRig::commands() const {
  std::vector<ReceivedCommand> commands;
  std::set<std::uint32_t> seen;
  for (const simdrone::RecordedFrame& copy : vehicle_->requestCopies(kSystemCommand)) {
    const auto decoded = simdrone::decode(simdrone::layouts::systemCommand, copy.frame.payload);
    // Resent copies share a seq, so seqs 7, 7, 8 give two commands. Decoding is tested first, so
    // an undecodable copy does not use up its seq.
    if (decoded && seen.insert(copy.seq).second) {
      commands.push_back({decoded->record.integer("cmd"), decoded->record.integer("param0"),
                          decoded->record.integer("param1")});
    }
  }
  return commands;
}

std::vector<std::array<std::int64_t, 4>> DroneRig::manualControls() const {
  std::vector<std::array<std::int64_t, 4>> controls;
  for (const simdrone::RecordedFrame& data : vehicle_->received(kManualControl)) {
    const auto decoded =
        simdrone::decode(simdrone::layouts::vehicleManualControl, data.frame.payload);
    // A skipped frame still counts in manualControlTimes() and manualControlCount(), so indexes
    // match only when all frames decode.
    if (!decoded) {
      continue;
    }
    const auto& values = std::get<std::vector<std::int64_t>>(decoded->record.values.at("controls"));
    std::array<std::int64_t, 4> sent{};
    // Takes at most four values; a shorter list leaves zeros at the end.
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 4), sent.begin());
    controls.push_back(sent);
  }
  return controls;
}

std::vector<common::Duration> DroneRig::manualControlTimes() const {
  std::vector<common::Duration> times;
  for (const simdrone::RecordedFrame& data : vehicle_->received(kManualControl)) {
    times.push_back(data.at);
  }
  return times;
}

std::size_t DroneRig::manualControlCount() const {
  return vehicle_->received(kManualControl).size();
}

}  // namespace lumvane::testing_support
