/*
 * Plays the drone's end of the link: it answers requests, flies a small flight model and reports
 * that model as telemetry. Incoming data frames set the sticks and the camera state, while request
 * copies pass a filter that can drop them before a responder builds an answer. An answer pairs a
 * reply frame with an effect, and the effect runs after the reply is handed over, and only if the
 * request's policy accepts it. A periodic step moves the model, and timers or state changes turn
 * its current state into frames. Time and timers come from the current scheduler.
 */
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
// Sent in the mission counter field itself, so a refusal has the same layout as an accepted start.
constexpr std::int64_t kMissionRefused = 65535;
// Holds along a meridian; a degree of longitude is shorter by the cosine of the latitude, about
// 75,900 m at 47 degrees.
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// The largest signed 32-bit value. Read as degrees times 1e7 it would be about 214.7, beyond any
// longitude, so it cannot pass for a real coordinate.
constexpr std::int64_t kNotAvailable = 2147483647;
// Raw stick value of full deflection: 5000 is half a stick.
constexpr std::int64_t kStickScale = 10000;
constexpr std::uint8_t kManualControlId = 11;
constexpr std::uint8_t kCameraControlId = 32;
// Picture width over which the field of view is spread to get degrees per pixel.
constexpr double kPicturePixels = 1280.0;

// SystemCommand cmd values the vehicle acts on.
constexpr std::int64_t kArmDisarm = 3;
constexpr std::int64_t kSetMode = 4;
constexpr std::int64_t kSetCameraMode = 13;
constexpr std::int64_t kCameraModeAuto = 0;

// VehicleStatus bits.
constexpr std::int64_t kArmedBit = 1 << 0;
constexpr std::int64_t kOnGroundBit = 1 << 1;
constexpr std::int64_t kRpmOutOfRangeBit = 1 << 0;
// CameraControlFlags tracking bit, and the light-mode bits: day, night and thermal.
constexpr std::int64_t kTrackingBit = 1 << 8;
// Together 14. Masking with this keeps other camera control flags out of the reported status,
// where the tracking bit (256) is combined with the light mode.
constexpr std::int64_t kLightModeBits = (1 << 1) | (1 << 2) | (1 << 3);
constexpr std::int64_t kGnssStandalone = 3;
// Eight bits set; subtracting one clears bit 0 and so reports a single device as offline.
constexpr std::int64_t kAllOnline = 255;
// Stands for "no landing pending", since 0 already means landing now.
constexpr std::int64_t kNoAutoland = 255;
constexpr std::int64_t kWifi = 1;

// The range includes hold (3), so a holding vehicle still follows fresh sticks and stays put
// without them.
bool sticksApply(std::int64_t mode) { return mode >= 1 && mode <= 3; }

// Attitude as w, x, y, z of the north-east-down frame (yaw, then pitch, then roll), scaled to i16.
std::vector<std::int64_t> attitudeQuaternion(double headingDeg, double pitchDeg, double rollDeg) {
  // Quaternions are built from half angles. Level at heading 90, cy and sy are both 0.7071, so w
  // and z come out as 23170 and x and y as 0.
  const double cy = std::cos(headingDeg * kRadiansPerDegree / 2);
  const double sy = std::sin(headingDeg * kRadiansPerDegree / 2);
  const double cp = std::cos(pitchDeg * kRadiansPerDegree / 2);
  const double sp = std::sin(pitchDeg * kRadiansPerDegree / 2);
  const double cr = std::cos(rollDeg * kRadiansPerDegree / 2);
  const double sr = std::sin(rollDeg * kRadiansPerDegree / 2);
  const std::array<double, 4> q{cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy,
                                cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy};
  std::vector<std::int64_t> scaled;
  for (const double component : q) {
    // A component of 1.0 scales to 32768, one more than an i16 holds. Level flight due north has
    // exactly that w, so without the clamp it would overflow.
    scaled.push_back(std::clamp<std::int64_t>(std::llround(component * 32768.0), -32767, 32767));
  }
  return scaled;
}

// Rounds rather than truncates: 47.0 becomes 470000000. Even 180 degrees (1.8e9) fits a signed
// 32-bit field.
std::int64_t degE7(double degrees) { return std::llround(degrees * 1e7); }

// Called without arguments it is the plain acceptance: error 0 and no text.
Frame ackFrame(std::int64_t error = 0, const std::string& text = {}) {
  return frameOf(layouts::ack, Record().set("error", error).set("error_str", text));
}

// Lets the record getters return a reference for an id that has no frames yet; a local vector
// would dangle.
const std::vector<RecordedFrame>& emptyRecord() {
  static const std::vector<RecordedFrame> kEmpty;
  return kEmpty;
}

}  // namespace

