#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lumvane/storage/sql_connection.h"

namespace SQLite {
class Database;
}

namespace lumvane {

// An open SQLite connection with the statements kept on it, which close before it does.
struct OpenDatabase {
  explicit OpenDatabase(std::unique_ptr<SQLite::Database> opened);
  ~OpenDatabase();
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  std::unique_ptr<SQLite::Database> database;
  SqlConnection sql;
};

// The one thread that owns the SQLite connection. Jobs run there one at a time, first in, first
// out; each job may open, use or close the connection. Destruction runs the jobs already queued,
// then closes a connection still open and joins the thread.
class DbWorker {
 public:
  using Connection = std::unique_ptr<OpenDatabase>;
  using Job = std::function<void(Connection&)>;

  DbWorker();
  ~DbWorker();
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  void post(Job job);

  // Jobs posted and not yet finished (the running one included), now and at most since the last
  // resetPeakQueuedJobs(). Any thread.
  [[nodiscard]] std::size_t queuedJobs() const;
  // Every job posted so far.
  [[nodiscard]] std::uint64_t postedJobs() const;
  [[nodiscard]] std::size_t peakQueuedJobs() const;
  void resetPeakQueuedJobs() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t unfinished_ = 0;
  std::uint64_t posted_ = 0;
  mutable std::size_t peakUnfinished_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumvane
