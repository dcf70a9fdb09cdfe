/*
 * Tests how flight rows in the database follow what the drone reports and how a start turns into
 * an arm command. A simulated drone sends statuses over loopback, the controller's handlers run
 * for each state they accept, and a handler added last records what they left behind. Tests then
 * compare the table rows, the active and pending flight and the commands the drone received.
 * Limits on time are reached by advancing the scheduler's clock, while socket and database work is
 * awaited by spinning.
 */
#include "lumvane/drone_session/flight_controller.h"

#include <gmock/gmock.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/spin.h"
#include "lumvane/drone_session/drone_manager.h"
#include "lumvane/drone_session/tests/drone_rig.h"
#include "lumvane/notices/user_error_bus.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::await;

// `open` is true while the row's ended_at is empty.
struct RowState {
  std::int64_t id;
  bool open;
  friend bool operator==(const RowState&, const RowState&) = default;
};

class FlightControllerTest : public testing_support::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // The rig must be up before its controller is handed out below; on failure the fixture stops
    // here and controller_ stays null, which TearDown accepts.
    ASSERT_TRUE(rig_.start());
    flights_ = std::make_unique<FlightDbService>(db_);
    controller_ = std::make_unique<FlightController>(rig_.controller(), *flights_);
    // Handlers run in the order they were added, so this one sees the active flight as the
    // controller's own handler left it.
    controller_->addHandler([this](std::optional<DroneState>, DroneState current) {
      return recordPass(std::move(current));
    });
  }
  void TearDown() override {
    controller_.reset();
    MigratedDatabaseTest::TearDown();
  }

  // The handler added after the controller's own: what it saw of the bookkeeping.
  common::Task<common::QxErrorPtr> recordPass(DroneState current) {
    // Pushed together with passes_, so the same index in both lists belongs to one pass.
    activeAtPass_.push_back(activeId());
    passes_.push_back(std::move(current));
    co_return nullptr;
  }

  // Sends a status and waits until the handlers have run for it.
  void status(std::int64_t flightId, bool armed = false) {
    // Taken before sending, so that the pass is noticed however soon it comes. Waiting for it also
    // keeps statuses apart: a state that arrives during a pass is dropped and would never raise
    // the count.
    const std::size_t before = passes_.size();
    rig_.sendStatus(flightId, armed);
    ASSERT_TRUE(common::spinUntil([&] { return passes_.size() > before; }));
  }

  [[nodiscard]] std::optional<std::int64_t> activeId() const {
    const auto& active = controller_->activeFlight().value();
    return active ? std::optional(active->id.value) : std::nullopt;
  }

  std::int64_t createRow() {
    auto created = await(scheduler_, flights_->createFlight(rig_.node()));
    return created.value->id.value;
  }

  std::vector<RowState> flightRows() {
    std::vector<RowState> states;
    for (const SqlRow& row : rows("flights")) {
      states.push_back({row.requireInteger("id"), row.requireText("ended_at").empty()});
    }
    return states;
  }

  // Runs a started flight until it returns.
  common::QxErrorPtr finish(common::Task<common::QxErrorPtr>& task) {
    EXPECT_TRUE(common::spinUntil([&] { return task.done(); }));
    // A task that did not finish yields null, like a success, but the expectation above has
    // already failed the test.
    return task.done() ? task.takeResult() : nullptr;
  }

  // The flight ids of the arm commands the drone received.
  [[nodiscard]] std::vector<std::int64_t> arms() const {
    std::vector<std::int64_t> ids;
    for (const testing_support::ReceivedCommand& command : rig_.commands()) {
      // These are EXPECT checks because ASSERT can only be used in a function that returns void.
      EXPECT_EQ(command.cmd, 3);
      EXPECT_EQ(command.param0, 1);
      ids.push_back(command.param1);
    }
    return ids;
  }

  testing_support::DroneRig rig_;
  std::unique_ptr<FlightDbService> flights_;
  std::unique_ptr<FlightController> controller_;
  std::vector<DroneState> passes_;
  std::vector<std::optional<std::int64_t>> activeAtPass_;
};

// Walks one connection through idle, pending, active, replaced, unknown and idle again. Each step
// starts from the state the step before left, so their order matters.
TEST_F(FlightControllerTest, FollowsTheStateTableRowByRow) {
  // idle, flight id 0: every open row of the drone is closed.
  const std::int64_t stale = createRow();
  status(0);
  EXPECT_THAT(flightRows(), ElementsAre(RowState{stale, false}));
  EXPECT_EQ(activeId(), std::nullopt);

  // idle, arm acknowledged: pending; statuses with id 0 change nothing.
  auto start = controller_->startFlight();
  ASSERT_EQ(finish(start), nullptr);
  ASSERT_EQ(arms().size(), 1U);
  // The id is taken from the command the drone received, so the row check below also proves that
  // the arm carried the id of the new row.
  const std::int64_t armed = arms()[0];
  EXPECT_EQ(controller_->pendingFlightId(), FlightId(armed));
  status(0);
  status(0);
  EXPECT_THAT(flightRows(), ElementsAre(RowState{stale, false}, RowState{armed, true}));
  EXPECT_EQ(activeId(), std::nullopt);

  // pending, the drone reports the flight: active, and the own handler ran first.
  status(armed, true);
  EXPECT_EQ(activeId(), armed);
  EXPECT_EQ(activeAtPass_.back(), armed);
  EXPECT_EQ(controller_->pendingFlightId(), std::nullopt);
  status(armed, true);
  EXPECT_EQ(activeId(), armed);

  // active 11, the drone reports 12: row 11 closed, 12 active.
  const std::int64_t next = createRow();
  status(next, true);
  EXPECT_EQ(activeId(), next);
  EXPECT_THAT(flightRows(),
              ElementsAre(RowState{stale, false}, RowState{armed, false}, RowState{next, true}));

  // An id without a row: the previous flight closed, nothing active.
  status(next + 100, true);
  EXPECT_EQ(activeId(), std::nullopt);
  EXPECT_THAT(flightRows(), Contains(RowState{next, false}));

  // active, id 0: idle, every open row closed.
  status(next, true);
  // The row was closed two steps earlier, yet the drone's report alone makes it active again.
  EXPECT_EQ(activeId(), next);
  const std::int64_t other = createRow();
  status(0);
  EXPECT_EQ(activeId(), std::nullopt);
  EXPECT_THAT(flightRows(), Contains(RowState{other, false}));
  EXPECT_THAT(flightRows(), Contains(RowState{next, false}));

  // Positions make states too; they carry the latest status.
  const std::size_t before = passes_.size();
  rig_.sendPosition();
  ASSERT_TRUE(common::spinUntil([&] { return passes_.size() > before; }));
  EXPECT_TRUE(passes_.back().position);
  ASSERT_TRUE(passes_.back().status);
  EXPECT_EQ(passes_.back().status->flightId, 0);
}

TEST_F(FlightControllerTest, IdleStatusesCloseTheRowsOnceAfterEachFlight) {
  // The database jobs that a run of statuses (flight id, armed) costs.
  const auto jobsFor = [&](std::initializer_list<std::pair<std::int64_t, bool>> statuses) {
    // The difference of two counter readings leaves out jobs posted before the run, such as the
    // insert made by createRow().
    const std::uint64_t before = db_->worker().postedJobs();
    for (const auto& [flightId, armed] : statuses) {
      status(flightId, armed);
    }
    return db_->worker().postedJobs() - before;
  };
  const std::int64_t stale = createRow();
  EXPECT_EQ(jobsFor({{0, false}, {0, false}, {0, false}}), 1U)
      << "rows of an earlier run are closed at the connection's first idle status";
  EXPECT_THAT(flightRows(), ElementsAre(RowState{stale, false}));

  // Created outside jobsFor, so the one job counted next is the read for the first status; the
  // second finds the flight already active.
  const std::int64_t flight = createRow();
  EXPECT_EQ(jobsFor({{flight, true}, {flight, true}}), 1U) << "the reported row is read once";
  EXPECT_EQ(jobsFor({{0, false}, {0, false}}), 1U);
  EXPECT_THAT(flightRows(), ElementsAre(RowState{stale, false}, RowState{flight, false}));

  // A pending arm keeps its row; the first idle status after it closes what it may have left.
  auto start = controller_->startFlight();
  ASSERT_EQ(finish(start), nullptr);
  // While the arm is pending, an idle status must post no job at all, or it would close the row
  // just armed.
  EXPECT_EQ(jobsFor({{0, false}}), 0U);
  scheduler_.advance(FlightController::kArmConfirmLimit);
  ASSERT_TRUE(common::spinUntil([&] { return !controller_->pendingFlightId(); }));
  // Made after the arm was given up and its row dealt with, so only the idle status that follows
  // can close it.
  const std::int64_t orphan = createRow();
  EXPECT_EQ(jobsFor({{0, false}, {0, false}}), 1U);
  EXPECT_THAT(flightRows(), Contains(RowState{orphan, false}));
}