// The drone must not be null, as it is used at once. The handlers and the timer capture `this`, so
// the vehicle has to stay at one address for its whole life.
SimVehicle::SimVehicle(std::unique_ptr<SimDrone> drone) : drone_(std::move(drone)) {
  drone_->setDataHandler([this](const Frame& data) { onData(data); });
  drone_->setRequestFilter(
      [this](const Frame& request, std::uint32_t seq) { return onRequestCopy(request, seq); });
  // The same list stands in answerTo(). A request registered here but absent there would be
  // counted and then left without a reply.
  for (const auto& layout :
       {&layouts::systemCommand, &layouts::startTracking, &layouts::nodeConfigEraseRequest,
        &layouts::parameterRequest, &layouts::parameterUpdate, &layouts::binaryData,
        &layouts::missionStart, &layouts::vehicleDevicesDescriptionRequest}) {
    drone_->setResponder(layout->id, [this](const Frame& request, const SimDrone::Reply& reply) {
      respond(request, reply);
    });
  }
  // Runs from construction on, armed or not; step() itself decides whether there is anything to
  // move.
  modelTimer_ = common::Scheduler::current().every(kModelPeriod, [this] { step(); });
}

// Records the frame before decoding it, so a payload that fails to decode still shows up in
// received(). Data frames are stored with sequence number 0. Camera control and manual control
// then change state; other ids are only recorded.
void SimVehicle::onData(const Frame& data) {
  const auto now = common::Scheduler::current().now();
  received_[data.id].push_back(RecordedFrame{now, 0, data});
  // The listener gets a reference into the vector, which a later frame of the same id may
  // reallocate. It must copy what it wants to keep.
  if (receiptListener_) {
    receiptListener_(received_[data.id].back(), false);
  }
  if (data.id == kCameraControlId) {
    const auto camera = decode(layouts::cameraManualControl, data.payload);
    if (camera) {
      // Taken from each decoded camera control in any camera mode, and replaced as a whole: a
      // control without light bits resets the mode to 0.
      model_.lightMode = camera->record.integer("flags") & kLightModeBits;
    }
    // Zoom counts only in manual camera mode, and a value of zero or less leaves the last zoom in
    // place.
    if (camera && model_.cameraMode == kCameraManual && camera->record.integer("zoom") > 0) {
      model_.zoom = camera->record.integer("zoom");
    }
    return;
  }
  if (data.id != kManualControlId) {
    return;
  }
  // A control that does not decode leaves the old sticks and their time stamp alone, so they
  // simply age out.
  const auto decoded = decode(layouts::vehicleManualControl, data.payload);
  if (!decoded) {
    return;
  }
  const auto& controls = std::get<std::vector<std::int64_t>>(decoded->record.values.at("controls"));
  auto axis = [&](std::size_t i) {
    // 5000 becomes 0.5, and 12000 is limited to 1.0.
    return std::clamp(static_cast<double>(controls[i]) / kStickScale, -1.0, 1.0);
  };
  // The order of the controls on the wire is the field order of Sticks: roll, pitch, yaw, thrust.
  sticks_ = Sticks{axis(0), axis(1), axis(2), axis(3)};
  // flyManually() compares this stamp with its own time to tell fresh sticks from stale ones.
  sticksAt_ = now;
}

// Replaces the whole policy but resets no counters. Requests taken before this call still count
// towards the window that respond() ignores.
void SimVehicle::setPolicy(std::uint8_t requestId, RequestPolicy policy) {
  policies_[requestId] = std::move(policy);
}

// Decides whether one arriving copy of a request is taken. The copy is recorded and reported
// first, so dropped copies stay visible in requestCopies().
bool SimVehicle::onRequestCopy(const Frame& request, std::uint32_t seq) {
  requestCopies_[request.id].push_back(
      RecordedFrame{common::Scheduler::current().now(), seq, request});
  if (receiptListener_) {
    receiptListener_(requestCopies_[request.id].back(), true);
  }
  const auto policy = policies_.find(request.id);
  const int drop = policy == policies_.end() ? 0 : policy->second.dropFirstCopies;
  // Counted per sequence number, so repeats of one request add up while a new request starts
  // afresh. With dropFirstCopies at 2, copies one and two give false and the third gives true.
  return ++copiesSeen_[seq] > drop;
}

