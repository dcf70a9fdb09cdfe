#include "tools/simdrone/sim_vehicle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace simdrone {

namespace {

constexpr std::uint8_t kAckId = 46;
constexpr std::uint8_t kParameterUpdateId = 18;
constexpr std::uint8_t kParameterAckId = 19;
constexpr std::uint8_t kBinaryDataAckId = 35;
constexpr std::uint8_t kMissionStartAckId = 9;
constexpr std::uint8_t kDevicesDescriptionId = 242;
constexpr std::int64_t kMissionRefused = 65535;
constexpr double kMetresPerDegree = 111'320.0;

// SystemCommand cmd values the vehicle acts on.
constexpr std::int64_t kArmDisarm = 3;
constexpr std::int64_t kSetMode = 4;
constexpr std::int64_t kSetCameraMode = 13;
constexpr std::int64_t kCameraModeAuto = 0;

// VehicleStatus bits.
constexpr std::int64_t kArmedBit = 1 << 0;
constexpr std::int64_t kOnGroundBit = 1 << 1;
constexpr std::int64_t kRpmOutOfRangeBit = 1 << 0;
// CameraControlFlags tracking bit.
constexpr std::int64_t kTrackingBit = 1 << 8;

std::int64_t degE7(double degrees) { return std::llround(degrees * 1e7); }

Frame ackFrame(std::int64_t error = 0, const std::string& text = {}) {
  return frameOf(layouts::ack, Record().set("error", error).set("error_str", text));
}

const std::vector<RecordedFrame>& emptyRecord() {
  static const std::vector<RecordedFrame> kEmpty;
  return kEmpty;
}

}  // namespace

SimVehicle::SimVehicle(std::unique_ptr<SimDrone> drone) : drone_(std::move(drone)) {
  drone_->setDataHandler([this](const Frame& data) {
    received_[data.id].push_back(RecordedFrame{common::Scheduler::current().now(), 0, data});
  });
  drone_->setRequestFilter(
      [this](const Frame& request, std::uint32_t seq) { return onRequestCopy(request, seq); });
  for (const auto& layout :
       {&layouts::systemCommand, &layouts::startTracking, &layouts::nodeConfigEraseRequest,
        &layouts::parameterRequest, &layouts::parameterUpdate, &layouts::binaryData,
        &layouts::missionStart, &layouts::vehicleDevicesDescriptionRequest}) {
    drone_->setResponder(layout->id, [this](const Frame& request, const SimDrone::Reply& reply) {
      respond(request, reply);
    });
  }
  modelTimer_ = common::Scheduler::current().every(kModelPeriod, [this] { step(); });
}

void SimVehicle::setPolicy(std::uint8_t requestId, RequestPolicy policy) {
  policies_[requestId] = std::move(policy);
}

bool SimVehicle::onRequestCopy(const Frame& request, std::uint32_t seq) {
  requestCopies_[request.id].push_back(
      RecordedFrame{common::Scheduler::current().now(), seq, request});
  const auto policy = policies_.find(request.id);
  const int drop = policy == policies_.end() ? 0 : policy->second.dropFirstCopies;
  return ++copiesSeen_[seq] > drop;
}

void SimVehicle::respond(const Frame& request, const SimDrone::Reply& reply) {
  const auto found = policies_.find(request.id);
  const RequestPolicy policy = found == policies_.end() ? RequestPolicy() : found->second;
  if (policy.reply == RequestPolicy::Reply::never ||
      ++requestsTaken_[request.id] <= policy.ignoreFirstRequests) {
    return;
  }
  auto answer = answerTo(request);
  if (!answer.reply) {
    return;
  }
  const bool accepted = policy.reply == RequestPolicy::Reply::answer;
  auto send = [reply, frame = withPolicy(policy, std::move(*answer.reply)),
               effect = accepted ? std::move(answer.effect) : std::function<void()>()] {
    reply(frame);
    if (effect) {
      effect();
    }
  };
  if (policy.delay > common::Duration::zero()) {
    later(policy.delay, std::move(send));
  } else {
    send();
  }
}

