/*
 * Drives one drone over a transport. Requests pass through sendRequest, which races them against a
 * shared time limit; the command methods then check the acknowledgement, and a null error means
 * success. Heartbeats and manual control go out with nothing reported back. Incoming data reaches
 * onData, which relays it to the channel of its message id, while status texts are gathered into a
 * trimmed log. dispose stops the timer and the subscriptions before it closes the channels and the
 * transport.
 */
#include "lumvane/drone_controller/drone_controller.h"

#include <cctype>
#include <limits>
#include <utility>

#include "common/logger/logger.h"
#include "common/time/iso_time.h"
#include "korvesta/types/manet/mission.h"
#include "korvesta/types/manet/registration.h"

namespace lumvane {

namespace {

using common::InternalError;
using common::MessageInfo;
using common::QxErrorPtr;
using common::Result;
using common::Task;
using zaddle::ZaddleProtocolMessage;

constexpr std::int64_t kMissionRefused = 65535;

Task<Result<MessageInfo>> sendThroughTransport(pylox::Transport* transport,
                                               ZaddleProtocolMessage message) {
  auto reply = co_await transport->sendRequest(message);
  co_return reply;
}

QxErrorPtr bufferError(const zaddle::BufferError& error,
                       common::SourceLocation location = common::SourceLocation::current()) {
  return InternalError::create(error.toString(), location);
}

// The reply's payload as an M, or the decoder's error in its logged form.
template <typename M>
Result<M> decodeReply(const MessageInfo& reply,
                      common::SourceLocation location = common::SourceLocation::current()) {
  auto decoded = M::deserialize(reply.payload());
  if (!decoded.message) {
    // The location is handed on because bufferError's own default would name this helper instead
    // of the code that asked for the decoding.
    return bufferError(*decoded.error, location);
  }
  return std::move(*decoded.message);
}

template <typename M>
ZaddleProtocolMessage messageOf(M body) {
  return ZaddleProtocolMessage::of(M::kMessageId, std::move(body));
}

}  // namespace

// The outer limit of the requests of one controller on a single timer, armed for the earliest
// deadline while requests wait. Requests mostly follow one another, so the timer armed for the
// first serves those after it: a timer of its own per request costs more than the request.
class RequestLimits : public std::enable_shared_from_this<RequestLimits> {
 public:
  using Outcome = common::Completer<std::optional<Result<MessageInfo>>>;

  // Withdraws its request from the limits when it goes.
  class Watch {
   public:
    Watch(std::shared_ptr<RequestLimits> limits, std::uint64_t id) noexcept
        : limits_(std::move(limits)), id_(id) {}
    // A copy would withdraw the same id as soon as either one went, while the request still waits.
    // watch() can still return a Watch by value, as it is built directly in the caller's place.
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { limits_->withdraw(id_); }

   private:
    std::shared_ptr<RequestLimits> limits_;
    std::uint64_t id_;
  };

  // Completes `outcome` with nothing once the limit has passed, unless withdrawn first.
  [[nodiscard]] Watch watch(Outcome outcome) {
    const std::uint64_t id = ++lastId_;
    const common::Duration deadline = common::Scheduler::current().now() + kLimit;
    watched_.emplace(id, Watched{deadline, std::move(outcome)});
    // Deadlines only grow, so an armed timer is due no later than this one.
    if (!timer_.active()) {
      // Say the limit were 10: requests at 0 and 2 leave the timer at 10. If the first is answered
      // at 3, the timer still fires at 10, and expire finds the second due at 12 and arms for the
      // remaining 2.
      armFor(deadline);
    }
    return Watch(shared_from_this(), id);
  }

 private:
  static constexpr common::Duration kLimit = DroneController::kRequestLimit;

  struct Watched {
    common::Duration deadline;
    Outcome outcome;
  };

