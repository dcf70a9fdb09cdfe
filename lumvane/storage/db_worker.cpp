/*
 * Runs posted jobs on one thread that keeps the connection as a local of run(). The mutex guards
 * the queue, the counters and the stop flag, while the connection needs no lock because only that
 * thread touches it.
 */
#include "lumvane/storage/db_worker.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <utility>

namespace lumvane {

// sql is built from *database, so database must stay declared first.
OpenDatabase::OpenDatabase(std::unique_ptr<SQLite::Database> opened)
    : database(std::move(opened)), sql(*database) {}

OpenDatabase::~OpenDatabase() = default;

// thread_ is the last member, so the mutex and queue exist before run() uses them.
DbWorker::DbWorker() : thread_([this] { run(); }) {}

DbWorker::~DbWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DbWorker::post(Job job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ++posted_;
    peakUnfinished_ = std::max(peakUnfinished_, ++unfinished_);
  }
  wake_.notify_one();
}

std::size_t DbWorker::queuedJobs() const {
  const std::lock_guard lock(mutex_);
  return unfinished_;
}

std::uint64_t DbWorker::postedJobs() const {
  const std::lock_guard lock(mutex_);
  return posted_;
}

std::size_t DbWorker::peakQueuedJobs() const {
  const std::lock_guard lock(mutex_);
  return peakUnfinished_;
}

void DbWorker::resetPeakQueuedJobs() const {
  const std::lock_guard lock(mutex_);
  peakUnfinished_ = unfinished_;
}

void DbWorker::run() {
  Connection connection;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping_ is set; queued jobs are therefore drained before the
      // thread ends.
      if (jobs_.empty()) {
        break;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so post() is not blocked by a slow job.
    job(connection);
    const std::lock_guard lock(mutex_);
    --unfinished_;
  }
}

}  // namespace lumvane
