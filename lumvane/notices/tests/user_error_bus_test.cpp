/*
 * Checks the operator notices from publication to delivery, together with the log lines written
 * beside them. Reports are queued when made and reach received_ when the fake scheduler runs, so a
 * test reports, calls runUntilIdle() and then looks at the results. The log is read back from a
 * file in a temporary folder of the test's own.
 */
#include "lumvane/notices/user_error_bus.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/testing/log_file.h"

namespace lumvane {
namespace {

using testing::HasSubstr;

// Redirects the logger to a fresh file for each test and shuts it down afterwards, so one test's
// lines cannot satisfy another's expectations.
class UserErrorBusTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    common::shutdownLogger();
    common::initLogger(logPath());
  }
  void TearDown() override { common::shutdownLogger(); }

  [[nodiscard]] std::string logPath() const { return dir_.path().toStdString() + "/app.log"; }
  [[nodiscard]] std::string log() const { return common::readWholeFile(logPath()); }

  // The listener writes to received_ through this, so the subscription must not outlive the
  // fixture.
  common::Subscription collect() {
    return userErrorEvents().listen([this](const UserErrorReport& r) { received_.push_back(r); });
  }

  common::FakeScheduler scheduler_;
  QTemporaryDir dir_;
  std::vector<UserErrorReport> received_;
};

TEST_F(UserErrorBusTest, DeliversInOrderOnALaterTurnAndLogs) {
  const auto subscription = collect();
  const auto internal = std::make_shared<const common::InternalError>("socket gone", "frame 1");
  reportUserStr("Drone registered");
  reportUserErrorStr("No drone registered");
  // Two user errors are nested here: the inner message becomes the reason shown, while the
  // internal error below it must appear in the log alone.
  reportUserError(common::UserError::create("Failed to arm drone",
                                            common::UserError::create("Timeout", internal)));
  reportUserError(common::UserError::create("Failed to take photo", internal));
  // Nothing may arrive inside the reporting call itself.
  EXPECT_TRUE(received_.empty());

  scheduler_.runUntilIdle();
  // An assertion rather than an expectation, since the lines below index four elements.
  ASSERT_EQ(received_.size(), 4u);
  EXPECT_EQ(received_[0].message, "Drone registered");
  EXPECT_EQ(received_[0].kind, UserReportKind::info);
  EXPECT_EQ(received_[1].message, "No drone registered");
  EXPECT_EQ(received_[1].kind, UserReportKind::error);
  EXPECT_EQ(received_[2].message, "Failed to arm drone. Reason: Timeout");
  EXPECT_EQ(received_[2].kind, UserReportKind::error);
  // The cause is internal, so no reason is appended for the operator.
  EXPECT_EQ(received_[3].message, "Failed to take photo");

  const std::string logged = log();
  EXPECT_THAT(logged, HasSubstr("[INFO] [app] Drone registered\n"));
  EXPECT_THAT(logged, HasSubstr("[SEVERE] [app] No drone registered\n"));
  // The log keeps what the operator is not shown: the internal message and its stack.
  EXPECT_THAT(logged, HasSubstr("Failed to arm drone"));
  EXPECT_THAT(logged, HasSubstr("socket gone"));
  EXPECT_THAT(logged, HasSubstr("frame 1"));
}

TEST_F(UserErrorBusTest, AReportWithNobodyListeningIsLost) {
  reportUserStr("before");
  // Subscribing after the report but before the loop turns is already too late: "before" must not
  // be delivered, though it is logged.
  const auto subscription = collect();
  scheduler_.runUntilIdle();
  reportUserStr("after");
  scheduler_.runUntilIdle();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].message, "after");
  EXPECT_THAT(log(), HasSubstr("[INFO] [app] before\n"));
}

TEST_F(UserErrorBusTest, ProviderCarriesEachReport) {
  common::ProviderContainer container;
  EXPECT_TRUE(container.read(userErrorEventsProvider).isLoading());
  int changes = 0;
  const auto subscription = container.listen(userErrorEventsProvider,
                                             [&changes](const auto&, const auto&) { ++changes; });
  reportUserErrorStr("same");
  reportUserErrorStr("same");
  scheduler_.runUntilIdle();
  // A state that dropped equal values would count 1 here.
  EXPECT_EQ(changes, 2) << "two equal reports are two notices";
  const auto state = container.read(userErrorEventsProvider);
  ASSERT_TRUE(state.hasData());
  EXPECT_EQ(state.valueOrNull()->message, "same");
}

}  // namespace
}  // namespace lumvane
