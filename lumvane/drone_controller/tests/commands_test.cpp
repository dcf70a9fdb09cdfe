// Every command and request against the simulated drone: what it decoded, and each way the reply
// can go (accepted, refused, lost copies, unanswered, under another id, undecodable).

#include <functional>
#include <map>
#include <optional>

#include "lumvane/drone_controller/tests/drone_controller_fixture.h"

namespace lumvane::testing {
namespace {

using common::QxErrorPtr;
using common::Task;
using simdrone::RequestPolicy;

// Shows up again as the number at the end of the "ack error - 7" texts in rows(), so changing it
// means changing those texts too.
constexpr std::int64_t kRefusalCode = 7;
// Holds a line feed on purpose: the refusals that carry the drone's text must come back with it
// escaped, as `escaped` in rows() spells it.
const std::string kRefusalText = "no\nway";

// Drops the value of a request that returns a Result, so that it fits the signature of Row::call.
// A success becomes a null error. The task is taken by value and so lives in this coroutine's
// frame while it is awaited.
template <typename T>
Task<QxErrorPtr> errorOnly(Task<common::Result<T>> request) {
  auto result = co_await request;
  co_return result.error();
}

// Five leading bytes and 22 bytes of value 1 make 27, the `total_size` the loadMission row
// expects. A longer item changes that row as well.
const std::vector<std::uint8_t> kMission = [] {
  // One Pass item: id 2, size 22, then the fields.
  std::vector<std::uint8_t> bytes{2, 22, 0, 0, 0};
  bytes.resize(bytes.size() + 22, 1);
  return bytes;
}();
// Computed from kMission, so it must stay below it: objects in one source file are initialised in
// the order they are defined. The cast gives the signed type that loadMission and startMission
// take.
const auto kMissionHash = static_cast<std::int64_t>(simdrone::fnv1a64(kMission));

// A failed load is returned at once and the start is then not sent. The load travels under request
// id 31 and the start under 49, so a policy set for the startMission row's id leaves its load
// alone.
Task<QxErrorPtr> loadThenStart(DroneController* controller) {
  auto loaded = co_await controller->loadMission(kMission, kMissionHash);
  if (loaded) {
    co_return loaded;
  }
  auto started = co_await controller->startMission(kMissionHash);
  co_return started;
}

// Value and default differ, so the byte comparison at the end of the accepted test would show if
// the two were swapped on the way. Both are four bytes long, the width of the declared type.
korvesta::ParameterValue writtenParameter() {
  korvesta::ParameterValue value;
  value.name = "MPC_XY_VEL";
  value.valueType = korvesta::ParameterValueType::kFloat32;
  value.value = {0x00, 0x00, 0x80, 0x3F};
  value.defaultValue = {0x00, 0x00, 0x00, 0x40};
  value.parameterSpace = korvesta::ParameterSpace::kUser;
  return value;
}

// One command or request with what the drone must receive for it and what the caller must get back
// for a bad reply. The tests loop over these rows, so a new command gets the shared checks by
// adding a row.
struct Row {
  std::string name;
  // Key for both the drone's reply policy and its record of received copies. Several rows share
  // 37, so tests compare counts before and after a call and not totals.
  std::uint8_t requestId;
  // Makes a new task at each call, so one row can be run several times within a test, as the test
  // for wrong and undecodable replies does.
  std::function<Task<QxErrorPtr>(DroneController&)> call;
  const simdrone::Layout* layout;
  // Integer fields to compare after decoding, by their layout name. Fields left out here are not
  // compared; an empty map still has the payload decoded and its length checked.
  std::map<std::string, std::int64_t> fields;
  // The text of a refusal; nothing where the reply has no error form.
  std::optional<std::string> refusal;
  // The id the drone puts on its reply under the wrongId policy. Where the expected text names an
  // id, it is this one, so the two change together.
  std::uint8_t otherReplyId;
  // The text for a reply under `otherReplyId`; empty where any id is decoded alike.
  std::string otherReplyText;
};

// Expected by the rows that need an Ack and get a reply with id 19; setParameter uses 46 and
// therefore spells out its own text.
const std::string kNonAck19 = "Non ack response for sent command, 19";

// The order matters in two places: AnAckWithErrorZeroSucceedsWhateverItsText takes row 0 for arm,
// and setParameter comes before allParameters, so the drone already holds one parameter when all
// are requested.
std::vector<Row> rows() {
  using korvesta::CameraCommand;
  using korvesta::CameraControlFlags;
  using korvesta::CameraMode;
  using korvesta::ControlMode;
  using korvesta::SensorType;
  namespace L = simdrone::layouts;
  // The doubled backslash makes this a literal backslash followed by x0A, four visible characters
  // in place of the line feed in kRefusalText.
  const std::string escaped = "no\\x0Away";
  // The arguments are chosen to expose encoding slips: arm(7) must arrive as param0 1 and param1
  // 7, -12 and -1 test the sign, 1234567890123 does not fit in 32 bits, and 0x0102 has two
  // different bytes. The count of 10 for allParameters equals kParameterPageSize.
  return {
      {"arm",
       37,
       [](auto& c) { return c.arm(7); },
       &L::systemCommand,
       {{"cmd", 3}, {"param0", 1}, {"param1", 7}},
       escaped,
       19,
       kNonAck19},
      {"disarm",
       37,
       [](auto& c) { return c.disarm(); },
       &L::systemCommand,
       {{"cmd", 3}, {"param0", 0}, {"param1", 0}},
       escaped,
       19,
       kNonAck19},
      {"setMode",
       37,
       [](auto& c) { return c.setMode(ControlMode::kModeGoto); },
       &L::systemCommand,
       {{"cmd", 4}, {"param0", 10}, {"param1", 0}},
       escaped,
       19,
       kNonAck19},
      {"takePhoto",
       37,
       [](auto& c) { return c.takePhoto(); },
       &L::systemCommand,
       {{"cmd", 5}, {"param0", 0}, {"param1", 0}},
       escaped,
       19,
       kNonAck19},
      {"cameraCommandOn",
       37,
       [](auto& c) { return c.sendCameraCommand(CameraCommand::kCalibrateGyro, true); },
       &L::systemCommand,
       {{"cmd", 8}, {"param0", 3}, {"param1", 1}},
       escaped,
       19,
       kNonAck19},
      {"cameraCommandOff",
       37,
       [](auto& c) { return c.sendCameraCommand(CameraCommand::kSetEnabled); },
       &L::systemCommand,
       {{"cmd", 8}, {"param0", 0}, {"param1", 0}},
       escaped,
       19,
       kNonAck19},
      {"calibration",
       37,
       [](auto& c) { return c.sendSensorCalibrationCommand(SensorType::kMag); },
       &L::systemCommand,
       {{"cmd", 2}, {"param0", 3}, {"param1", -1}},
       escaped,
       19,
       kNonAck19},
      {"cameraMode",
       37,
       [](auto& c) { return c.setCameraMode(CameraMode::kManual); },
       &L::systemCommand,
       {{"cmd", 13}, {"param0", 1}, {"param1", 0}},
       escaped,
       19,
       kNonAck19},
      {"unregister",
       55,
       [](auto& c) { return c.unregister(); },
       &L::nodeConfigEraseRequest,
       {},
       escaped,
       19,
       kNonAck19},
      {"trackObject",
       67,
       [](auto& c) { return c.trackObject(-12, 340, 1234567890123, CameraControlFlags(0x0102)); },
       &L::startTracking,
       {{"x", -12}, {"y", 340}, {"timestamp", 1234567890123}, {"camera_control_flags", 0x0102}},
       escaped,
       19,
       kNonAck19},
      {"setParameter",
       18,
       [](auto& c) { return c.setParameter(writtenParameter()); },
       &L::parameterUpdate,
       {{"offs", 0}, {"total_count", 1}},
       "Parameter ack error - 7",
       46,
       "Non ack response for sent command, 46"},
      {"loadMission",
       31,
       [](auto& c) { return c.loadMission(kMission, kMissionHash); },
       &L::binaryData,
       {{"binary_data_type", 0}, {"data_hash", kMissionHash}, {"offs", 0}, {"total_size", 27}},
       "Binary data ack error - 7",
       19,
       ""},
      {"startMission",
       49,
       [](auto& c) { return loadThenStart(&c); },
       &L::missionStart,
       {{"mission_hash", kMissionHash}, {"resume", 0}, {"start_offset", 0}},
       "Mission start ack error",
       19,
       ""},
      {"devicesDescription",
       243,
       [](auto& c) { return errorOnly(c.requestDevicesDescription()); },
       &L::vehicleDevicesDescriptionRequest,
       {},
       std::nullopt,
       19,
       "Unknown response for device description request command, 19"},
      {"allParameters",
       16,
       [](auto& c) { return errorOnly(c.getAllParameters()); },
       &L::parameterRequest,
       {{"offs", 0}, {"count", 10}},
       std::nullopt,
       19,
       "Unknown response for parameter request command, 19"},
  };
}

class CommandsTest : public DroneControllerFixture {
 protected:
  // A policy given here stays on the drone after the call, so loops that set one clear it
  // themselves. The limit counts virtual time, not real time.
  QxErrorPtr run(const Row& row, std::optional<RequestPolicy> policy = std::nullopt,
                 std::chrono::milliseconds limit = 10s) {
    // Set before the call, so that the first copy of the request already meets it.
    if (policy) {
      vehicle_->setPolicy(row.requestId, *policy);
    }
    auto task = row.call(*controller_);
    return finish(task, limit);
  }
};

TEST_F(CommandsTest, AcceptedWithTheFieldsTheDroneDecoded) {
  connect();
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    // Eight rows use id 37 on the same connection, so the copies of earlier rows are still in the
    // list.
    const auto before = vehicle_->requestCopies(row.requestId).size();
    EXPECT_EQ(run(row), nullptr);
    const auto& copies = vehicle_->requestCopies(row.requestId);
    // Exactly one more copy: an answered request is not resent, and allParameters is satisfied
    // with a single page.
    ASSERT_EQ(copies.size(), before + 1);
    const auto decoded = simdrone::decode(*row.layout, copies.back().frame.payload);
    ASSERT_TRUE(decoded);
    // Equal lengths show that the payload has no bytes left over after the last field of the
    // layout.
    EXPECT_EQ(decoded->consumed, copies.back().frame.payload.size());
    for (const auto& [field, value] : row.fields) {
      EXPECT_EQ(decoded->record.integer(field), value) << field;
    }
  }
  // The setParameter row ran within the loop above, so the drone's table now holds that one
  // parameter.
  const auto& written = vehicle_->parameters().parameters;
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0].name, "MPC_XY_VEL");
  EXPECT_EQ(written[0].value, (simdrone::Bytes{0x00, 0x00, 0x80, 0x3F}));
}

TEST_F(CommandsTest, RefusalsCarryTheDronesCodeOrEscapedText) {
  connect();
  RequestPolicy refuse;
  refuse.reply = RequestPolicy::Reply::error;
  refuse.errorCode = kRefusalCode;
  refuse.errorText = kRefusalText;
  for (const auto& row : rows()) {
    // Skips devicesDescription and allParameters, whose replies have no error form.
    if (!row.refusal) {
      continue;
    }
    SCOPED_TRACE(row.name);
    // startMission loads first; only the start is refused.
    const auto error = run(row, refuse);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(messageOf(error), *row.refusal);
    EXPECT_NE(error->stackTraceString(), "");
    // Needed for loadMission above all: the startMission row that follows loads through id 31
    // again, and a refusal left there would end it before the start is sent.
    vehicle_->setPolicy(row.requestId, {});
  }
}

TEST_F(CommandsTest, AnAckWithErrorZeroSucceedsWhateverItsText) {
  connect();
  RequestPolicy textOnly;
  textOnly.reply = RequestPolicy::Reply::error;
  // The reply has the form of an error but code 0, so success must be decided by the code and not
  // by the presence of a text.
  textOnly.errorCode = 0;
  textOnly.errorText = "ignored";
  EXPECT_EQ(run(rows()[0], textOnly), nullptr);
}

