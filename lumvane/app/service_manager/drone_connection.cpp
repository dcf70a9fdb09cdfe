/*
 * Builds and tears down the station's single drone connection: an encrypted transport, the
 * controller and manager on top of it, the camera services, the video stream and the device
 * description request. The drone comes from storage or from a registration hand-off, and `connect`
 * publishes its manager as the active one. Hand-offs and unregistrations change the same shared
 * services across suspensions, so each takes a turn in a first-come queue and checks again after
 * waiting whether the connection was closed. While connected, a timer saves the nonces already
 * admitted, and the next connection to that drone starts from them.
 */
#include "lumvane/app/service_manager/drone_connection.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/async/completer.h"
#include "common/key/generator.h"
#include "common/logger/logger.h"
#include "common/time/monotonic_clock.h"
#include "lumvane/app/providers/device_description_requester.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_target_service.h"
#include "lumvane/manual_controls/manual_control_actor.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/storage/stores/drone_storage_service.h"
#include "lumvane/storage/stores/goto_target_db_service.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/qxpacket_encryptor.h"
#include "pylox_transport/src/transport.h"
#include "pylox_transport/src/udp/udp_router.h"

namespace lumvane {

namespace {

// Adding, fetching and removing the stream, and reading its nonces, must all use this same index,
// or they would address different streams of the node.
constexpr int kDroneVideoStream = 0;

common::Result<std::vector<std::uint8_t>> keyBytes(const RegisteredDrone& drone) {
  const std::string& key = drone.encryptionKey;
  // `QByteArray::fromHex` skips characters that are not hexadecimal and reports nothing, so bad
  // text would yield a wrong key without this check. A good key such as "0aff" gives the two bytes
  // 0x0a and 0xff.
  if (key.size() % 2 != 0 || !isPlainHexKey(key)) {
    return common::InternalError::create("Invalid hexadecimal text in the drone's key");
  }
  const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(key));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  return std::vector<std::uint8_t>(data, data + bytes.size());
}

// A missing state or a state without status counts as disarmed, so a first report that is already
// armed is seen as an arming edge.
bool armedIn(const std::optional<DroneState>& state) {
  return state && state->status && state->status->flags.has(korvesta::VehicleStatusFlags::kArmed);
}

}  // namespace

// One caller's place in the line of hand-offs and unregistrations.
struct DroneConnection::TurnRequest {
  common::Completer<void> granted;
  // True from the moment the turn is given until it is released. A request that gets the turn at
  // once has only this set; `granted` is completed just for those that had to queue.
  bool holds = false;
};

// Gives the turn on however the caller's coroutine ends, also when its frame is destroyed.
class DroneConnection::Turn {
 public:
  Turn(DroneConnection& owner, std::shared_ptr<TurnRequest> request)
      : owner_(owner), watch_(owner.owner_.watch()), request_(std::move(request)) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // The request may still be queued here, when the coroutine is destroyed during its wait;
  // `releaseTurn` then only takes it out of the line. The watch covers a coroutine that outlives
  // the connection object.
  ~Turn() {
    if (watch_.alive()) {
      owner_.releaseTurn(request_);
    }
  }

 private:
  DroneConnection& owner_;
  common::OwnerToken::Watch watch_;
  std::shared_ptr<TurnRequest> request_;
};

DroneConnection::DroneConnection(StationServices& services) : services_(services) {}

DroneConnection::~DroneConnection() = default;

common::Task<common::QxErrorPtr> DroneConnection::connectStored() {
  auto [drone, error] = co_await loadStored();
  if (error) {
    co_return error;
  }
  // No stored drone is a normal start and not an error.
  if (!drone->has_value()) {
    co_return nullptr;
  }
  auto connectError = co_await connect(std::move(**drone));
  co_return connectError;
}

common::Task<common::Result<std::optional<RegisteredDrone>>> DroneConnection::loadStored() {
  auto [drones, error] = co_await services_.droneStorageService->getAllDronesFromDb();
  if (error) {
    co_return error;
  }
  if (!drones) {
    co_return common::InternalError::create("Error loading drones from storage");
  }
  // The station keeps one drone, and nothing here tells which of several is the right one, so all
  // are erased and the caller gets an error. The drone has to be registered again.
  if (drones->size() > 1) {
    (void)co_await services_.droneStorageService->clear();
    co_return common::InternalError::create("More than one drone found in database");
  }
  if (drones->empty()) {
    co_return std::optional<RegisteredDrone>();
  }
  co_return std::optional<RegisteredDrone>(std::move(drones->front()));
}

