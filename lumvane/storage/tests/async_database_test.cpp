/*
 * Checks that database calls made from coroutines run as jobs in the order they were made, that
 * failures come back as values, and that the worker underneath counts its jobs correctly. The
 * fixture opens a database in a temporary folder and creates one table; the tests start calls
 * without awaiting them, then drive scheduler_ until the results arrive. The last test uses the
 * worker directly, holding it on a blocked job so that the counts can be read while nothing moves.
 */
#include "lumvane/storage/async_database.h"

#include <gmock/gmock.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "lumvane/storage/tests/storage_test_support.h"

namespace lumvane {
namespace {

using testing_support::await;

// Takes the insert by value, so the coroutine keeps the task alive while it waits. The vector is
// only pointed to and must outlive the coroutine. A failed insert is recorded as -1, which matches
// no id in the test and so shows up as a mismatch.
common::Task<void> recordCompletion(common::Task<common::Result<std::int64_t>> insert,
                                    std::vector<std::int64_t>* order) {
  auto result = co_await insert;
  order->push_back(result.ok() ? result.value() : -1);
}

class AsyncDatabaseTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    auto opened = await(scheduler_, AsyncDatabase::open(path("test.db")));
    ASSERT_TRUE(opened.ok());
    db_ = opened.value();
    // With INTEGER PRIMARY KEY, SQLite uses id as the rowid, so an insert's result can be compared
    // with the id given. It also makes a repeated id fail, which the transaction test relies on.
    ASSERT_EQ(await(scheduler_, db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")),
              nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, and db_ is still null if the open was
    // what failed.
    if (db_) {
      EXPECT_EQ(await(scheduler_, db_->close()), nullptr);
    }
    TempFolderTest::TearDown();
  }

  std::size_t rowCount() { return await(scheduler_, db_->query("t")).value().size(); }

  std::shared_ptr<AsyncDatabase> db_;
};

TEST_F(AsyncDatabaseTest, CallsCompleteInCallOrder) {
  // The ids are deliberately unsorted, so completion in key order would not pass for completion in
  // call order.
  const std::vector<std::int64_t> ids{5, 3, 9, 1, 7, 2, 8, 4, 6, 10, 12, 11};
  std::vector<std::int64_t> completed;
  // Declared after completed and therefore destroyed before it, while the vector that the spawned
  // tasks point into still exists.
  common::TaskScope scope;
  for (const std::int64_t id : ids) {
    scope.spawn(recordCompletion(db_->insert("t", {{"id", id}}), &completed));
  }
  auto rows = db_->query("t");
  ASSERT_TRUE(scheduler_.runUntil([&] { return completed.size() == ids.size(); }));
  EXPECT_EQ(completed, ids);
  // Queued behind the inserts, the query sees all of them.
  EXPECT_EQ(await(scheduler_, rows).value().size(), ids.size());
}

TEST_F(AsyncDatabaseTest, TransactionIsOneJob) {
  // The value of the last insert becomes the transaction's result, here rowid 2. The query is
  // started before the transaction is awaited, yet has to see both rows.
  auto committed = db_->transaction([](SqlConnection& sql) {
    sql.insert("t", {{"id", std::int64_t{1}}});
    return sql.insert("t", {{"id", std::int64_t{2}}});
  });
  auto seen = db_->query("t");
  EXPECT_EQ(await(scheduler_, committed).value(), 2);
  EXPECT_EQ(await(scheduler_, seen).value().size(), 2u);

  // The insert of id 3 succeeds before the throw, so a count still at 2 shows that it was rolled
  // back.
  const auto rolledBack = await(scheduler_, db_->transaction([](SqlConnection& sql) {
    sql.insert("t", {{"id", std::int64_t{3}}});
    throw std::runtime_error("body failed");
  }));
  ASSERT_NE(rolledBack, nullptr);
  EXPECT_EQ(rolledBack->internalMessage(), "Internal error. body failed");
  EXPECT_EQ(rowCount(), 2u);

  // Id 4 goes in first, then id 1 collides with the committed row. The failing statement has to
  // undo the insert of id 4 as well.
  const auto failedStatement = await(scheduler_, db_->transaction([](SqlConnection& sql) {
    sql.insert("t", {{"id", std::int64_t{4}}});
    sql.insert("t", {{"id", std::int64_t{1}}});
  }));
  ASSERT_NE(failedStatement, nullptr);
  EXPECT_THAT(failedStatement->internalMessage(), testing::HasSubstr("UNIQUE constraint failed"));
  EXPECT_EQ(rowCount(), 2u);
}

TEST_F(AsyncDatabaseTest, FailuresAreErrorValues) {
  const auto missing = await(scheduler_, db_->query("absent"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error()->internalMessage(), testing::HasSubstr("no such table: absent"));
  EXPECT_FALSE(missing.error()->stackTraceString().empty());

  const auto unopenable = await(scheduler_, AsyncDatabase::open(path("no/such/folder/x.db")));
  EXPECT_FALSE(unopenable.ok());
  EXPECT_EQ(AsyncDatabase::probeLibrary(), nullptr);
}

TEST_F(AsyncDatabaseTest, ACancelledCallerLeavesTheQueueWorking) {
  { auto abandoned = db_->insert("t", {{"id", std::int64_t{7}}}); }
  // The unawaited task was destroyed at the closing brace above, but its job had been queued, so
  // the row is still there.
  EXPECT_EQ(rowCount(), 1u);
}

TEST(DbWorkerTest, CountsQueuedJobsAndTheirPeak) {
  DbWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> drained;
  // This job blocks the worker until release is set, which keeps the counts steady: one running
  // plus two waiting makes 3.
  worker.post([released](DbWorker::Connection&) { released.wait(); });
  worker.post([](DbWorker::Connection&) {});
  worker.post([](DbWorker::Connection&) {});
  EXPECT_EQ(worker.queuedJobs(), 3u);
  EXPECT_EQ(worker.peakQueuedJobs(), 3u);
  release.set_value();
  worker.post([&drained](DbWorker::Connection&) { drained.set_value(); });
  drained.get_future().wait();
  // The last job counts as queued until it has returned.
  for (int spins = 0; worker.queuedJobs() != 0 && spins < 1000000; ++spins) {
    std::this_thread::yield();
  }
  EXPECT_EQ(worker.queuedJobs(), 0u);
  EXPECT_EQ(worker.postedJobs(), 4u);
  // The peak is 3 or 4, depending on whether the first job finished before the fourth was posted.
  EXPECT_GE(worker.peakQueuedJobs(), 3u);
  worker.resetPeakQueuedJobs();
  EXPECT_EQ(worker.peakQueuedJobs(), 0u);
}

}  // namespace
}  // namespace lumvane