TEST_F(CommandsTest, UnansweredRequestsTimeOutAfterTheResends) {
  connect();
  RequestPolicy never;
  never.reply = RequestPolicy::Reply::never;
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    const auto before = vehicle_->requestCopies(row.requestId).size();
    const auto sentAt = scheduler_.now();
    const auto error = run(row, never);
    EXPECT_EQ(messageOf(error), "Timeout");
    EXPECT_EQ(causeOf(error), "Request timeout");
    // The bounds tell the two time-outs apart. Ending before 6 s, with the cause "Request
    // timeout", means the transport gave up after its own resends, ahead of the controller's
    // kRequestLimit.
    EXPECT_GE(scheduler_.now() - sentAt, 3s);
    EXPECT_LT(scheduler_.now() - sentAt, 6s);
    // The first copy and five resends.
    EXPECT_EQ(vehicle_->requestCopies(row.requestId).size() - before, 6U);
    vehicle_->setPolicy(row.requestId, {});
  }
}

TEST_F(CommandsTest, LostCopiesAreMadeUpByTheResends) {
  connect();
  RequestPolicy lossy;
  // The drone ignores two copies and answers the third, which gives the count of 3 below.
  // `copies[before]` is the first copy of this run, so the time check spans two resend intervals.
  lossy.dropFirstCopies = 2;
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    const auto before = vehicle_->requestCopies(row.requestId).size();
    EXPECT_EQ(run(row, lossy), nullptr);
    const auto& copies = vehicle_->requestCopies(row.requestId);
    ASSERT_EQ(copies.size() - before, 3U);
    EXPECT_GE(copies.back().at - copies[before].at, 1s);
    vehicle_->setPolicy(row.requestId, {});
  }
}