// Makes the parts without starting or publishing them, so an error return leaves the shared
// services untouched. `linkNonces` are the nonces remembered for this drone's link, moved into its
// transport. The router is shared by reference and must outlive the transport.
common::Result<std::shared_ptr<DroneManager>> DroneConnection::createDroneManager(
    const RegisteredDrone& drone, pylox::NonceFilter linkNonces) {
  const std::string node = drone.node.toString();
  if (drone.encryptionKey.empty()) {
    common::logInfo(common::lcLink(), "Drone " + node + " has empty encryption key, skipping");
    return common::InternalError::create("Invalid encryption key");
  }
  common::logInfo(common::lcLink(), "Creating transport for node " + node);
  auto [cipher, cipherError] = pylox::AesGcmCipher::fromHexKey(drone.encryptionKey);
  if (cipherError) {
    return cipherError;
  }
  if (!cipher || !*cipher) {
    return common::InternalError::create("Failed to create drone cipher");
  }
  // A response recorded in an earlier run answers a request of this one only if its seq comes
  // round again.
  auto requestSeqBase = common::generateUint32();
  if (!requestSeqBase.ok()) {
    return requestSeqBase.error();
  }
  pylox::TransportOptions options;
  options.confirmSenders = true;
  options.nonces = std::move(linkNonces);
  auto transport = std::make_unique<pylox::Transport>(
      std::make_shared<const pylox::QXPacketEncryptor>(std::move(*cipher)),
      std::make_unique<pylox::Guarantor>(requestSeqBase.value()),
      common::NodeAddress(services_.config.manetAddress), drone.node, *services_.udpRouter,
      std::move(options));
  auto controller = std::make_unique<DroneController>(drone.node, std::move(transport));
  auto manager = DroneManager::create(drone, std::move(controller), *services_.flightDbService);
  configureFlightController(manager->flightController());
  return manager;
}

void DroneConnection::configureFlightController(FlightController& flightController) {
  flightController.addHandler([this](std::optional<DroneState> previous, DroneState current) {
    return onArmedEdge(std::move(previous), std::move(current));
  });
}

// Acts only on a change between two states: disarmed to armed starts manual control, armed to
// disarmed stops it, and repeated reports of the same condition do nothing.
common::Task<common::QxErrorPtr> DroneConnection::onArmedEdge(std::optional<DroneState> previous,
                                                              DroneState current) {
  if (closed_) {
    co_return nullptr;
  }
  const bool wasArmed = armedIn(previous);
  const bool isArmed = armedIn(current);
  if (!wasArmed && isArmed) {
    services_.manualControlActor->start();
  } else if (wasArmed && !isArmed) {
    services_.manualControlActor->stop();
    // Looked at only on the disarming edge, so the message appears once per disarming and not with
    // every report that carries the flag.
    if (current.status &&
        current.status->errorFlags.has(korvesta::VehicleErrorFlags::kRpmOutOfRange)) {
      reportUserErrorStr("RPM out of range");
    }
  }
  co_return nullptr;
}

// Expects the previous connection to be torn down already, as `handOffInTurn` does. Nothing in it
// suspends, so no other loop task sees the services half connected. The manager is published only
// after every step that can fail.
common::Task<common::QxErrorPtr> DroneConnection::connect(RegisteredDrone drone) {
  // A key that does not parse fails below, with the error of the step that needs it.
  const auto key = keyBytes(drone);
  std::optional<NonceMemoryFile> memoryFile;
  NonceMemory memory;
  // Without a usable key or a folder the connection still goes on, with default nonce filters and
  // no saving.
  if (key.ok() && !nonceMemoryFolder_.empty()) {
    memoryFile.emplace(nonceMemoryFolder_, drone.node, key.value());
    memory = memoryFile->load(common::MonotonicClock::now());
  }
  auto [created, error] = createDroneManager(drone, std::move(memory.link));
  if (error) {
    co_return error;
  }
  std::shared_ptr<DroneManager> manager = std::move(*created);
  services_.cameraControlActor->start(manager->controller());
  services_.cameraTargetService->start(manager->controller());
  // Undoes exactly what was started above; the manager has not been published yet, so disposing it
  // is enough.
  if (auto videoError = attachVideoStream(drone, std::move(memory.video))) {
    services_.cameraControlActor->stop();
    services_.cameraTargetService->stop();
    manager->dispose();
    co_return videoError;
  }
  services_.deviceDescriptionRequester->start(manager->controller());
  services_.activeDroneManager.set(std::move(manager));
  // Taken over only now, so a failed connect leaves no timer running and no memory file in place.
  if (memoryFile) {
    nonceMemory_ = std::move(memoryFile);
    nonceMemoryNode_ = drone.node;
    // Cleared so that the counts of an earlier connection cannot make this one look saved already.
    nonceMemorySaved_ = {};
    nonceMemoryTimer_ =
        common::Scheduler::current().every(kNonceMemoryInterval, [this] { saveNonceMemory(); });
  }
  co_return nullptr;
}

common::QxErrorPtr DroneConnection::attachVideoStream(const RegisteredDrone& drone,
                                                      pylox::NonceFilter videoNonces) {
  auto key = keyBytes(drone);
  if (!key.ok()) {
    return key.error();
  }
  video_gate::VideoGateService& gate = *services_.videoGateService;
  if (auto error = gate.addStream(drone.node, kDroneVideoStream, key.value())) {
    return error;
  }
  auto stream = gate.getVideoStream(drone.node, kDroneVideoStream);
  if (!stream) {
    return common::InternalError::create("Failed to attach video stream");
  }
  // The stream gets its remembered nonces back before its data source is handed to the player.
  if (pylox::NonceFilter* nonces = gate.streamNonces(drone.node, kDroneVideoStream)) {
    *nonces = std::move(videoNonces);
  }
  services_.droneVideoController->clearDataSource();
  // Not awaited: the connection counts as made without waiting for the player to take the stream.
  scope_.spawn(services_.droneVideoController->addDataSource(std::move(*stream)));
  return nullptr;
}

// Runs on the timer and once more at closing. It does nothing unless the active manager belongs to
// the node the file was opened for, so one drone's nonces never go into another drone's file.
void DroneConnection::saveNonceMemory() {
  const std::shared_ptr<DroneManager> manager = services_.activeDroneManager.value();
  if (!nonceMemory_ || !manager || manager->nodeAddress() != nonceMemoryNode_) {
    return;
  }
  const pylox::NonceFilter& link = manager->controller().transport().nonceFilter();
  const pylox::NonceFilter* videoNonces =
      services_.videoGateService->streamNonces(nonceMemoryNode_, kDroneVideoStream);
  // Used when the gate has no stream for this node, so that the link's nonces are still saved.
  const pylox::NonceFilter none(1);
  const pylox::NonceFilter& video = videoNonces != nullptr ? *videoNonces : none;
  const std::pair admissions{link.admissions(), video.admissions()};
  // With counts of 40 and 7 saved, a tick that finds 40 and 7 again skips the write, and one that
  // finds 41 and 7 writes. After a failed write each tick tries again, even with unchanged counts.
  if (admissions == nonceMemorySaved_ && !nonceMemoryFailing_) {
    return;
  }
  if (auto error = nonceMemory_->save(link, video)) {
    // One warning for a whole run of failures; a successful save arms it again.
    if (!nonceMemoryFailing_) {
      common::logWarning(common::lcLink(), "The drone's nonce memory is not kept", error);
    }
    nonceMemoryFailing_ = true;
    return;
  }
  nonceMemoryFailing_ = false;
  nonceMemorySaved_ = admissions;
}

// Must run while the active manager is still set, since `saveNonceMemory` reads the filters
// through it. The file is kept for the next connection.
void DroneConnection::saveNonceMemoryLast() {
  saveNonceMemory();
  forgetNonceMemory(false);
}

// `removeFile` is true when the drone is replaced or unregistered, and false when the connection
// merely closes and the drone stays stored.
void DroneConnection::forgetNonceMemory(bool removeFile) {
  nonceMemoryTimer_.cancel();
  if (nonceMemory_ && removeFile) {
    nonceMemory_->remove();
  }
  nonceMemory_.reset();
}

// Called whatever the armed state is, so the manual control actor's `stop` has to accept an actor
// that was not running.
void DroneConnection::stopDroneServices() {
  services_.manualControlActor->stop();
  services_.cameraControlActor->stop();
  services_.cameraTargetService->stop();
}

// The old requester is disposed before the value goes back to loading, so the old drone's
// description does not linger. The new one stays idle until `connect` starts it.
void DroneConnection::renewRequester() {
  services_.deviceDescriptionRequester->dispose();
  services_.devicesDescription.set(StationServices::DevicesDescription::loading());
  services_.deviceDescriptionRequester =
      std::make_unique<DeviceDescriptionRequester>(services_.devicesDescription);
}

// The place in line is taken without suspending, which is what keeps turns in call order.
std::shared_ptr<DroneConnection::TurnRequest> DroneConnection::requestTurn() {
  auto request = std::make_shared<TurnRequest>();
  if (!turnTaken_) {
    turnTaken_ = true;
    request->holds = true;
  } else {
    turnQueue_.push_back(request);
  }
  return request;
}

common::Task<void> DroneConnection::waitTurn(std::shared_ptr<TurnRequest> request) {
  // `granted` is never completed for a request that got the turn at once, so waiting on it would
  // not end.
  if (request->holds) {
    co_return;
  }
  const common::Completer<void> granted = request->granted;
  co_await granted;
}