// Runs for a request whose copy was taken: counts it, lets the policy silence it, builds the
// natural answer, bends the reply to the policy and sends it now or later.
void SimVehicle::respond(const Frame& request, const SimDrone::Reply& reply) {
  const auto found = policies_.find(request.id);
  // Without a policy the defaults apply: answer at once and accept.
  const RequestPolicy policy = found == policies_.end() ? RequestPolicy() : found->second;
  // Counted before the check, so the first request of an id is number 1. Requests that end up
  // unanswered count too.
  const int taken = ++requestsTaken_[request.id];
  // With answerBeforeIgnoring 1 and ignoreFirstRequests 2, request 1 is answered, 2 and 3 are
  // ignored, and 4 is answered again.
  if (policy.reply == RequestPolicy::Reply::never ||
      (taken > policy.answerBeforeIgnoring &&
       taken <= policy.answerBeforeIgnoring + policy.ignoreFirstRequests)) {
    return;
  }
  auto answer = answerTo(request);
  // An undecodable request has no reply to bend, so it stays silent even under an error policy.
  if (!answer.reply) {
    return;
  }
  // Error, undecodable and wrong-id replies drop the effect, so the model stays as if the request
  // had never come.
  const bool accepted = policy.reply == RequestPolicy::Reply::answer;
  // The frame is built here, so a delayed reply carries the values from when the request arrived,
  // while the effect works on the model as it is when the delay ends.
  auto send = [reply, frame = withPolicy(policy, std::move(*answer.reply)),
               effect = accepted ? std::move(answer.effect) : std::function<void()>()] {
    // The reply goes first, so the station sees the acknowledgement ahead of the telemetry that an
    // effect sends.
    reply(frame);
    // Many answers have no effect, and calling an empty std::function throws.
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

// Chooses by the id of the natural reply, not of the request, because the reply's layout decides
// how an error can be expressed.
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
          // The code becomes the entire one-byte payload, so only its low eight bits survive: 256
          // would read as 0, a success.
          return Frame{natural.id, {static_cast<std::uint8_t>(policy.errorCode)}};
        // Parameter pages and device descriptions have no error form here and go out unchanged,
        // yet respond() still withholds their effect.
        default:
          return natural;
      }
    case RequestPolicy::Reply::undecodable:
      return Frame{natural.id, {}};
    case RequestPolicy::Reply::wrongId:
      // Only the id changes; the payload is still the one of the right reply.
      return Frame{policy.wrongId, std::move(natural.payload)};
    default:
      return natural;
  }
}

// Finds the layout by id, decodes the payload and hands the fields to the matching handler. An
// empty Answer means no reply, which is what an unknown id or a failed decode gives.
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
  // These numbers have to match the ids of the layouts listed above. A listed layout without its
  // own case falls through to the device description.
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
      // The sensor described here is the one whose online, ready, warning and calibrated bits the
      // device status reports in bit 0, so the two have to change together.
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

// Acknowledges each command with success, including those it does not know; the difference lies in
// the effect.
SimVehicle::Answer SimVehicle::systemCommand(const Record& command) {
  const auto cmd = command.integer("cmd");
  const auto param0 = command.integer("param0");
  const auto param1 = command.integer("param1");
  switch (cmd) {
    case kArmDisarm:
      // Zero disarms and any other value arms.
      if (param0 == 0) {
        // The velocity is cleared because step() skips a disarmed vehicle without a target, and
        // the last speed would otherwise stay in the telemetry.
        return {ackFrame(), [this] {
                  model_.armed = false;
                  model_.flightId = 0;
                  model_.currentMode = kModeNone;
                  model_.velocityNed = {0.0, 0.0, 0.0};
                  sendTelemetry(layouts::vehicleStatus.id);
                  announce("Disarmed");
                }};
      }
      // For arming, param1 is the flight id. The arm behaviour is read when the effect runs, so a
      // change made during a delayed reply still counts.
      return {ackFrame(), [this, param1] {
                if (arm_.report == ArmBehaviour::Report::never) {
                  return;
                }
                const auto flightId = arm_.report == ArmBehaviour::Report::otherFlightId
                                          ? arm_.otherFlightId
                                          : static_cast<std::int32_t>(param1);
                // This delay adds to the policy's: a reply held for 200 ms and an arm delay of 300
                // ms give the armed status 500 ms after the request.
                if (arm_.delay > common::Duration::zero()) {
                  later(arm_.delay, [this, flightId] { reportArmed(flightId); });
                } else {
                  reportArmed(flightId);
                }
              }};
    case kSetMode:
      return {ackFrame(), [this, param0] {
                model_.currentMode = param0;
                // step() flies to a target before it looks at the mode. Left in place, the target
                // would override a hold or land command.
                if (param0 != kModeGoto) {
                  model_.target.reset();
                }
                sendTelemetry(layouts::vehicleStatus.id);
                announce("Mode " + std::to_string(param0));
              }};
    case kSetCameraMode:
      return {ackFrame(), [this, param0] {
                model_.cameraMode = param0;
                // Automatic mode goes back to 1x, and onData() then ignores the station's zoom
                // until manual mode returns.
                if (param0 == kCameraModeAuto) {
                  model_.zoom = 100;
                }
                sendTelemetry(layouts::gimbalCameraStatus.id);
              }};
    default:
      return {ackFrame(), {}};
  }
}

// Home is where the vehicle is when the arming is reported, which with a delay may be later than
// the command.
void SimVehicle::reportArmed(std::int32_t flightId) {
  model_.armed = true;
  model_.flightId = flightId;
  model_.home = std::array<double, 3>{model_.lat, model_.lon, model_.altMeters};
  // Arming with no mode selected goes to hold, so the sticks work at once; a mode chosen earlier
  // is kept.
  if (model_.currentMode == kModeNone) {
    model_.currentMode = kModeHold;
  }
  sendTelemetry(layouts::vehicleStatus.id);
  announce("Armed");
}

// The text stays in the model, so periodic status texts repeat it until the next announcement.
void SimVehicle::announce(std::string text) {
  model_.statusText = std::move(text);
  sendTelemetry(layouts::statusText.id);
}

// Serves the records from the requested offset on. The page length comes from the table's
// pageSize, not from the request.
SimVehicle::Answer SimVehicle::parameterPage(const Record& request) {
  const auto offs = request.integer("offs");
  const std::int64_t count = parameters_.pageSize;
  const auto& table = parameters_.parameters;
  Bytes params;
  if (parameters_.noProgressAt != offs) {
    // With 25 parameters and pages of 10, offset 20 ends at 25 and yields five records. An offset
    // past the end yields an empty page.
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
      // Encoded records are laid end to end in one byte field.
      params.insert(params.end(), item.begin(), item.end());
    }
  }
  // With 25 parameters, an overshoot of 3, a step of 2 and two pages already served, the page
  // reports 25 - 3 + 4 = 26.
  const auto total = static_cast<std::int64_t>(table.size()) - parameters_.overshoot +
                     parameters_.totalCountStep * parameterPagesServed_;
  // The page counter rises after the page is sent, so the first page reports a total without any
  // step.
  return {frameOf(layouts::parameterUpdate,
                  Record().set("offs", offs).set("total_count", total).set("params", params)),
          [this] { ++parameterPagesServed_; }};
}

// A write whose record does not decode gets no reply at all, rather than an error.
SimVehicle::Answer SimVehicle::parameterWrite(const Record& update) {
  auto item = decode(layouts::parameterValue, update.bytes("params"));
  if (!item) {
    return {};
  }
  const Record& fields = item->record;
  auto written =
      SimParameter{fields.text("name"), fields.integer("value_type"), fields.bytes("value"),
                   fields.bytes("default_value"), fields.integer("parameter_space")};
  // Captured once, so that the acknowledgement and the effect agree even if the table is replaced
  // while the reply waits.
  const auto error = parameters_.writeError;
  return {frameOf(layouts::parameterAck, Record().set("error", error)),
          [this, written = std::move(written), error] {
            if (error != 0) {
              return;
            }
            auto& table = parameters_.parameters;
            // The name alone identifies a parameter. A match is overwritten whole, default value
            // included; a new name goes to the end, which raises the total that later pages
            // report.
            const auto same = std::find_if(table.begin(), table.end(),
                                           [&](const auto& p) { return p.name == written.name; });
            if (same == table.end()) {
              table.push_back(written);
            } else {
              *same = written;
            }
          }};
}

// Accepts one mission block after checking its hash, then its content and size, and stores it only
// when the reply says 0.
SimVehicle::Answer SimVehicle::binaryData(const Record& data) {
  const Bytes& payload = data.bytes("payload");
  // The field is signed; the cast restores the unsigned hash, so -1 compares as 2^64 - 1.
  const auto hash = static_cast<std::uint64_t>(data.integer("data_hash"));
  auto items = parseMission(payload);
  std::int64_t error = 0;
  // The hash is checked first, so a damaged block reports 1 even if its size is wrong too.
  if (fnv1a64(payload) != hash) {
    error = 1;
  } else if (!items || static_cast<std::int64_t>(payload.size()) != data.integer("total_size")) {
    error = 2;
  }
  return {frameOf(layouts::binaryDataAck, Record().set("error", error)),
          [this, hash, error, items = std::move(items)] {
            // Error 0 implies that parsing succeeded, which is what makes the dereference below
            // valid. A block sent again replaces the one under the same hash.
            if (error == 0) {
              missions_[hash] = *items;
            }
          }};
}

// Starts a mission by the hash under which binaryData() stored it, so the block has to be accepted
// first.
SimVehicle::Answer SimVehicle::missionStart(const Record& start) {
  const auto hash = static_cast<std::uint64_t>(start.integer("mission_hash"));
  const auto mission = missions_.find(hash);
  // An empty mission is refused as well, since back() below needs at least one item.
  if (mission == missions_.end() || mission->second.empty()) {
    return {frameOf(layouts::missionStartAck, Record().set("mission_counter", kMissionRefused)),
            {}};
  }
  // Only the last item is flown to. Its 470000000 becomes 47.0 degrees and an altitude of 120000
  // becomes 120 m.
  const auto& last = mission->second.back().fields;
  const std::array<double, 3> target{static_cast<double>(last.integer("lat")) / 1e7,
                                     static_cast<double>(last.integer("lon")) / 1e7,
                                     static_cast<double>(last.integer("alt")) / 1000.0};
  // The reply carries the counter before it rises, so the first accepted start reports 0.
  return {frameOf(layouts::missionStartAck, Record().set("mission_counter", missionCounter_)),
          [this, target] {
            ++missionCounter_;
            model_.currentMode = kModeGoto;
            model_.onGround = false;
            model_.target = target;
            sendTelemetry(layouts::vehicleStatus.id);
          }};
}