TEST_F(CommandsTest, RepliesUnderAnotherIdOrUndecodable) {
  connect();
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    RequestPolicy other;
    other.reply = RequestPolicy::Reply::wrongId;
    other.wrongId = row.otherReplyId;
    const auto error = run(row, other);
    // An empty text marks loadMission and startMission, where a reply under another id still
    // counts as success.
    if (row.otherReplyText.empty()) {
      EXPECT_EQ(error, nullptr);
    } else {
      EXPECT_EQ(messageOf(error), row.otherReplyText);
    }
    RequestPolicy garbled;
    garbled.reply = RequestPolicy::Reply::undecodable;
    const auto undecodable = run(row, garbled);
    ASSERT_NE(undecodable, nullptr);
    // `rfind` with position 0 tests for a prefix; the rest of the text is left open and printed on
    // failure.
    EXPECT_EQ(messageOf(undecodable).rfind("Bad state: Need ", 0), 0U) << messageOf(undecodable);
    vehicle_->setPolicy(row.requestId, {});
  }
}

TEST_F(CommandsTest, ArmRefusesAFlightIdOutsideTheWireFieldUnsent) {
  connect();
  // The nearest values outside a signed 32-bit field: 2147483648 is one above its maximum and
  // -2147483649 one below its minimum.
  for (const std::int64_t id : {std::int64_t{1} << 31, -(std::int64_t{1} << 31) - 1}) {
    auto task = controller_->arm(id);
    const auto error = finish(task);
    EXPECT_EQ(messageOf(error), "Flight id out of range: " + std::to_string(id));
  }
  // Gives a datagram sent by mistake time to arrive; without this the empty list would prove
  // nothing.
  settle();
  EXPECT_TRUE(vehicle_->requestCopies(37).empty());
}

TEST_F(CommandsTest, ArmedStatusFollowsWithTheFlightIdAfterTheDelay) {
  connect();
  simdrone::ArmBehaviour behaviour;
  behaviour.delay = 2s;
  vehicle_->setArmBehaviour(behaviour);
  std::vector<korvesta::VehicleStatus> statuses;
  auto stream = controller_->getTelemetryStream<korvesta::VehicleStatus>();
  ASSERT_TRUE(stream);
  // The listener writes to `statuses` by reference. That vector is declared first, so it is
  // destroyed after the subscription.
  const auto subscription =
      stream->listen([&](const korvesta::VehicleStatus& status) { statuses.push_back(status); });
  auto arm = controller_->arm(42);
  EXPECT_EQ(finish(arm), nullptr);
  // The command finishes on the Ack, ahead of the 2 s delay, so a null error from arm does not yet
  // mean that the armed status has been seen.
  EXPECT_TRUE(statuses.empty());
  ASSERT_TRUE(runUntil([&] { return !statuses.empty(); }, 3s));
  EXPECT_EQ(statuses.back().flightId, 42);
  EXPECT_EQ(statuses.back().flags.value() & 1, 1);
}