Frame SimVehicle::withPolicy(const RequestPolicy& policy, Frame natural) const {
  switch (policy.reply) {
    case RequestPolicy::Reply::error:
      switch (natural.id) {
        case kAckId:
          return ackFrame(policy.errorCode, policy.errorText);
        case kMissionStartAckId:
          return frameOf(layouts::missionStartAck,
                         Record().set("mission_counter", kMissionRefused));
        case kParameterAckId:
        case kBinaryDataAckId:
          return Frame{natural.id, {static_cast<std::uint8_t>(policy.errorCode)}};
        default:
          return natural;
      }
    case RequestPolicy::Reply::undecodable:
      return Frame{natural.id, {}};
    case RequestPolicy::Reply::wrongId:
      return Frame{policy.wrongId, std::move(natural.payload)};
    default:
      return natural;
  }
}

SimVehicle::Answer SimVehicle::answerTo(const Frame& request) {
  const Layout* layout = nullptr;
  for (const auto* candidate :
       {&layouts::systemCommand, &layouts::startTracking, &layouts::nodeConfigEraseRequest,
        &layouts::parameterRequest, &layouts::parameterUpdate, &layouts::binaryData,
        &layouts::missionStart, &layouts::vehicleDevicesDescriptionRequest}) {
    if (candidate->id == request.id) {
      layout = candidate;
    }
  }
  if (layout == nullptr) {
    return {};
  }
  auto decoded = decode(*layout, request.payload);
  if (!decoded) {
    return {};
  }
  const Record& fields = decoded->record;
  switch (request.id) {
    case 37:
      return systemCommand(fields);
    case 67:
      return {ackFrame(), [this] {
                model_.tracking = true;
                sendTelemetry(layouts::gimbalCameraStatus.id);
              }};
    case 55:
      return {ackFrame(), {}};
    case 16:
      return parameterPage(fields);
    case 18:
      return parameterWrite(fields);
    case 31:
      return binaryData(fields);
    case 49:
      return missionStart(fields);
    default: {
      const Record sensor = Record()
                                .set("sensor_type", std::int64_t{1})
                                .set("id", std::int64_t{0})
                                .set("name", std::string("gyro0"))
                                .set("priority", std::int64_t{1})
                                .set("needs_calibration", std::int64_t{1});
      const Record device = Record().set("name", std::string("payload camera"));
      return {frameOf(layouts::vehicleDevicesDescription,
                      Record()
                          .set("sensors", std::vector<Record>{sensor})
                          .set("devices", std::vector<Record>{device})
                          .set("services", std::vector<Record>{})),
              {}};
    }
  }
}

SimVehicle::Answer SimVehicle::systemCommand(const Record& command) {
  const auto cmd = command.integer("cmd");
  const auto param0 = command.integer("param0");
  const auto param1 = command.integer("param1");
  switch (cmd) {
    case kArmDisarm:
      if (param0 == 0) {
        return {ackFrame(), [this] {
                  model_.armed = false;
                  model_.flightId = 0;
                  sendTelemetry(layouts::vehicleStatus.id);
                }};
      }
      return {ackFrame(), [this, param1] {
                if (arm_.report == ArmBehaviour::Report::never) {
                  return;
                }
                const auto flightId = arm_.report == ArmBehaviour::Report::otherFlightId
                                          ? arm_.otherFlightId
                                          : static_cast<std::int32_t>(param1);
                if (arm_.delay > common::Duration::zero()) {
                  later(arm_.delay, [this, flightId] { reportArmed(flightId); });
                } else {
                  reportArmed(flightId);
                }
              }};
    case kSetMode:
      return {ackFrame(), [this, param0] {
                model_.currentMode = param0;
                sendTelemetry(layouts::vehicleStatus.id);
              }};
    case kSetCameraMode:
      return {ackFrame(), [this, param0] {
                model_.cameraMode = param0;
                if (param0 == kCameraModeAuto) {
                  model_.zoom = 100;
                }
                sendTelemetry(layouts::gimbalCameraStatus.id);
              }};
    default:
      return {ackFrame(), {}};
  }
}

void SimVehicle::reportArmed(std::int32_t flightId) {
  model_.armed = true;
  model_.flightId = flightId;
  sendTelemetry(layouts::vehicleStatus.id);
}

SimVehicle::Answer SimVehicle::parameterPage(const Record& request) {
  const auto offs = request.integer("offs");
  const std::int64_t count = parameters_.pageSize;
  const auto& table = parameters_.parameters;
  Bytes params;
  if (parameters_.noProgressAt != offs) {
    const auto end = std::min<std::int64_t>(offs + count, static_cast<std::int64_t>(table.size()));
    for (auto i = offs; i < end; ++i) {
      const auto& parameter = table[static_cast<std::size_t>(i)];
      const auto item =
          encode(layouts::parameterValue, Record()
                                              .set("name", parameter.name)
                                              .set("value_type", parameter.valueType)
                                              .set("value", parameter.value)
                                              .set("default_value", parameter.defaultValue)
                                              .set("parameter_space", parameter.space));
      params.insert(params.end(), item.begin(), item.end());
    }
  }
  const auto total = static_cast<std::int64_t>(table.size()) - parameters_.overshoot +
                     parameters_.totalCountStep * parameterPagesServed_;
  return {frameOf(layouts::parameterUpdate,
                  Record().set("offs", offs).set("total_count", total).set("params", params)),
          [this] { ++parameterPagesServed_; }};
}

SimVehicle::Answer SimVehicle::parameterWrite(const Record& update) {
  auto item = decode(layouts::parameterValue, update.bytes("params"));
  if (!item) {
    return {};
  }
  const Record& fields = item->record;
  auto written =
      SimParameter{fields.text("name"), fields.integer("value_type"), fields.bytes("value"),
                   fields.bytes("default_value"), fields.integer("parameter_space")};
  const auto error = parameters_.writeError;
  return {frameOf(layouts::parameterAck, Record().set("error", error)),
          [this, written = std::move(written), error] {
            if (error != 0) {
              return;
            }
            auto& table = parameters_.parameters;
            const auto same = std::find_if(table.begin(), table.end(),
                                           [&](const auto& p) { return p.name == written.name; });
            if (same == table.end()) {
              table.push_back(written);
            } else {
              *same = written;
            }
          }};
}

SimVehicle::Answer SimVehicle::binaryData(const Record& data) {
  const Bytes& payload = data.bytes("payload");
  const auto hash = static_cast<std::uint64_t>(data.integer("data_hash"));
  auto items = parseMission(payload);
  std::int64_t error = 0;
  if (fnv1a64(payload) != hash) {
    error = 1;
  } else if (!items || static_cast<std::int64_t>(payload.size()) != data.integer("total_size")) {
    error = 2;
  }
  return {frameOf(layouts::binaryDataAck, Record().set("error", error)),
          [this, hash, error, items = std::move(items)] {
            if (error == 0) {
              missions_[hash] = *items;
            }
          }};
}

SimVehicle::Answer SimVehicle::missionStart(const Record& start) {
  const auto hash = static_cast<std::uint64_t>(start.integer("mission_hash"));
  const auto mission = missions_.find(hash);
  if (mission == missions_.end() || mission->second.empty()) {
    return {frameOf(layouts::missionStartAck, Record().set("mission_counter", kMissionRefused)),
            {}};
  }
  const auto& last = mission->second.back().fields;
  const std::array<double, 3> target{static_cast<double>(last.integer("lat")) / 1e7,
                                     static_cast<double>(last.integer("lon")) / 1e7,
                                     static_cast<double>(last.integer("alt")) / 1000.0};
  return {frameOf(layouts::missionStartAck, Record().set("mission_counter", missionCounter_)),
          [this, target] {
            ++missionCounter_;
            model_.currentMode = kModeGoto;
            model_.onGround = false;
            model_.target = target;
            sendTelemetry(layouts::vehicleStatus.id);
          }};
}

void SimVehicle::later(common::Duration delay, std::function<void()> work) {
  std::erase_if(pending_, [](const common::Timer& timer) { return !timer.active(); });
  pending_.push_back(common::Scheduler::current().after(delay, std::move(work)));
}

void SimVehicle::step() {
  if (!model_.target) {
    return;
  }
  const auto [lat, lon, alt] = *model_.target;
  const double north = (lat - model_.lat) * kMetresPerDegree;
  const double east =
      (lon - model_.lon) * kMetresPerDegree * std::cos(model_.lat * std::numbers::pi / 180.0);
  const double up = alt - model_.altMeters;
  const double distance = std::sqrt(north * north + east * east + up * up);
  if (distance <= kStepMeters) {
    model_.lat = lat;
    model_.lon = lon;
    model_.altMeters = alt;
    model_.target.reset();
    model_.currentMode = kModeHold;
    sendTelemetry(layouts::vehicleStatus.id);
    return;
  }
  const double share = kStepMeters / distance;
  model_.lat += (lat - model_.lat) * share;
  model_.lon += (lon - model_.lon) * share;
  model_.altMeters += up * share;
}