  void withdraw(std::uint64_t id) {
    // Erasing nothing means expire already took the entry out. While others wait the timer stays,
    // even if it was armed for this request.
    if (watched_.erase(id) == 0 || !watched_.empty()) {
      return;
    }
    // The next request usually comes on this same turn and keeps the timer; with none, it goes.
    common::postLater([weak = weak_from_this()] {
      // By now the limits may be destroyed, hence the weak pointer, or a new request may be
      // waiting, hence the second look at the map; without it that request would lose its timer.
      if (const auto limits = weak.lock(); limits && limits->watched_.empty()) {
        limits->timer_.cancel();
      }
    });
  }

  void armFor(common::Duration deadline) {
    auto& scheduler = common::Scheduler::current();
    timer_ = scheduler.after(deadline - scheduler.now(), [this] { expire(); });
  }

  void expire() {
    const common::Duration now = common::Scheduler::current().now();
    while (!watched_.empty() && watched_.begin()->second.deadline <= now) {
      // The entry is erased before its outcome completes, because completion may resume the
      // waiting request and destroy its Watch. withdraw then finds no entry and returns at once,
      // and the loop reads the front afresh each round.
      const Outcome outcome = std::move(watched_.begin()->second.outcome);
      watched_.erase(watched_.begin());
      outcome.complete(std::nullopt);
    }
    if (!watched_.empty()) {
      armFor(watched_.begin()->second.deadline);
    }
  }

  // By id, which rises with the deadline.
  std::map<std::uint64_t, Watched> watched_;
  std::uint64_t lastId_ = 0;
  common::Timer timer_;
};

namespace {

Task<void> forwardAnswer(Task<Result<MessageInfo>> request, RequestLimits::Outcome outcome) {
  auto answer = co_await request;
  outcome.complete(std::optional<Result<MessageInfo>>(std::move(answer)));
}

// The request's answer, or nothing when the limit passed first; the request is then cancelled.
Task<std::optional<Result<MessageInfo>>> withinLimit(std::shared_ptr<RequestLimits> limits,
                                                     Task<Result<MessageInfo>> request) {
  if (request.done()) {
    co_return std::optional<Result<MessageInfo>>(request.takeResult());
  }
  const RequestLimits::Outcome outcome;
  common::TaskScope race;
  // Copies of the outcome share one result, so the request and the limit race to fill it, and the
  // first resumes the await below.
  race.spawn(forwardAnswer(std::move(request), outcome));
  // Named so that it lives to the end of the function: a temporary would withdraw the limit on
  // this very line. Declared after the scope, it is destroyed first, so the limit is withdrawn
  // before the scope ends.
  const auto watch = limits->watch(outcome);
  auto answer = co_await outcome;
  co_return answer;
}

}  // namespace

// Drops whole lines from the front when the log grows past the limit. With lines ab and cd in the
// log, adding ef makes 9 characters with line ends. A limit of 6 gives from = 3, already a line
// start, and keeps cd and ef. A limit of 5 gives from = 4, inside cd, so the cut moves to 6 and
// leaves ef. A limit of 2 fits no line, so ef stays whole at 3 characters.
std::string appendStatusLine(std::string log, std::string_view line, std::size_t limit) {
  log.append(line);
  log.push_back('\n');
  if (log.size() <= limit) {
    return log;
  }
  // The first line start from which the rest fits; failing that, the newest line's start.
  const std::size_t from = log.size() - limit;
  // The size exceeds the limit here, so from is at least 1 and from - 1 is a valid index. The
  // search cannot fail, since the log ends with the line end just added.
  std::size_t cut = log[from - 1] == '\n' ? from : log.find('\n', from) + 1;
  if (cut >= log.size()) {
    // Starting at size - 2 skips the line end that closes the newest line, so the one found closes
    // the line before it. With none, the newest line is the whole log and nothing is cut.
    const std::size_t previousEnd = log.rfind('\n', log.size() - 2);
    cut = previousEnd == std::string::npos ? 0 : previousEnd + 1;
  }
  log.erase(0, cut);
  return log;
}

std::optional<Parameter> fromParameterValue(const korvesta::ParameterValue& value) {
  auto number = korvesta::parameterNumber(value.valueType, value.value);
  auto defaultNumber = korvesta::parameterNumber(value.valueType, value.defaultValue);
  if (!number || !defaultNumber) {
    return std::nullopt;
  }
  return Parameter{value.name, *number, *defaultNumber, value.valueType, value.parameterSpace};
}

// Underscores are dropped and raise the next letter, and the flag starts true so that the first
// letter is raised too: status_text becomes StatusText.
std::string messageClassName(std::string_view schemaName) {
  std::string name;
  name.reserve(schemaName.size());
  bool upper = true;
  for (const char c : schemaName) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return name;
}

DroneController::DroneController(common::NodeAddress nodeAddress,
                                 std::unique_ptr<pylox::Transport> transport,
                                 RequestSender requestSender)
    : nodeAddress_(nodeAddress),
      transport_(std::move(transport)),
      requestSender_(std::move(requestSender)),
      requestLimits_(std::make_shared<RequestLimits>()) {
  if (!requestSender_) {
    // Takes the pointer from the member, since the constructor's parameter has been moved from and
    // is null by now. The controller owns the transport, so this sender must not be used once the
    // controller is gone.
    requestSender_ = [transport = transport_.get()](ZaddleProtocolMessage message) {
      return sendThroughTransport(transport, std::move(message));
    };
  }
  dataSubscription_ = transport_->guarantor().dataStream().listen(
      [this](const MessageInfo& info) { onData(info); },
      [this](const QxErrorPtr& error) { onDataError(error); }, [this] { closeChannels(); });
  if (auto statusTexts = getTelemetryStream<korvesta::StatusText>()) {
    statusTextSubscription_ = statusTexts->listen([this](const korvesta::StatusText& status) {
      totalStatusText_.set(appendStatusLine(totalStatusText_.value(), status.text));
    });
  }
  candidateSubscription_ = transport_->candidates().listen(
      [this](const common::Endpoint& candidate) { scope_.spawn(confirmCandidate(candidate)); });
  heartbeatTimer_ =
      common::Scheduler::current().every(kHeartbeatPeriod, [this] { sendHeartbeat(); });
}

DroneController::~DroneController() { dispose(); }

// Creates the channel on first use. An id beyond the table makes at() throw std::out_of_range, and
// so does a negative one, which the cast turns into a huge index.
common::StreamController<MessageInfo>& DroneController::channelFor(std::int64_t messageId) {
  auto& channel = messageControllers_.at(static_cast<std::size_t>(messageId));
  if (!channel) {
    channel = std::make_unique<common::StreamController<MessageInfo>>();
  }
  return *channel;
}

void DroneController::onData(const MessageInfo& info) {
  // Unlike in channelFor, an id outside the table is dropped quietly, as is one whose channel was
  // not created. The cast makes a negative id huge, so one comparison covers both ends.
  const auto id = static_cast<std::size_t>(info.id());
  if (id < messageControllers_.size()) {
    if (const auto& channel = messageControllers_[id]) {
      channel->relay(info);
    }
  }
}

void DroneController::onDataError(const QxErrorPtr& error) {
  for (const auto& channel : messageControllers_) {
    if (channel) {
      channel->addError(error);
    }
  }
}

// The reset empties each slot, so a second run, say from dispose after the stream ended, finds
// nothing to close, and a later channelFor makes a fresh channel.
void DroneController::closeChannels() {
  for (auto& channel : messageControllers_) {
    if (channel) {
      channel->close();
      channel.reset();
    }
  }
}

Task<void> DroneController::confirmCandidate(common::Endpoint candidate) {
  // The answer makes the sender an endpoint inside the link; one that never answers is forgotten
  // there, so nothing is left to do with the outcome.
  const auto reply = co_await transport_->confirm(
      candidate, messageOf(korvesta::VehicleDevicesDescriptionRequest()));
  static_cast<void>(reply);
}

void DroneController::logUndecodable(std::int64_t messageId, std::string_view schemaName) {
  if (common::isLoggable(common::lcLink(), common::LogLevel::fine)) {
    common::logDebug(common::lcLink(),
                     "DroneController.getTelemetryStream failed to deserialize message id=" +
                         std::to_string(messageId) + " as " + messageClassName(schemaName));
  }
}

common::Stream<MessageInfo> DroneController::telemetryStream() const {
  return transport_->guarantor().dataStream();
}

common::Stream<MessageInfo> DroneController::outgoingMessages() const {
  return transport_->outgoingMessages();
}

pylox::PeerStats DroneController::peerStats() const { return transport_->peerStats(); }

common::Stream<pylox::UdpTrafficStats> DroneController::udpTrafficStats() const {
  return transport_->udpTrafficStats();
}

void DroneController::sendHeartbeat() {
  korvesta::Heartbeat heartbeat;
  heartbeat.time = common::wallNow().time_since_epoch().count();
  sendMessageOf(heartbeat);
}

// Aliasing an empty shared_ptr gives a pointer that never deletes the body, so the caller keeps
// ownership and must keep the body alive until this call returns.
void DroneController::sendMessage(const zaddle::Serializable& body, std::int64_t messageId) {
  // The body is copied into the frame at once; the wrapper need not own it.
  const ZaddleProtocolMessage message(
      messageId, std::shared_ptr<const zaddle::Serializable>(std::shared_ptr<void>(), &body));
  (void)transport_->sendData(message);
}

// Two sorts of timeout end as the same UserError: an empty answer, when RequestLimits gave up
// first, and a TimeoutError reported by the sender itself. Other errors pass through unchanged.
Task<Result<MessageInfo>> DroneController::sendRequest(ZaddleProtocolMessage message) {
  auto answer = co_await withinLimit(requestLimits_, requestSender_(std::move(message)));
  if (!answer) {
    co_return common::UserError::create(
        "Timeout",
        common::TimeoutError::create("Unexpected Timeout - guarantor did not complete future"));
  }
  if (answer->ok()) {
    co_return std::move(*answer);
  }
  const QxErrorPtr error = answer->error();
  if (dynamic_cast<const common::TimeoutError*>(error.get()) != nullptr) {
    co_return common::UserError::create("Timeout", error);
  }
  co_return error;
}

Task<QxErrorPtr> DroneController::sendCommand(ZaddleProtocolMessage message) {
  auto reply = co_await sendRequest(std::move(message));
  if (!reply.ok()) {
    co_return reply.error();
  }
  co_return getErrorFromAckResponse(reply.value());
}

// Null means the command was accepted. To get there the reply must be an Ack, must decode, and
// must carry 0 in its error field.
QxErrorPtr DroneController::getErrorFromAckResponse(const MessageInfo& reply) {
  if (reply.id() != korvesta::Ack::kMessageId) {
    return InternalError::create("Non ack response for sent command, " +
                                 std::to_string(reply.id()));
  }
  auto ack = decodeReply<korvesta::Ack>(reply);
  if (!ack.ok()) {
    return ack.error();
  }
  if (ack.value().error == 0) {
    return nullptr;
  }
  return InternalError::create(common::escapeControlCharacters(ack.value().errorStr));
}

Task<QxErrorPtr> DroneController::sendSystemCommand(korvesta::SystemCommandType cmd,
                                                    std::int64_t param0, std::int64_t param1) {
  korvesta::SystemCommand command;
  command.cmd = cmd;
  command.param0 = param0;
  command.param1 = param1;
  auto error = co_await sendCommand(messageOf(std::move(command)));
  co_return error;
}

// The flight id travels as param1 and must fit in 32 signed bits: 2147483648, one past the top, is
// refused before anything is sent. The 1 in param0 arms, where disarm sends 0.
Task<QxErrorPtr> DroneController::arm(std::int64_t flightId) {
  if (flightId < std::numeric_limits<std::int32_t>::min() ||
      flightId > std::numeric_limits<std::int32_t>::max()) {
    co_return InternalError::create("Flight id out of range: " + std::to_string(flightId));
  }
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kArmDisarm, 1, flightId);
  co_return error;
}

Task<QxErrorPtr> DroneController::disarm() {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kArmDisarm, 0, 0);
  co_return error;
}

Task<QxErrorPtr> DroneController::setMode(korvesta::ControlMode mode) {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kSetMode,
                                          static_cast<std::int64_t>(mode), 0);
  co_return error;
}

Task<QxErrorPtr> DroneController::takePhoto() {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kTakePhoto, 0, 0);
  co_return error;
}

Task<QxErrorPtr> DroneController::sendCameraCommand(korvesta::CameraCommand command, bool flag) {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kCamera,
                                          static_cast<std::int64_t>(command), flag ? 1 : 0);
  co_return error;
}

Task<QxErrorPtr> DroneController::sendSensorCalibrationCommand(korvesta::SensorType sensor) {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kSensorCalibration,
                                          static_cast<std::int64_t>(sensor), -1);
  co_return error;
}

Task<QxErrorPtr> DroneController::setCameraMode(korvesta::CameraMode mode) {
  auto error = co_await sendSystemCommand(korvesta::SystemCommandType::kSetCameraMode,
                                          static_cast<std::int64_t>(mode), 0);
  co_return error;
}

Task<QxErrorPtr> DroneController::unregister() {
  auto error = co_await sendCommand(messageOf(korvesta::NodeConfigEraseRequest()));
  co_return error;
}