// Finished timers are removed on each call; otherwise the list would grow with each delayed reply.
void SimVehicle::later(common::Duration delay, std::function<void()> work) {
  std::erase_if(pending_, [](const common::Timer& timer) { return !timer.active(); });
  pending_.push_back(common::Scheduler::current().after(delay, std::move(work)));
}

CameraOptics SimVehicle::cameraOptics() const {
  // The floor of 1 keeps the division below from meeting zero. A zoom of 200 gives a factor of 2,
  // a field of view of 31.85 degrees and about 0.025 degrees per pixel.
  const double zoom = static_cast<double>(std::max<std::int64_t>(model_.zoom, 1)) / 100.0;
  const double fov = kWideFovDeg / zoom;
  return {fov, fov / kPicturePixels, zoom};
}

double SimVehicle::groundAt(double latitude, double longitude) const {
  return ground_ ? ground_(latitude, longitude) : 0.0;
}

// One model step, in order of precedence: the battery, then a target, then the mode. A vehicle
// that has no target and is not armed stays as it is.
void SimVehicle::step() {
  if (model_.armed) {
    // Each step takes 0.002 percent, so 95 percent lasts 4750 seconds armed, on the ground or in
    // the air.
    model_.batteryPercent = std::max(0.0, model_.batteryPercent - kDrainPerSecond * kStepSeconds);
  }
  if (model_.target) {
    flyTowards(*model_.target, gotoStep_);
    return;
  }
  if (!model_.armed) {
    return;
  }
  switch (model_.currentMode) {
    case kModeDescend:
    case kModeLand:
      descend();
      return;
    case kModeReturn:
      if (model_.home) {
        const auto [lat, lon, alt] = *model_.home;
        const double north = (lat - model_.lat) * kMetresPerDegree;
        const double east =
            (lon - model_.lon) * kMetresPerDegree * std::cos(lat * kRadiansPerDegree);
        // Beyond half a metre it flies home first; closer than that it descends.
        if (std::hypot(north, east) > 0.5) {
          // The larger altitude keeps the way home level or climbing: at 450 m with home at 400 m
          // it stays at 450 m and comes down only once overhead.
          flyTowards({lat, lon, std::max(alt, model_.altMeters)},
                     kMaxHorizontalSpeed * kStepSeconds);
          return;
        }
      }
      // Reached above home, or at once when there is no home, in which case it lands where it is.
      descend();
      return;
    default:
      // Other modes, go-to without a target among them, leave the model unchanged.
      if (sticksApply(model_.currentMode)) {
        flyManually();
      }
  }
}

void SimVehicle::flyManually() {
  const auto now = common::Scheduler::current().now();
  const bool fresh = sticksAt_ && now - *sticksAt_ <= kSticksTimeout;
  // Stale sticks count as centred: an airborne vehicle stops and levels out, and one on the ground
  // stays there.
  const Sticks sticks = fresh ? sticks_ : Sticks{};
  const bool lifting = sticks.thrust > 0;
  // On the ground only upward thrust has an effect; roll, pitch and yaw alone move nothing.
  if (model_.onGround && !lifting) {
    model_.velocityNed = {0.0, 0.0, 0.0};
    model_.rollDeg = 0.0;
    model_.pitchDeg = 0.0;
    return;
  }
  // Cleared before the move, because moveBy() sets it again if the step ends at or below the
  // ground.
  model_.onGround = false;
  // Full yaw turns 9 degrees per step. Adding 360 keeps the value positive, as fmod keeps the
  // sign: 5 - 9 + 360 gives 356.
  model_.headingDeg =
      std::fmod(model_.headingDeg + sticks.yaw * kMaxYawRate * kStepSeconds + 360.0, 360.0);
  const double forward = sticks.pitch * kMaxHorizontalSpeed;
  const double right = sticks.roll * kMaxHorizontalSpeed;
  const double heading = model_.headingDeg * kRadiansPerDegree;
  // Turns stick directions into north and east: at heading 90, 10 m/s forward becomes 0 north and
  // 10 east.
  const double north = forward * std::cos(heading) - right * std::sin(heading);
  const double east = forward * std::sin(heading) + right * std::cos(heading);
  const double up = sticks.thrust * kMaxVerticalSpeed;
  // Forward flight tips the nose down, which is a negative pitch.
  model_.pitchDeg = -sticks.pitch * kMaxTiltDeg;
  model_.rollDeg = sticks.roll * kMaxTiltDeg;
  // The third component points down, so climbing at 3 m/s is stored as -3.
  model_.velocityNed = {north, east, -up};
  moveBy(north * kStepSeconds, east * kStepSeconds, up * kStepSeconds);
}