TEST_F(CommandsTest, DataMessagesReachTheDroneUnanswered) {
  connect();
  controller_->sendManualControl({100, -200, 300, -10000});
  controller_->sendCameraManualControl(0.5, -0.25, 250, korvesta::CameraControlFlags(2));
  korvesta::SetTargetLla target;
  target.lat = 47.5;
  target.lon = 8.25;
  target.alt = 420.5;
  controller_->sendSetTargetLla(target);
  // The target is sent last, so its arrival is the sign to look at the two earlier messages.
  // Should one be missing, `at(0)` throws instead of reading past the end.
  ASSERT_TRUE(common::spinUntil([&] { return !vehicle_->received(20).empty(); }, 2s));
  const auto manual = simdrone::decode(simdrone::layouts::vehicleManualControl,
                                       vehicle_->received(11).at(0).frame.payload);
  ASSERT_TRUE(manual);
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(manual->record.values.at("controls")),
            (std::vector<std::int64_t>{100, -200, 300, -10000}));
  const auto camera = simdrone::decode(simdrone::layouts::cameraManualControl,
                                       vehicle_->received(32).at(0).frame.payload);
  ASSERT_TRUE(camera);
  // 0.5, 47.5 and 420.5 have exact binary floating-point forms, so equality holds without a
  // tolerance.
  EXPECT_EQ(camera->record.real("x_sp"), 0.5);
  EXPECT_EQ(camera->record.integer("zoom"), 250);
  // sendCameraManualControl takes no focus argument; the field still goes out, as 0.
  EXPECT_EQ(camera->record.integer("focus"), 0);
  EXPECT_EQ(camera->record.integer("flags"), 2);
  const auto lla =
      simdrone::decode(simdrone::layouts::setTargetLla, vehicle_->received(20).at(0).frame.payload);
  ASSERT_TRUE(lla);
  EXPECT_EQ(lla->record.real("lat"), 47.5);
  EXPECT_EQ(lla->record.real("alt"), 420.5);
  EXPECT_TRUE(vehicle_->requestCopies(37).empty());
}

TEST_F(CommandsTest, HeartbeatsStartOneSecondAfterConstruction) {
  connect();
  // Connecting spins in real time and leaves the virtual clock where it was, so this stops 1 ms
  // short of kHeartbeatPeriod after construction.
  scheduler_.advance(999ms);
  settle();
  EXPECT_TRUE(vehicle_->received(1).empty());
  ASSERT_TRUE(runUntil([&] { return vehicle_->received(1).size() >= 3; }, 3s));
  const auto& beats = vehicle_->received(1);
  EXPECT_EQ(beats[1].at - beats[0].at, 1s);
  const auto heartbeat = simdrone::decode(simdrone::layouts::heartbeat, beats[0].frame.payload);
  ASSERT_TRUE(heartbeat);
  const auto wallMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  // The heartbeat carries wall-clock microseconds, not virtual time, so the comparison allows 60e6
  // of them, one minute either way.
  EXPECT_NEAR(static_cast<double>(heartbeat->record.integer("time")),
              static_cast<double>(wallMicros), 60e6);
}

// A request the transport never completes: the controller's own limit ends it.
Task<common::Result<common::MessageInfo>> neverAnswered(
    common::Completer<common::Result<common::MessageInfo>> reply) {
  // The completer is a by-value parameter and lives in the coroutine's frame. Copies share one
  // reply, so a test can complete the request through the copy it kept.
  auto result = co_await reply;
  co_return result;
}