Task<QxErrorPtr> DroneController::trackObject(std::int64_t x, std::int64_t y,
                                              std::int64_t timestamp,
                                              korvesta::CameraControlFlags flags) {
  korvesta::StartTracking tracking;
  tracking.x = x;
  tracking.y = y;
  tracking.timestamp = timestamp;
  tracking.cameraControlFlags = flags;
  auto error = co_await sendCommand(messageOf(std::move(tracking)));
  co_return error;
}

// Reads the table page by page, each time from the number of items received so far. With 5
// parameters arriving 2 at a time the offsets are 0, 2 and 4, and the third reply brings the count
// to 5, which ends the loop. A failed page ends the whole read with its error, and the pages
// before it are dropped.
Task<Result<DroneController::Parameters>> DroneController::getAllParameters() {
  Parameters parameters;
  // Names mostly follow the one before them in the map's order (a page lists them by name or by
  // number), so each goes in at a hint just after the last, without a walk down the tree; a wrong
  // hint only costs the walk.
  auto after = parameters.end();
  std::int64_t counted = 0;
  for (;;) {
    korvesta::ParameterRequest request;
    request.offs = counted;
    request.count = kParameterPageSize;
    auto reply = co_await sendRequest(messageOf(std::move(request)));
    if (!reply.ok()) {
      co_return reply.error();
    }
    const MessageInfo& info = reply.value();
    if (info.id() != korvesta::ParameterUpdate::kMessageId) {
      co_return InternalError::create("Unknown response for parameter request command, " +
                                      std::to_string(info.id()));
    }
    auto update = decodeReply<korvesta::ParameterUpdate>(info);
    if (!update.ok()) {
      co_return update.error();
    }
    // Straight into the table, with no page of items in between.
    const auto [itemCount, error] = korvesta::readParameterItems(
        update.value().params, [&parameters, &after](korvesta::ParameterValue&& value) {
          auto name = value.name;
          // A name seen again overwrites the earlier value. Map iterators stay valid through later
          // insertions, so the position after this entry can serve as the next hint.
          after = std::next(parameters.insert_or_assign(after, std::move(name), std::move(value)));
        });
    if (error) {
      co_return bufferError(*error);
    }
    // Items are counted, not map entries: with a repeated name the map stays smaller than the
    // total, and its size might never reach it.
    counted += *itemCount;
    if (counted >= update.value().totalCount) {
      co_return std::move(parameters);
    }
    // Tested after the total, so a table of 0 parameters returns an empty map. Without this test
    // an empty page would leave the offset unchanged and the same request could repeat without
    // end.
    if (*itemCount == 0) {
      co_return InternalError::create("Parameter request made no progress");
    }
  }
}