// Moves one step along the straight line to the point, treating the surface as flat around the
// vehicle. Serves both mission targets and the way home.
void SimVehicle::flyTowards(const std::array<double, 3>& point, double stepMeters) {
  // Copies the coordinates. The point may be the model's own target, which is reset below.
  const auto [lat, lon, alt] = point;
  const double north = (lat - model_.lat) * kMetresPerDegree;
  const double east =
      (lon - model_.lon) * kMetresPerDegree * std::cos(model_.lat * kRadiansPerDegree);
  const double up = alt - model_.altMeters;
  const double distance = std::sqrt(north * north + east * east + up * up);
  model_.onGround = false;
  // Close to the point the bearing means little, so a nearly vertical move keeps its heading.
  if (std::hypot(north, east) > 0.5) {
    // East before north gives an angle clockwise from north; due west is -90, stored as 270.
    model_.headingDeg = std::fmod(std::atan2(east, north) / kRadiansPerDegree + 360.0, 360.0);
  }
  // Landing exactly on the point avoids overshooting it, and also covers a distance of 0, which
  // would divide by zero below.
  if (distance <= stepMeters) {
    model_.lat = lat;
    model_.lon = lon;
    model_.altMeters = alt;
    model_.velocityNed = {0.0, 0.0, 0.0};
    model_.pitchDeg = 0.0;
    // Only a target ends in hold with a status report. The way home sets none, so its mode stays
    // and the next step can begin the descent.
    if (model_.target) {
      model_.target.reset();
      model_.currentMode = kModeHold;
      sendTelemetry(layouts::vehicleStatus.id);
    }
    return;
  }
  // With 200 m to go and a 50 m step the share is 0.25, applied to north, east and up alike.
  const double share = stepMeters / distance;
  // The speed in m/s is used as degrees of tilt up to the limit: 10 m/s tilts by 10, anything from
  // 20 on by 20.
  model_.pitchDeg = -std::min(kMaxTiltDeg, stepMeters / kStepSeconds);
  model_.velocityNed = {north * share / kStepSeconds, east * share / kStepSeconds,
                        -up * share / kStepSeconds};
  moveBy(north * share, east * share, up * share);
}

void SimVehicle::descend() {
  model_.rollDeg = 0.0;
  model_.pitchDeg = 0.0;
  model_.velocityNed = {0.0, 0.0, kLandingSpeed};
  // Sinks 0.15 m per step. This has to come before the check below, since moveBy() is what notices
  // the ground.
  moveBy(0.0, 0.0, -kLandingSpeed * kStepSeconds);
  if (!model_.onGround) {
    return;
  }
  // Touching down in this mode also ends the flight: it disarms, clears the flight id and the
  // mode, and reports both status and text.
  model_.armed = false;
  model_.flightId = 0;
  model_.currentMode = kModeNone;
  sendTelemetry(layouts::vehicleStatus.id);
  announce("Landed");
}

// Takes metres and updates degrees, so callers never touch the position's units.
void SimVehicle::moveBy(double north, double east, double up) {
  model_.lat += north / kMetresPerDegree;
  model_.lon += east / (kMetresPerDegree * std::cos(model_.lat * kRadiansPerDegree));
  model_.altMeters += up;
  // The ground is looked up at the new position, so flying level into rising terrain also counts
  // as a touchdown and puts the vehicle on the surface.
  const double ground = groundAt(model_.lat, model_.lon);
  if (model_.altMeters <= ground) {
    touchDown();
    model_.altMeters = ground;
  }
}

// Leaves the vehicle armed; disarming after a landing is up to descend().
void SimVehicle::touchDown() {
  model_.onGround = true;
  model_.velocityNed = {0.0, 0.0, 0.0};
}

// Replaces the timer of one id. The undecodable flag sits beside the timer and survives the
// change.
void SimVehicle::setTelemetryRate(std::uint8_t id, double perSecond) {
  auto& telemetry = telemetry_[id];
  telemetry.timer = {};
  // Zero and negative rates only stop the timer, which also keeps the division below from meeting
  // zero.
  if (perSecond <= 0) {
    return;
  }
  const auto period =
      std::chrono::duration_cast<common::Duration>(std::chrono::duration<double>(1.0 / perSecond));
  // Up to 100 per second, each frame has its own tick: 50 per second means one every 20 ms.
  if (period >= kBurstPeriod) {
    telemetry.timer = common::Scheduler::current().every(period, [this, id] { sendTelemetry(id); });
    return;
  }
  // The burst size is rounded, so the real rate moves in steps of 100 per second: 1000 gives 10
  // frames per burst, while 240 gives 2, that is 200 per second.
  const auto perBurst = std::max<std::int64_t>(
      1, std::llround(perSecond * std::chrono::duration<double>(kBurstPeriod).count()));
  telemetry.timer = common::Scheduler::current().every(kBurstPeriod, [this, id, perBurst] {
    for (std::int64_t i = 0; i < perBurst; ++i) {
      sendTelemetry(id);
    }
  });
}

