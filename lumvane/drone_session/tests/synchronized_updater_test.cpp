/*
 * Drives a SynchronizedUpdater both by its stream and by direct onNewState() calls, and checks
 * which states reach its handlers. One handler waits on a gate that the test opens, which holds
 * the updater in the middle of an update while more states arrive. Handlers write what they were
 * given into a shared list, so order, previous state and copy counts can be read afterwards. A
 * last test covers how DroneState copies and compares.
 */
#include "lumvane/drone_session/synchronized_updater.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/async/completer.h"
#include "lumvane/drone_session/drone_state.h"
#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing::Contains;
using testing::HasSubstr;

// A state that counts how often it was copied.
struct Counted {
  int value = 0;
  int copies = 0;
  // Only this method raises the count; a plain C++ copy carries it over unchanged. A count of 1
  // therefore means one call of copy(), however often the value was passed on.
  [[nodiscard]] Counted copy() const { return {value, copies + 1}; }
};

struct Call {
  std::string handler;
  std::optional<int> previous;
  int current;
  int currentCopies;
};

// Notes the call before waiting, so it is on the list even while the gate is shut. The gate's
// result becomes the handler's own, which lets the test choose failure.
common::Task<common::QxErrorPtr> gatedHandler(common::Completer<common::QxErrorPtr> gate,
                                              std::vector<Call>* calls,
                                              std::optional<Counted> previous, Counted current) {
  calls->push_back({"gated", previous ? std::optional(previous->value) : std::nullopt,
                    current.value, current.copies});
  auto error = co_await gate;
  co_return error;
}

common::Task<common::QxErrorPtr> recordingHandler(std::vector<Call>* calls,
                                                  std::optional<Counted> previous,
                                                  Counted current) {
  calls->push_back({"recording", previous ? std::optional(previous->value) : std::nullopt,
                    current.value, current.copies});
  co_return nullptr;
}

class SynchronizedUpdaterTest : public testing_support::TempFolderTest {
 protected:
  common::StreamController<Counted> source_;
  // Listens to source_, so it is declared after it: members are built in this order and destroyed
  // in reverse.
  SynchronizedUpdater<Counted> updater_{source_.stream()};
  std::vector<Call> calls_;
};

TEST_F(SynchronizedUpdaterTest, DropsStatesWhileHandlersRunAndKeepsTheHandledOne) {
  common::Completer<common::QxErrorPtr> gate;
  updater_.addHandler([this, &gate](std::optional<Counted> previous, Counted current) {
    return gatedHandler(gate, &calls_, std::move(previous), std::move(current));
  });
  updater_.addHandler([this](std::optional<Counted> previous, Counted current) {
    return recordingHandler(&calls_, std::move(previous), std::move(current));
  });

  const Counted one{1, 0};
  const Counted two{2, 0};
  auto first = updater_.onNewState(one);
  auto during = updater_.onNewState(two);
  // No scheduler run has happened since the call, so a state that comes during an update is turned
  // away at once with false and is not queued.
  ASSERT_TRUE(during.done());
  EXPECT_FALSE(during.result());
  // State 3 takes the stream's way in and is dropped like state 2, which came directly.
  source_.add(Counted{3, 0});
  scheduler_.runUntilIdle();
  EXPECT_TRUE(updater_.isUpdating());

  // The first handler fails: logged, and the next one still runs for the same state.
  gate.complete(common::InternalError::create("boom"));
  scheduler_.runUntilIdle();
  ASSERT_TRUE(first.done());
  // The update counts as done although a handler failed.
  EXPECT_TRUE(first.result());
  ASSERT_TRUE(updater_.previousState());
  EXPECT_EQ(updater_.previousState()->value, 1);
  EXPECT_EQ(updater_.previousState()->copies, 0) << "the handled state, not the handlers' copy";

  // The gate stays completed, so this time the first handler passes it without a further step by
  // the test.
  source_.add(Counted{4, 0});
  scheduler_.runUntilIdle();
  // Two handled states, 1 and 4, times two handlers make four calls.
  ASSERT_EQ(calls_.size(), 4U);
  EXPECT_EQ(calls_[0].handler, "gated");
  EXPECT_EQ(calls_[0].previous, std::nullopt);
  EXPECT_EQ(calls_[0].currentCopies, 1);
  EXPECT_EQ(calls_[1].handler, "recording");
  EXPECT_EQ(calls_[1].current, 1);
  EXPECT_EQ(calls_[2].current, 4);
  EXPECT_EQ(calls_[2].previous, 1) << "states 2 and 3 were dropped";
  EXPECT_EQ(calls_[3].current, 4);
  EXPECT_THAT(loggedMessages(), Contains(HasSubstr("Error in handler for ")));
  EXPECT_THAT(loggedMessages(), Contains(HasSubstr("boom")));
}

// A stream error is logged and calls no handler. After dispose() neither way in reaches one: the
// stream's state is ignored, and the direct call finishes without waiting.
TEST_F(SynchronizedUpdaterTest, LogsStreamErrorsAndStopsAtDispose) {
  updater_.addHandler([this](std::optional<Counted> previous, Counted current) {
    return recordingHandler(&calls_, std::move(previous), std::move(current));
  });
  source_.addError(common::InternalError::create("link lost"));
  scheduler_.runUntilIdle();
  EXPECT_THAT(loggedMessages(), Contains(HasSubstr("SynchronizedUpdater stream error")));

  updater_.dispose();
  source_.add(Counted{1, 0});
  scheduler_.runUntilIdle();
  const Counted two{2, 0};
  auto direct = updater_.onNewState(two);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(direct.done());
}

// copy() makes a new status object with the same values and leaves a null position null. Equality
// looks at the pointers, so that copy differs from its source, while the C++ copy shares the
// pointers and is equal.
TEST(DroneStateTest, CopiesDeeplyAndComparesByIdentity) {
  DroneState state;
  auto status = std::make_shared<korvesta::VehicleStatus>();
  status->flightId = 7;
  state.status = status;
  const DroneState copy = state.copy();
  ASSERT_TRUE(copy.status);
  EXPECT_NE(copy.status, state.status);
  EXPECT_EQ(copy.status->flightId, 7);
  EXPECT_EQ(copy.position, nullptr);
  EXPECT_NE(copy, state);
  EXPECT_EQ(DroneState(state), state);
}

}  // namespace
}  // namespace lumvane