// A write is answered by a ParameterAck with a numeric code, not by the Ack that sendCommand
// expects, so the reply is checked here.
Task<QxErrorPtr> DroneController::setParameter(korvesta::ParameterValue value) {
  auto reply = co_await sendRequest(messageOf(korvesta::parameterWrite(value)));
  if (!reply.ok()) {
    co_return reply.error();
  }
  const MessageInfo& info = reply.value();
  if (info.id() != korvesta::ParameterAck::kMessageId) {
    co_return InternalError::create("Non ack response for sent command, " +
                                    std::to_string(info.id()));
  }
  auto ack = decodeReply<korvesta::ParameterAck>(info);
  if (!ack.ok()) {
    co_return ack.error();
  }
  if (ack.value().error != 0) {
    co_return InternalError::create("Parameter ack error - " + std::to_string(ack.value().error));
  }
  co_return nullptr;
}

Task<QxErrorPtr> DroneController::loadMission(std::vector<std::uint8_t> bytes, std::int64_t hash) {
  korvesta::BinaryData data;
  data.binaryDataType = korvesta::BinaryDataType::kMission;
  data.dataHash = hash;
  // The mission goes out as one block, at offset 0 with a total equal to its own size. That size
  // has to be read before the bytes are moved into the payload.
  data.offs = 0;
  data.totalSize = static_cast<std::int64_t>(bytes.size());
  data.payload = std::move(bytes);
  auto reply = co_await sendRequest(messageOf(std::move(data)));
  if (!reply.ok()) {
    co_return reply.error();
  }
  auto ack = decodeReply<korvesta::BinaryDataAck>(reply.value());
  if (!ack.ok()) {
    co_return ack.error();
  }
  if (ack.value().error != 0) {
    co_return InternalError::create("Binary data ack error - " + std::to_string(ack.value().error));
  }
  co_return nullptr;
}

Task<QxErrorPtr> DroneController::startMission(std::int64_t hash) {
  korvesta::MissionStart start;
  start.missionHash = hash;
  start.resume = 0;
  start.startOffset = 0;
  start.startProgress = 0.0;
  auto reply = co_await sendRequest(messageOf(std::move(start)));
  if (!reply.ok()) {
    co_return reply.error();
  }
  auto ack = decodeReply<korvesta::MissionStartAck>(reply.value());
  if (!ack.ok()) {
    co_return ack.error();
  }
  // A refusal is told by this one counter value; any other counts as a started mission.
  if (ack.value().missionCounter == kMissionRefused) {
    co_return InternalError::create("Mission start ack error");
  }
  co_return nullptr;
}

// Sends the same message as confirmCandidate, but through sendRequest, so the time limit applies
// and the decoded description is handed back.
Task<Result<korvesta::VehicleDevicesDescription>> DroneController::requestDevicesDescription() {
  common::logInfo(common::lcLink(), "Requesting devices description");
  auto reply = co_await sendRequest(messageOf(korvesta::VehicleDevicesDescriptionRequest()));
  if (!reply.ok()) {
    co_return reply.error();
  }
  const MessageInfo& info = reply.value();
  if (info.id() != korvesta::VehicleDevicesDescription::kMessageId) {
    co_return InternalError::create("Unknown response for device description request command, " +
                                    std::to_string(info.id()));
  }
  auto description = decodeReply<korvesta::VehicleDevicesDescription>(info);
  co_return std::move(description);
}

void DroneController::sendManualControl(std::array<std::int64_t, 4> controls) {
  korvesta::VehicleManualControl control;
  control.controls = controls;
  sendMessageOf(control);
}

void DroneController::sendCameraManualControl(double x, double y, std::int64_t zoom,
                                              korvesta::CameraControlFlags flags) {
  korvesta::CameraManualControl control;
  control.xSp = x;
  control.ySp = y;
  control.zoom = zoom;
  control.focus = 0;
  control.flags = flags;
  sendMessageOf(control);
}

void DroneController::sendSetTargetLla(const korvesta::SetTargetLla& target) {
  sendMessage(target, korvesta::SetTargetLla::kMessageId);
}

// Also run by the destructor. The sources are cancelled first so that no handler works on closing
// channels or a disposed transport. closeChannels is called here because the cancelled data
// subscription no longer does it when the stream ends.
void DroneController::dispose() {
  heartbeatTimer_.cancel();
  candidateSubscription_.cancel();
  statusTextSubscription_.cancel();
  dataSubscription_.cancel();
  closeChannels();
  transport_->dispose();
}

}  // namespace lumvane