// Works for an id without a rate too, since frames sent on a state change are cut as well.
void SimVehicle::setUndecodable(std::uint8_t id, bool undecodable) {
  telemetry_[id].undecodable = undecodable;
}

// Used by the rate timers and by state changes, so a frame can go out between ticks or with no
// rate set.
void SimVehicle::sendTelemetry(std::uint8_t id) {
  auto frame = telemetryFrame(id);
  const auto found = telemetry_.find(id);
  if (found != telemetry_.end() && found->second.undecodable) {
    // Half the length, rounded down: 9 bytes become 4.
    frame.payload.resize(frame.payload.size() / 2);
  }
  ++telemetrySent_;
  drone_->sendData(std::move(frame));
}

// Builds a frame from the model as it stands, without sending or counting it. An id without a case
// of its own yields the video state.
Frame SimVehicle::telemetryFrame(std::uint8_t id) const {
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(common::Scheduler::current().now())
          .count();
  const VehicleFaults& faults = model_.faults;
  switch (id) {
    case 2:
      return vehiclePositionFrame(now);
    case 5:
      return vehicleStatusFrame();
    case 7:
      return telemetryStatsFrame();
    case 10:
      return frameOf(layouts::gimbalCameraStatus,
                     Record()
                         .set("camera_mode", model_.cameraMode)
                         .set("zoom_sp", model_.zoom)
                         .set("zoom", model_.zoom)
                         .set("flags", (model_.tracking ? kTrackingBit : 0) | model_.lightMode)
                         .set("track_vec",
                              std::vector<double>(model_.trackVec.begin(), model_.trackVec.end())));
    case 33:
      return frameOf(layouts::statusText, Record()
                                              .set("time", now)
                                              .set("severity", std::int64_t{2})
                                              .set("text", model_.statusText));
    case 244:
      // One sensor, described as needing calibration (bit 0).
      return frameOf(layouts::vehicleDevicesStatus,
                     Record()
                         .set("jetson", std::int64_t{1})
                         .set("services_online", kAllOnline)
                         .set("devices_online", faults.devicesOffline ? kAllOnline - 1 : kAllOnline)
                         .set("sensors_online", std::int64_t{1})
                         .set("sensors_ready", std::int64_t{1})
                         .set("sensors_warning", std::int64_t{faults.sensorWarning ? 1 : 0})
                         .set("sensors_calibrated", std::int64_t{faults.uncalibrated ? 0 : 1}));
    case 252: {
      const Record address = Record().set("addr", Bytes{127, 0, 0, 1});
      // snr 30 dB, rssi -48 dBm, 54 Mbit/s, 5.8 GHz.
      const Bytes wifi = encode(layouts::wifiStats, Record()
                                                        .set("snr", std::int64_t{30})
                                                        .set("rssi", std::int64_t{-48})
                                                        .set("bitrate", std::int64_t{54'000'000})
                                                        .set("frequency", 5.8e9));
      const Record radio = Record()
                               .set("interface_type", kWifi)
                               .set("link", std::int64_t{1})
                               .set("exists", std::int64_t{1})
                               .set("addresses", std::vector<Record>{address})
                               .set("specific_data", wifi);
      return frameOf(layouts::networkStatus,
                     Record().set("interfaces", std::vector<Record>{radio}));
    }
    default: {
      const CameraOptics optics = cameraOptics();
      const Record camera = Record()
                                .set("camera_type", std::int64_t{0})
                                .set("fov_h", optics.fovDeg)
                                .set("aspect_ratio", 16.0 / 9.0)
                                .set("deg_per_px", optics.degPerPixel);
      return frameOf(layouts::videoState,
                     Record().set("camera_states", std::vector<Record>{camera}));
    }
  }
}