TEST_F(FlightControllerTest, TwoQuickStartsGiveOneRowAndOneArm) {
  auto first = controller_->startFlight();
  auto second = controller_->startFlight();
  // The call returns a finished task without any spinning: a start made while another is under way
  // is ignored with no error, not queued.
  EXPECT_TRUE(second.done());
  EXPECT_EQ(second.result(), nullptr);
  // Moves from a start under way to an arm awaiting its echo, so the third call meets a different
  // reason to be ignored than the second.
  ASSERT_TRUE(common::spinUntil([&] { return controller_->pendingFlightId().has_value(); }));
  auto third = controller_->startFlight();
  EXPECT_TRUE(third.done()) << "an arm is pending";
  EXPECT_EQ(finish(first), nullptr);
  EXPECT_EQ(flightRows().size(), 1U);
  EXPECT_EQ(arms().size(), 1U);
}

TEST_F(FlightControllerTest, AStatusWhileTheRowIsMadeLeavesTheNewRowOpen) {
  auto start = controller_->startFlight();
  ASSERT_FALSE(start.done());
  // The start has not finished, so this idle status falls between the request and the pending arm;
  // closing all open rows now could end the new flight.
  status(0);
  ASSERT_EQ(finish(start), nullptr);
  ASSERT_EQ(arms().size(), 1U);
  EXPECT_THAT(flightRows(), ElementsAre(RowState{arms()[0], true}));
}

TEST_F(FlightControllerTest, RefusedArmClosesTheOpenRows) {
  const std::int64_t earlier = createRow();
  rig_.answerCommands(3, "Arm refused");
  auto start = controller_->startFlight();
  const common::QxErrorPtr error = finish(start);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->format(), HasSubstr("Arm refused"));
  ASSERT_EQ(arms().size(), 1U);
  // No status was sent, so the refusal itself closed both rows, including the one that existed
  // before the start.
  EXPECT_THAT(flightRows(), ElementsAre(RowState{earlier, false}, RowState{arms()[0], false}));
  EXPECT_EQ(controller_->pendingFlightId(), std::nullopt);
}

TEST_F(FlightControllerTest, RowsAFailedArmCouldNotCloseAreClosedByTheNextIdleStatus) {
  status(0);
  // The connection's rows are closed; then the refused arm's row cannot be closed at once.
  exec("CREATE TRIGGER stuck BEFORE UPDATE ON flights BEGIN SELECT RAISE(ABORT, 'disk I/O'); END");
  rig_.answerCommands(3, "Arm refused");
  auto start = controller_->startFlight();
  ASSERT_NE(finish(start), nullptr);
  ASSERT_EQ(arms().size(), 1U);
  // The trigger aborts each update, so the row is still open although the start has ended with an
  // error.
  EXPECT_THAT(flightRows(), ElementsAre(RowState{arms()[0], true}));

  exec("DROP TRIGGER stuck");
  // An idle status had already closed the rows on this connection, so this one acts only because
  // the failed close is remembered.
  status(0);
  EXPECT_THAT(flightRows(), ElementsAre(RowState{arms()[0], false}));
}

TEST_F(FlightControllerTest, AnArmNeverEchoedIsGivenUpAfterTenSeconds) {
  std::vector<std::string> notices;
  const common::Subscription noticeSub =
      userErrorEvents().listen([&](const UserErrorReport& r) { notices.push_back(r.message); });
  auto start = controller_->startFlight();
  ASSERT_EQ(finish(start), nullptr);
  status(0);
  // Stops one millisecond short of the limit to pin the boundary: the arm is still pending here
  // and is given up with the next millisecond.
  scheduler_.advance(FlightController::kArmConfirmLimit - std::chrono::milliseconds(1));
  EXPECT_TRUE(controller_->pendingFlightId());
  scheduler_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(common::spinUntil([&] { return !controller_->pendingFlightId(); }));
  // The result is not checked, since the comparison below fails with the actual list if no notice
  // came.
  common::spinUntil([&] { return !notices.empty(); });
  EXPECT_THAT(notices, ElementsAre("Drone did not confirm arming"));
  EXPECT_THAT(flightRows(), ElementsAre(RowState{arms()[0], false}));

  auto again = controller_->startFlight();
  EXPECT_EQ(finish(again), nullptr);
  ASSERT_EQ(arms().size(), 2U);
  status(arms()[1], true);
  // Passes the full limit again after the echo, so a timer left running from the second arm would
  // show up as a second notice or a lost active flight.
  scheduler_.advance(FlightController::kArmConfirmLimit);
  ASSERT_TRUE(common::settle());
  EXPECT_EQ(activeId(), arms()[1]) << "an echoed arm is never given up";
  EXPECT_EQ(notices.size(), 1U);
}

