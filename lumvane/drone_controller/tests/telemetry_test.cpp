// Telemetry split by message id into typed views, over the real link from the simulated drone.

#include <filesystem>

#include "common/testing/log_file.h"
#include "lumvane/drone_controller/tests/drone_controller_fixture.h"

namespace lumvane::testing {
namespace {

using korvesta::VehicleStatus;

class TelemetryTest : public DroneControllerFixture {
 protected:
  // Settles after the last frame, so that listeners have run by the time the caller checks what
  // they collected.
  void send(std::uint8_t id, int count = 1) {
    for (int i = 0; i < count; ++i) {
      vehicle_->sendTelemetry(id);
    }
    settle();
  }
};

TEST_F(TelemetryTest, OnlyIdsWithADecoderOfTheirClassGetAView) {
  connect();
  // Asking for an id under a class that does not belong to it gives an empty result, not a stream
  // of wrongly decoded messages. The call without an id, below, leaves the choice of id to the
  // class.
  EXPECT_FALSE(controller_->getTelemetryStream<korvesta::Heartbeat>(26));
  EXPECT_FALSE(controller_->getTelemetryStream<korvesta::Heartbeat>(2));
  EXPECT_TRUE(controller_->getTelemetryStream<VehicleStatus>());
}

TEST_F(TelemetryTest, EveryViewDecodesLaterFramesOnly) {
  connect();
  std::vector<VehicleStatus> first;
  std::vector<VehicleStatus> second;
  std::vector<VehicleStatus> late;
  std::vector<common::MessageInfo> raw;
  const auto s1 = controller_->getTelemetryStream<VehicleStatus>()->listen(
      [&](const VehicleStatus& status) { first.push_back(status); });
  const auto s2 = controller_->getTelemetryStream<VehicleStatus>()->listen(
      [&](const VehicleStatus& status) { second.push_back(status); });
  const auto all = controller_->telemetryStream().listen(
      [&](const common::MessageInfo& info) { raw.push_back(info); });
  // The model is changed before sending, since frames carry what it holds when they are made.
  vehicle_->model().flightId = 5;
  send(5, 2);
  // Frames of an id nobody asked for reach only the raw stream.
  send(2);
  // This view opens after two status frames have gone by and must not replay them, so it sees only
  // the one sent next.
  const auto s3 = controller_->getTelemetryStream<VehicleStatus>()->listen(
      [&](const VehicleStatus& status) { late.push_back(status); });
  send(5);
  // Id 5 went out 2 + 1 times, which makes three for the early views. The raw stream also has the
  // frame of id 2, third in order, hence four in all and raw[2].
  ASSERT_EQ(first.size(), 3U);
  EXPECT_EQ(second.size(), 3U);
  EXPECT_EQ(late.size(), 1U);
  EXPECT_EQ(first[0].flightId, 5);
  EXPECT_EQ(raw.size(), 4U);
  EXPECT_EQ(raw[2].id(), 2);
}

TEST_F(TelemetryTest, AnUndecodableFrameIsDroppedWithADebugLine) {
  const auto log =
      (std::filesystem::temp_directory_path() / "drone_controller_telemetry.log").string();
  // A log left by an earlier run could already hold the line searched for below.
  std::filesystem::remove(log);
  connect();
  // The logger is restarted on a file of this test's own, at a level low enough for a debug line
  // to be written.
  common::shutdownLogger();
  common::initLogger(log);
  common::setLoggerLevel(common::LogLevel::fine);
  std::vector<VehicleStatus> statuses;
  bool failed = false;
  const auto subscription = controller_->getTelemetryStream<VehicleStatus>()->listen(
      [&](const VehicleStatus& status) { statuses.push_back(status); },
      [&](const common::QxErrorPtr&) { failed = true; });
  // The first frame cannot be decoded and the second, with flight 9, can. The view must skip the
  // one and deliver the other without calling its error handler, so a single bad frame does not
  // disturb a listener.
  vehicle_->setUndecodable(5, true);
  send(5);
  vehicle_->setUndecodable(5, false);
  vehicle_->model().flightId = 9;
  send(5);
  ASSERT_EQ(statuses.size(), 1U);
  EXPECT_EQ(statuses[0].flightId, 9);
  EXPECT_FALSE(failed);
  // The logger is shut down before its file is read, so that nothing is still being written to it
  // when it is searched and removed.
  common::shutdownLogger();
  EXPECT_NE(common::readWholeFile(log).find(
                "DroneController.getTelemetryStream failed to deserialize message id=5 as "
                "VehicleStatus"),
            std::string::npos);
  std::filesystem::remove(log);
}

TEST_F(TelemetryTest, StatusTextsAccumulateEachWithALineFeed) {
  connect();
  std::vector<std::string> seen;
  const auto subscription =
      controller_->totalStatusText().listen([&](const std::string& text) { seen.push_back(text); });
  vehicle_->model().statusText = "A";
  send(33);
  vehicle_->model().statusText = "B";
  send(33);
  EXPECT_EQ(controller_->totalStatusText().value(), "A\nB\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"A\n", "A\nB\n"}));
}

TEST(StatusTextLog, KeepsTheNewestWholeLinesThatFit) {
  struct Case {
    std::string log;
    std::string line;
    std::string kept;
  };
  // The limit of 9 counts line feeds. "ab\ncd\nef\n" is full at 9 bytes, and "g\n" would make 11,
  // so "ab\n" goes and 8 remain. Whole lines are dropped from the front, never parts of one. The
  // last case shows the exception to the limit: a line too long by itself is kept whole, at 11
  // bytes.
  for (const Case& c :
       {Case{"", "abc", "abc\n"}, Case{"ab\ncd\n", "e", "ab\ncd\ne\n"},
        Case{"ab\ncd\nef\n", "g", "cd\nef\ng\n"}, Case{"abc\nd\nef\n", "gh", "d\nef\ngh\n"},
        Case{"a\nb\n", "0123456789", "0123456789\n"}}) {
    EXPECT_EQ(appendStatusLine(c.log, c.line, 9), c.kept) << c.log << " + " << c.line;
  }
}

// A drone that floods status texts: the log stays within its limit and ends with the newest.
TEST_F(TelemetryTest, TheStatusTextLogKeepsTheNewestSixtyFourKibibytes) {
  connect();
  const std::string line(1000, 'x');
  std::string last;
  for (int i = 0; i < 70; ++i) {
    // The number in front makes every text distinct, so the first and last lines left in the log
    // can be told apart.
    last = std::to_string(i) + line;
    vehicle_->model().statusText = last;
    send(33);
  }
  // Texts 5 to 69: five lines of 1,002 bytes and sixty of 1,003; text 4 would pass the limit.
  const std::string& log = controller_->totalStatusText().value();
  // 5 × 1,002 + 60 × 1,003 = 65,190, which is 346 bytes under the limit of 65,536.
  EXPECT_EQ(log.size(), 65190U);
  // The "x" matters: a log starting with text 50 would also begin with "5".
  EXPECT_TRUE(log.starts_with("5x"));
  EXPECT_TRUE(log.ends_with(last + "\n"));
}

TEST_F(TelemetryTest, TheEndOfTheLinkEndsEveryView) {
  connect();
  int ended = 0;
  const auto s1 = controller_->getTelemetryStream<VehicleStatus>()->listen([](const auto&) {}, {},
                                                                           [&] { ++ended; });
  const auto s2 = controller_->getTelemetryStream<korvesta::GimbalCameraStatus>()->listen(
      [](const auto&) {}, {}, [&] { ++ended; });
  // Only the link beneath the controller is ended here; the controller itself is disposed further
  // down. Views of different classes must both report their end.
  controller_->transport().guarantor().dispose();
  settle();
  EXPECT_EQ(ended, 2);
  // A view asked for afterwards opens a new channel that still ends on dispose.
  int endedLater = 0;
  const auto s3 = controller_->getTelemetryStream<VehicleStatus>()->listen([](const auto&) {}, {},
                                                                           [&] { ++endedLater; });
  controller_->dispose();
  settle();
  EXPECT_EQ(endedLater, 1);
  // The accumulated text can still be read after dispose(); it is empty because no status text was
  // sent.
  EXPECT_EQ(controller_->totalStatusText().value(), "");
}

// On the drone link a sender is taken once it answered the controller's devices-description
// request: after the station's start, and again when the drone restarts from another port.
TEST_F(TelemetryTest, TheDroneIsTakenOnceItAnswersTheDescriptionRequestAfterEitherStart) {
  // The controller is built here instead of through connect(), because the option has to be set
  // before its transport is made.
  pylox::TransportOptions options;
  options.confirmSenders = true;
  controller_ = std::make_unique<DroneController>(common::NodeAddress(kDrone),
                                                  makeTransport(std::move(options)));
  startVehicle();
  std::vector<common::MessageInfo> shown;
  const auto all = controller_->telemetryStream().listen(
      [&](const common::MessageInfo& info) { shown.push_back(info); });
  const std::uint8_t descriptionRequest = simdrone::layouts::vehicleDevicesDescriptionRequest.id;
  pylox::Transport& transport = controller_->transport();
  // The order matters: the second round expects two endpoints, the first being the one taken in
  // the round before.
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after the drone's restart" : "after the station's start");
    if (restarted) {
      ASSERT_EQ(vehicle_->drone().useSecondSourcePort(true), nullptr);
      vehicle_->drone().restartSequence();
    }
    // Another id after the restart, so that the restarted numbering meets no window.
    const std::uint8_t id = restarted ? 2 : 5;
    // Requests and shown frames pile up over both rounds, so each round compares against its own
    // starting counts.
    const std::size_t asked = vehicle_->requestCopies(descriptionRequest).size();
    const std::size_t shownBefore = shown.size();
    // This frame makes the sender known and triggers the request, but is itself withheld from the
    // raw stream; the same id sent again at the end of the round is shown.
    send(id);
    ASSERT_TRUE(runUntil([&] { return transport.endpoints().size() == (restarted ? 2U : 1U); }));
    // The newly taken sender is listed last, and the endpoint from before the restart stays in
    // front of it.
    EXPECT_EQ(transport.endpoints().back(),
              (common::Endpoint{"127.0.0.1", restarted ? vehicle_->drone().secondPort()
                                                       : vehicle_->drone().port()}));
    EXPECT_EQ(vehicle_->requestCopies(descriptionRequest).size(), asked + 1)
        << "one request, answered at once";
    EXPECT_EQ(shown.size(), shownBefore) << "nothing of a sender before it answered";
    send(id);
    EXPECT_EQ(shown.size(), shownBefore + 1);
  }
}

}  // namespace
}  // namespace lumvane::testing