Frame SimVehicle::vehiclePositionFrame(std::int64_t now) const {
  const double ground = groundAt(model_.lat, model_.lon);
  const std::int64_t altitude = std::llround(model_.altMeters * 1000.0);
  // Height above the ground in millimetres, never negative: 120.5 m over ground at 100 m gives
  // 20500.
  const std::int64_t height = model_.faults.noRangefinder
                                  ? kNotAvailable
                                  : std::llround(std::max(0.0, model_.altMeters - ground) * 1000.0);
  std::vector<std::int64_t> velocity;
  for (const double component : model_.velocityNed) {
    velocity.push_back(std::llround(component * 1000.0));
  }
  // Home starts out as not available and is overwritten below once the vehicle has armed.
  Record record =
      Record()
          .set("time", now)
          .set("lat", degE7(model_.lat))
          .set("lon", degE7(model_.lon))
          .set("alt_el", altitude)
          .set("alt_gnd", height)
          .set("vel_ned", velocity)
          .set("att_q_ned", attitudeQuaternion(model_.headingDeg, model_.pitchDeg, model_.rollDeg))
          .set("home_lla.lat", kNotAvailable)
          .set("home_lla.lon", kNotAvailable);
  if (model_.home) {
    record.set("home_lla.lat", degE7((*model_.home)[0]))
        .set("home_lla.lon", degE7((*model_.home)[1]))
        .set("home_lla.alt_el", std::llround((*model_.home)[2] * 1000.0));
  }
  return frameOf(layouts::vehiclePosition, record);
}

Frame SimVehicle::vehicleStatusFrame() const {
  const VehicleFaults& faults = model_.faults;
  std::int64_t flags = 0;
  flags |= model_.armed ? kArmedBit : 0;
  flags |= model_.onGround ? kOnGroundBit : 0;
  const double level = model_.batteryPercent;
  // Airborne throttle follows the vertical speed: hovering gives 45, climbing at 3 m/s gives 60,
  // and the result stays within 20 to 90.
  const bool flying = model_.armed && !model_.onGround;
  // Idle motors while armed on the ground, more the faster it climbs.
  const std::int64_t throttle =
      !model_.armed ? 0
      : flying ? std::clamp<std::int64_t>(std::llround(45.0 - model_.velocityNed[2] * 5.0), 20, 90)
               : 10;
  // Four cells from 3.5 V empty to 4.2 V full.
  const auto cell = std::llround(3500.0 + 7.0 * level);
  // At 95 percent a cell has 4165 mV, so the pack reports 16660 and the weakest cell 4155. Target
  // and current mode are the same value, so a mode change never shows as pending.
  return frameOf(layouts::vehicleStatus,
                 Record()
                     .set("bat_v", cell * 4)
                     .set("bat_c", std::int64_t{model_.armed ? (flying ? 1800 : 300) : 50})
                     .set("bat_rem", std::llround(50.0 * level))
                     .set("bat_v_min", cell - 10)
                     .set("bat_temp", std::int64_t{flying ? 3100 : 2400})
                     .set("bat_socket_temp", std::int64_t{flying ? 2900 : 2300})
                     .set("bat_level", std::llround(level))
                     .set("gnss_pos_acc", std::int64_t{faults.noGpsFix ? 65535 : 900})
                     .set("gnss_fix", std::int64_t{faults.noGpsFix ? 0 : kGnssStandalone})
                     .set("gnss_sats", std::int64_t{faults.noGpsFix ? 2 : 14})
                     .set("target_mode", model_.currentMode)
                     .set("current_mode", model_.currentMode)
                     .set("flags", flags)
                     .set("flight_id", std::int64_t{model_.flightId})
                     .set("throttle", throttle)
                     .set("motors_throttle", std::vector<std::int64_t>(4, throttle))
                     .set("error_flags", model_.rpmError ? kRpmOutOfRangeBit : 0)
                     .set("payload_ready", std::int64_t{1})
                     .set("autoland_delay", faults.autolandDelay.value_or(kNoAutoland)));
}

// What arrived from the station, as the drone's radio counts it: the datagrams that got past the
// inbound faults, the repeats among them, and what the faults dropped.
Frame SimVehicle::telemetryStatsFrame() const {
  const auto& counters = drone_->counters();
  const auto& inbound = drone_->inboundFaults().counts();
  // Keeps the low 16 bits, so a counter wraps as on the wire: 65537 reads as 1.
  auto u16 = [](std::int64_t count) { return count & 0xffff; };
  // The drone's count includes datagrams that the faults then dropped, hence the subtraction: 100
  // counted with 5 lost reports 95 received.
  return frameOf(layouts::telemetryStats,
                 Record()
                     .set("addr", std::int64_t{drone_->config().node})
                     .set("packets_received", u16(counters.datagramsReceived - inbound.lost))
                     .set("packets_skipped", u16(counters.dataDuplicates))
                     .set("packets_lost", u16(inbound.lost)));
}

// The reference to a recorded id stays valid as more frames arrive. The empty fallback is never
// filled, so a caller that asked before the first frame has to ask again.
const std::vector<RecordedFrame>& SimVehicle::received(std::uint8_t id) const {
  const auto found = received_.find(id);
  return found == received_.end() ? emptyRecord() : found->second;
}

const std::vector<RecordedFrame>& SimVehicle::requestCopies(std::uint8_t id) const {
  const auto found = requestCopies_.find(id);
  return found == requestCopies_.end() ? emptyRecord() : found->second;
}

}  // namespace simdrone
