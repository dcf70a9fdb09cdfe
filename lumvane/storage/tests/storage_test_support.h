#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "common/async/task.h"
#include "common/logger/logger.h"
#include "common/testing/spin.h"
#include "lumvane/storage/app_database.h"

namespace lumvane::testing_support {

// Runs the loop under virtual time until `task` is done; database results arrive from the worker
// thread, so this waits for them in real time, bounded.
template <typename T>
T await(common::FakeScheduler& scheduler, common::Task<T>& task) {
  EXPECT_TRUE(scheduler.runUntil([&task] { return task.done(); })) << "task did not finish";
  return task.takeResult();
}
template <typename T>
T await(common::FakeScheduler& scheduler, common::Task<T>&& task) {
  return await(scheduler, task);
}

// A temporary folder and a log file in it; the logger writes there for the test's duration.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    common::shutdownLogger();
    common::initLogger(logPath());
  }
  void TearDown() override { common::shutdownLogger(); }

  [[nodiscard]] std::string folder() const { return dir_.path().toStdString(); }
  [[nodiscard]] std::string path(const std::string& name) const { return folder() + "/" + name; }
  [[nodiscard]] std::string logPath() const { return path("test.log"); }

  // The messages logged so far, without time stamp, level and logger name.
  [[nodiscard]] std::vector<std::string> loggedMessages() const {
    std::ifstream in(logPath());
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] [app] ");
      if (at != std::string::npos) {
        messages.push_back(line.substr(at + 8));
      }
    }
    return messages;
  }

  common::FakeScheduler scheduler_;

 private:
  QTemporaryDir dir_;
};

// The stores' database, migrated, in a temporary folder.
class MigratedDatabaseTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(await(scheduler_, database_.initialize()), nullptr);
    db_ = database_.database();
  }
  void TearDown() override {
    EXPECT_EQ(await(scheduler_, database_.close()), nullptr);
    TempFolderTest::TearDown();
  }

  void exec(const std::string& sql) { ASSERT_EQ(await(scheduler_, db_->execute(sql)), nullptr); }
  std::vector<SqlRow> rows(SqlText table) { return await(scheduler_, db_->query(table)).value(); }

  AppDatabase database_{[this]() -> common::Result<std::string> { return folder(); },
                        readBundledAsset};
  std::shared_ptr<AsyncDatabase> db_;
  // common::settle waits for the worker's jobs and their results.
  const common::QuietCheck databaseQuiet_{
      [this] { return db_ == nullptr || db_->worker().queuedJobs() == 0; }};
};

}  // namespace lumvane::testing_support