TEST_F(CommandsTest, TheSixSecondLimitEndsARequestTheTransportNeverCompletes) {
  const common::Completer<common::Result<common::MessageInfo>> reply;
  connect([reply](zaddle::ZaddleProtocolMessage) { return neverAnswered(reply); });
  // Counted after connecting, so the heartbeat timer is part of the baseline.
  const auto timersBefore = scheduler_.pendingTimers();
  auto task = controller_->takePhoto();
  scheduler_.advance(5999ms);
  EXPECT_FALSE(task.done());
  scheduler_.advance(1ms);
  scheduler_.runUntilIdle();
  ASSERT_TRUE(task.done());
  const auto error = task.takeResult();
  EXPECT_EQ(messageOf(error), "Timeout");
  // This cause differs from the transport's "Request timeout" and so proves that the controller's
  // own limit fired.
  EXPECT_EQ(causeOf(error), "Unexpected Timeout - guarantor did not complete future");
  EXPECT_EQ(error->level(), common::QxLogLevel::error);
  EXPECT_EQ(scheduler_.pendingTimers(), timersBefore);
  // A reply after the expiry finds nobody.
  reply.complete(
      common::Result<common::MessageInfo>(common::MessageInfo(46, 0, common::SharedBytes())));
  // Runs whatever the late completion posted, so a wrongful resumption of the finished request
  // would happen inside this test.
  scheduler_.runUntilIdle();
}

TEST_F(CommandsTest, EachRequestHasItsOwnSixSecondsThoughTheyShareOneTimer) {
  std::vector<common::Completer<common::Result<common::MessageInfo>>> replies;
  connect([&replies](zaddle::ZaddleProtocolMessage) {
    replies.emplace_back();
    return neverAnswered(replies.back());
  });
  const auto timersBefore = scheduler_.pendingTimers();
  const auto start = scheduler_.now();
  auto answered = controller_->takePhoto();
  scheduler_.advance(1s);
  auto second = controller_->takePhoto();
  scheduler_.advance(1s);
  auto third = controller_->takePhoto();
  // The first request is answered at 2 s. Its end must neither stop nor move the limits of the
  // other two, which started at 1 s and 2 s and so expire at 7 s and 8 s.
  replies[0].complete(common::InternalError::create("refused"));
  scheduler_.runUntilIdle();
  ASSERT_TRUE(answered.done());
  EXPECT_EQ(messageOf(answered.takeResult()), "refused");

  struct Step {
    std::chrono::milliseconds at;
    bool secondDone;
    bool thirdDone;
  };
  for (const Step step : {Step{6999ms, false, false}, Step{7000ms, true, false},
                          Step{7999ms, true, false}, Step{8000ms, true, true}}) {
    // Step times count from `start`, so the time already passed is taken off: the first step
    // advances 6999 - 2000 = 4999 ms.
    scheduler_.advance(step.at - (scheduler_.now() - start));
    EXPECT_EQ(second.done(), step.secondDone) << step.at.count();
    EXPECT_EQ(third.done(), step.thirdDone) << step.at.count();
  }
  EXPECT_EQ(causeOf(second.takeResult()), "Unexpected Timeout - guarantor did not complete future");
  EXPECT_EQ(causeOf(third.takeResult()), "Unexpected Timeout - guarantor did not complete future");
  EXPECT_EQ(scheduler_.pendingTimers(), timersBefore);
}

TEST_F(CommandsTest, AnsweredRequestsLeaveNoTimerBehind) {
  connect();
  const auto timersBefore = scheduler_.pendingTimers();
  auto task = controller_->takePhoto();
  EXPECT_EQ(finish(task), nullptr);
  EXPECT_EQ(scheduler_.pendingTimers(), timersBefore);
}

TEST_F(CommandsTest, DisposeWhileWaitingEndsTheRequestAndSendsNothingMore) {
  connect();
  RequestPolicy never;
  never.reply = RequestPolicy::Reply::never;
  vehicle_->setPolicy(37, never);
  auto task = controller_->arm(3);
  // Waits until the first copy has reached the drone, so that dispose meets a request in flight
  // and not one still unsent.
  ASSERT_TRUE(common::spinUntil([&] { return !vehicle_->requestCopies(37).empty(); }, 2s));
  controller_->dispose();
  // One virtual second is well below both time-outs, so the request must have been ended by
  // dispose itself.
  const auto error = finish(task, 1s);
  EXPECT_EQ(messageOf(error), "Guarantor terminated");
  const auto copies = vehicle_->requestCopies(37).size();
  const auto beats = vehicle_->received(1).size();
  // Long enough for five heartbeat periods and for further resends, had either gone on after
  // dispose.
  scheduler_.advance(5s);
  settle();
  EXPECT_EQ(vehicle_->requestCopies(37).size(), copies);
  EXPECT_EQ(vehicle_->received(1).size(), beats);
}

}  // namespace
}  // namespace lumvane::testing