void SimVehicle::setTelemetryRate(std::uint8_t id, double perSecond) {
  auto& telemetry = telemetry_[id];
  telemetry.timer = {};
  if (perSecond <= 0) {
    return;
  }
  const auto period =
      std::chrono::duration_cast<common::Duration>(std::chrono::duration<double>(1.0 / perSecond));
  if (period >= kBurstPeriod) {
    telemetry.timer = common::Scheduler::current().every(period, [this, id] { sendTelemetry(id); });
    return;
  }
  const auto perBurst = std::max<std::int64_t>(
      1, std::llround(perSecond * std::chrono::duration<double>(kBurstPeriod).count()));
  telemetry.timer = common::Scheduler::current().every(kBurstPeriod, [this, id, perBurst] {
    for (std::int64_t i = 0; i < perBurst; ++i) {
      sendTelemetry(id);
    }
  });
}

void SimVehicle::setUndecodable(std::uint8_t id, bool undecodable) {
  telemetry_[id].undecodable = undecodable;
}

void SimVehicle::sendTelemetry(std::uint8_t id) {
  auto frame = telemetryFrame(id);
  const auto found = telemetry_.find(id);
  if (found != telemetry_.end() && found->second.undecodable) {
    frame.payload.resize(frame.payload.size() / 2);
  }
  ++telemetrySent_;
  drone_->sendData(std::move(frame));
}

Frame SimVehicle::telemetryFrame(std::uint8_t id) const {
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(common::Scheduler::current().now())
          .count();
  switch (id) {
    case 2:
      return frameOf(layouts::vehiclePosition,
                     Record()
                         .set("time", now)
                         .set("lat", degE7(model_.lat))
                         .set("lon", degE7(model_.lon))
                         .set("alt_el", std::llround(model_.altMeters * 1000.0))
                         .set("alt_gnd", std::llround(model_.altMeters * 1000.0))
                         .set("att_q_ned", std::vector<std::int64_t>{32767, 0, 0, 0}));
    case 5: {
      std::int64_t flags = 0;
      flags |= model_.armed ? kArmedBit : 0;
      flags |= model_.onGround ? kOnGroundBit : 0;
      return frameOf(layouts::vehicleStatus,
                     Record()
                         .set("bat_v", std::int64_t{16000})
                         .set("bat_level", std::int64_t{90})
                         .set("target_mode", model_.currentMode)
                         .set("current_mode", model_.currentMode)
                         .set("flags", flags)
                         .set("flight_id", std::int64_t{model_.flightId})
                         .set("motors_throttle", std::vector<std::int64_t>{0, 0, 0, 0})
                         .set("error_flags", model_.rpmError ? kRpmOutOfRangeBit : 0));
    }
    case 7:
      return frameOf(layouts::telemetryStats, Record().set("packets_received", std::int64_t{1}));
    case 10:
      return frameOf(layouts::gimbalCameraStatus,
                     Record()
                         .set("camera_mode", model_.cameraMode)
                         .set("zoom_sp", model_.zoom)
                         .set("zoom", model_.zoom)
                         .set("flags", model_.tracking ? kTrackingBit : 0)
                         .set("track_vec",
                              std::vector<double>(model_.trackVec.begin(), model_.trackVec.end())));
    case 33:
      return frameOf(layouts::statusText, Record()
                                              .set("time", now)
                                              .set("severity", std::int64_t{2})
                                              .set("text", model_.statusText));
    case 244:
      return frameOf(layouts::vehicleDevicesStatus,
                     Record().set("sensors_online", std::int64_t{1}));
    default: {
      const Record camera = Record()
                                .set("camera_type", std::int64_t{0})
                                .set("fov_h", 63.7)
                                .set("aspect_ratio", 16.0 / 9.0)
                                .set("deg_per_px", 0.05);
      return frameOf(layouts::videoState,
                     Record().set("camera_states", std::vector<Record>{camera}));
    }
  }
}

const std::vector<RecordedFrame>& SimVehicle::received(std::uint8_t id) const {
  const auto found = received_.find(id);
  return found == received_.end() ? emptyRecord() : found->second;
}

const std::vector<RecordedFrame>& SimVehicle::requestCopies(std::uint8_t id) const {
  const auto found = requestCopies_.find(id);
  return found == requestCopies_.end() ? emptyRecord() : found->second;
}

}  // namespace simdrone