// If A holds the turn while B and C wait and B's coroutine is destroyed, B is merely erased; when
// A ends, the turn passes to C.
void DroneConnection::releaseTurn(const std::shared_ptr<TurnRequest>& request) {
  if (!request->holds) {
    std::erase(turnQueue_, request);
    return;
  }
  request->holds = false;
  turnTaken_ = false;
  if (turnQueue_.empty()) {
    return;
  }
  std::shared_ptr<TurnRequest> next = std::move(turnQueue_.front());
  turnQueue_.pop_front();
  turnTaken_ = true;
  next->holds = true;
  // Completed last, when the queue and both flags already show the new holder, so the state is
  // consistent however soon the waiter resumes.
  next->granted.complete();
}

common::Task<bool> DroneConnection::onDroneRegistered(RegisteredDrone drone) {
  if (closed_) {
    co_return false;
  }
  auto request = requestTurn();
  // Created before the wait, so a caller destroyed while queued still leaves the line and cannot
  // block those behind it.
  const Turn turn(*this, request);
  co_await waitTurn(request);
  // Checked again because the connection may have closed during the wait.
  if (closed_) {
    co_return false;
  }
  auto stored = co_await handOffInTurn(std::move(drone));
  co_return stored;
}

common::Task<bool> DroneConnection::handOffInTurn(RegisteredDrone drone) {
  // One transaction: a failed write must not leave the station with no drone stored.
  auto saveError = co_await services_.droneStorageService->replaceAllWith(drone);
  if (saveError) {
    reportUserError("Failed to save drone information.", saveError);
    co_return false;
  }
  common::logInfo(common::lcLink(),
                  "Saved registered drone to SQLite (ID: " + drone.node.toString() + ")");
  // The drone is stored by now, so the answer is true even though nothing connects;
  // `connectStored` can pick it up later.
  if (closed_) {
    co_return true;
  }
  if (std::shared_ptr<DroneManager> old = services_.activeDroneManager.value()) {
    forgetNonceMemory(true);
    renewRequester();
    stopDroneServices();
    services_.videoGateService->removeStream(old->nodeAddress(), kDroneVideoStream);
    // Observers lose the old manager before it is disposed, and none is active until `connect`
    // publishes the new one.
    services_.activeDroneManager.set(nullptr);
    old->dispose();
  }
  auto error = co_await connect(std::move(drone));
  // The result tells only whether the drone was stored, so a failed connection is published and
  // true is still returned.
  if (error) {
    reportUserError("Failed to register new drone.", error);
  }
  co_return true;
}

common::Task<common::QxErrorPtr> DroneConnection::unregister(common::NodeAddress address) {
  auto request = requestTurn();
  const Turn turn(*this, request);
  // There is no closed check here as in `onDroneRegistered`, because `unregisterInTurn` makes it
  // first thing.
  co_await waitTurn(request);
  auto error = co_await unregisterInTurn(address);
  co_return error;
}

common::Task<common::QxErrorPtr> DroneConnection::unregisterInTurn(common::NodeAddress address) {
  // This local reference keeps the manager alive across the await, even if the active one is
  // replaced meanwhile.
  std::shared_ptr<DroneManager> manager = services_.activeDroneManager.value();
  if (!manager || closed_) {
    co_return common::InternalError::create("No active drone manager to unregister");
  }
  if (manager->nodeAddress() != address) {
    co_return common::InternalError::create("Active drone manager address mismatch");
  }
  // The drone erases its registration first. If that fails, the connection and the stored record
  // stay as they were, and the call can be repeated.
  auto eraseError = co_await manager->controller().unregister();
  if (eraseError) {
    co_return eraseError;
  }
  // Whatever replaced or closed the connection meanwhile is left alone.
  if (closed_ || services_.activeDroneManager.value() != manager) {
    co_return common::InternalError::create("Active drone manager address mismatch");
  }
  stopDroneServices();
  forgetNonceMemory(true);
  services_.videoGateService->removeStream(address, kDroneVideoStream);
  services_.droneVideoController->clearDataSource();
  services_.deviceDescriptionRequester->dispose();
  services_.activeDroneManager.set(nullptr);
  services_.devicesDescription.set(StationServices::DevicesDescription::loading());
  services_.deviceDescriptionRequester =
      std::make_unique<DeviceDescriptionRequester>(services_.devicesDescription);
  manager->dispose();

  auto targetError = co_await services_.gotoTargetDbService->remove(address);
  // A leftover target is reported but does not stop the drone's own record from being deleted.
  if (targetError) {
    reportUserError("Failed to clear GoTo target", targetError);
  }
  // The connection is already gone at this point, so an error returned here concerns only the
  // stored record.
  auto deleteError = co_await services_.droneStorageService->deleteDrone(address);
  co_return deleteError;
}

}  // namespace lumvane