// Holds the database worker until released, so a test can act while a statement waits.
class WorkerGate {
 public:
  // open_ is declared before opened_ and so already exists when its future is taken here.
  explicit WorkerGate(AsyncDatabase& db) : opened_(open_.get_future().share()) {
    // The lambda captures its own copy of the future rather than `this`, so the waiting job does
    // not depend on the gate object's members.
    std::shared_future<void> opened = opened_;
    blocked_ = db.transaction([opened](SqlConnection&) { opened.wait(); });
  }
  // Call it once, as a second set_value() throws. The returned reference is to a member, so await
  // it while the gate still exists.
  common::Task<common::QxErrorPtr>& release() {
    open_.set_value();
    return blocked_;
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_;
  common::Task<common::QxErrorPtr> blocked_;
};

// Each status without a flight tries to close the rows; a broken table must not make each one a
// line.
TEST_F(FlightControllerTest, FailuresToCloseRowsAreLoggedOncePerSecond) {
  // Without the table, each attempt to close rows fails.
  exec("DROP TABLE flights");
  const auto failureLines = [this] {
    std::vector<std::string> lines;
    for (const std::string& message : loggedMessages()) {
      if (message.starts_with("Failed to finish local active flights")) {
        // Cuts the line at the first full stop and space, which drops the database's error text
        // but keeps the count of suppressed lines. Without that mark the whole message is kept.
        lines.push_back(message.substr(0, message.find(". ")));
      }
    }
    return lines;
  };
  // Five failures within one second of scheduler time: the first is logged and four are held back,
  // which is the count the next line reports.
  for (int i = 0; i < 5; ++i) {
    status(0);
  }
  ASSERT_TRUE(common::spinUntil([&] { return !failureLines().empty(); }));
  // The clock moves only here, so the sixth failure falls outside the first second and is logged.
  scheduler_.advance(std::chrono::seconds(1));
  status(0);
  ASSERT_TRUE(common::spinUntil([&] { return failureLines().size() == 2; }));
  EXPECT_THAT(failureLines(),
              ElementsAre("Failed to finish local active flights",
                          "Failed to finish local active flights (4 similar lines suppressed)"));
}

TEST_F(FlightControllerTest, DisposeDuringASuspendedSyncWritesNothing) {
  const std::int64_t row = createRow();
  std::vector<std::optional<Flight>> published;
  const common::Subscription activeSub =
      controller_->activeFlight().listen([&](const auto& f) { published.push_back(f); });
  {
    // Takes the worker before the status is sent, so the read for that status queues behind it and
    // the handler stays suspended.
    WorkerGate gate(*db_);
    rig_.sendStatus(row, true);
    common::spinUntil([&] { return controller_->updater().isUpdating(); });
    ASSERT_TRUE(controller_->updater().isUpdating()) << "the sync waits for its read";
    // Disposed while the handler waits for its read; once the gate opens, the result must be
    // neither published nor written.
    controller_->dispose();
    EXPECT_EQ(await(scheduler_, gate.release()), nullptr);
  }
  EXPECT_EQ(rows("flights").size(), 1U);
  // Nothing listens any more, even to a status that would close the row.
  rig_.sendStatus(0, false);
  ASSERT_TRUE(common::settle());
  EXPECT_THAT(flightRows(), ElementsAre(RowState{row, true}));
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(activeId(), std::nullopt);
}

TEST_F(FlightControllerTest, ConnectionGoneWhileTheRowIsMadeSendsNoArm) {
  RegisteredDrone drone;
  drone.node = rig_.node();
  // Removes the fixture's own flight controller before the connection passes to the manager, which
  // brings its own.
  controller_.reset();
  auto manager = DroneManager::create(drone, rig_.takeController(), *flights_);
  // Declared outside the block because the task must outlive both the manager and the gate to give
  // its result.
  common::Task<common::QxErrorPtr> start;
  {
    WorkerGate gate(*db_);
    start = manager->flightController().startFlight();
    // The row's insert is still queued behind the gate, so the start resumes only after its
    // controller is gone and has to end with an error instead of arming.
    manager->dispose();
    manager.reset();
    EXPECT_EQ(await(scheduler_, gate.release()), nullptr);
  }
  const common::QxErrorPtr error = finish(start);
  ASSERT_NE(error, nullptr);
  EXPECT_THAT(error->format(), HasSubstr("Flight controller disposed"));
  // Lets datagrams in flight arrive first, so that an empty command list means no arm was sent,
  // not that one was still on its way.
  ASSERT_TRUE(common::settle());
  EXPECT_TRUE(rig_.commands().empty());
}

}  // namespace
}  // namespace lumvane
