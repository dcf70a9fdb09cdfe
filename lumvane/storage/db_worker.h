#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace SQLite {
class Database;
}

namespace lumvane {

// The one thread that owns the SQLite connection. Jobs run there one at a time, first in, first
// out; each job may open, use or close the connection. Destruction runs the jobs already queued,
// then closes a connection still open and joins the thread.
class DbWorker {
 public:
  using Connection = std::unique_ptr<SQLite::Database>;
  using Job = std::function<void(Connection&)>;

  DbWorker();
  ~DbWorker();
  DbWorker(const DbWorker&) = delete;
  DbWorker& operator=(const DbWorker&) = delete;

  void post(Job job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumvane
