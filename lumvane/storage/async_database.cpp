/*
 * Gives coroutine callers on the event loop access to a SQLite connection that lives on a worker
 * thread. open() posts a job that fills the worker's connection slot. The statement methods then
 * pack their arguments into a Work closure, which run() refuses once closed_ is set and otherwise
 * passes to submit() for queueing. Exceptions thrown on the worker are turned into error values by
 * errorOf(), so they never cross to the loop thread. close() queues the release of the connection
 * behind the work already posted.
 */
#include "lumvane/storage/async_database.h"

#include <SQLiteCpp/Database.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumvane {
namespace {

// SQLite creates a missing file with the process umask; making it first keeps the records of
// flights and drones away from other local users. A file that exists keeps its permissions.
void createOwnerOnlyFile(const std::string& path) {
#ifndef _WIN32
  // Without O_EXCL an existing file is simply opened, and the 0600 mode applies only when this
  // call creates it. A failure is not reported here, because the SQLite open that follows in the
  // same job throws its own error.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
#else
  (void)path;
#endif
}

}  // namespace

common::QxErrorPtr AsyncDatabase::closedError() {
  return common::InternalError::create("The database is closed");
}

// Rethrows the stored exception to recover its type: one derived from std::exception keeps its
// text, anything else gets a fixed message.
common::QxErrorPtr AsyncDatabase::errorOf(std::exception_ptr exception) {
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& caught) {
    return common::internalErrorFrom(caught);
  } catch (...) {
    return common::InternalError::create("Unknown database failure");
  }
}

common::QxErrorPtr AsyncDatabase::probeLibrary() {
  try {
    const SQLite::Database probe(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    return nullptr;
  } catch (const std::exception& exception) {
    return common::internalErrorFrom(exception);
  }
}

common::Task<common::Result<std::shared_ptr<AsyncDatabase>>> AsyncDatabase::open(std::string path) {
  // The constructor is public so that make_shared can call it, but Token is private, so outside
  // code has to go through open().
  auto db = std::make_shared<AsyncDatabase>(Token{});
  const common::Completer<common::QxErrorPtr> opened;
  db->worker_.post([path = std::move(path), remote = opened.remote()](DbWorker::Connection& c) {
    try {
      createOwnerOnlyFile(path);
      c = std::make_unique<OpenDatabase>(
          std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
      remote.complete(nullptr);
    } catch (...) {
      remote.complete(errorOf(std::current_exception()));
    }
  });
  auto error = co_await opened;
  if (error) {
    // The worker holds no connection after a failed open, so the object is marked closed before it
    // is dropped.
    db->closed_ = true;
    co_return error;
  }
  co_return db;
}

common::Task<common::Result<std::vector<SqlRow>>> AsyncDatabase::query(
    SqlText table, SqlText where, SqlArgs whereArgs, SqlText orderBy,
    std::optional<std::int64_t> limit) {
  // The job outlives this call's stack use, so the closure owns copies of the arguments instead of
  // references to them.
  Work<std::vector<SqlRow>> work = [=, whereArgs = std::move(whereArgs)](SqlConnection& sql) {
    return sql.query(table, where, whereArgs, orderBy, limit);
  };
  auto result = co_await run(std::move(work));
  co_return result;
}

common::Task<common::Result<std::int64_t>> AsyncDatabase::insert(SqlText table, SqlRow values,
                                                                 ConflictRule conflict) {
  Work<std::int64_t> work = [=, values = std::move(values)](SqlConnection& sql) {
    return sql.insert(table, values, conflict);
  };
  auto result = co_await run(std::move(work));
  co_return result;
}

common::Task<common::Result<std::int64_t>> AsyncDatabase::update(SqlText table, SqlRow values,
                                                                 SqlText where, SqlArgs whereArgs) {
  Work<std::int64_t> work = [=, values = std::move(values),
                             whereArgs = std::move(whereArgs)](SqlConnection& sql) {
    return sql.update(table, values, where, whereArgs);
  };
  auto result = co_await run(std::move(work));
  co_return result;
}

common::Task<common::Result<std::int64_t>> AsyncDatabase::remove(SqlText table, SqlText where,
                                                                 SqlArgs whereArgs) {
  Work<std::int64_t> work = [=, whereArgs = std::move(whereArgs)](SqlConnection& sql) {
    return sql.remove(table, where, whereArgs);
  };
  auto result = co_await run(std::move(work));
  co_return result;
}

common::Task<common::QxErrorPtr> AsyncDatabase::execute(std::string statement) {
  // A statement without a result still needs a value type for Result, which std::monostate
  // supplies.
  Work<std::monostate> work = [statement = std::move(statement)](SqlConnection& sql) {
    sql.execute(statement);
    return std::monostate{};
  };
  auto result = co_await run(std::move(work));
  co_return result.error();
}

common::Task<common::QxErrorPtr> AsyncDatabase::close() {
  if (closed_) {
    co_return nullptr;
  }
  // Set before the wait, so calls made while the close is still queued already fail. A second
  // close() in that time returns at once, without waiting for the first.
  closed_ = true;
  const common::Completer<common::QxErrorPtr> closed;
  worker_.post([remote = closed.remote()](DbWorker::Connection& connection) {
    // Runs on the worker thread, after the jobs queued earlier, because the queue is first in,
    // first out.
    connection.reset();
    remote.complete(nullptr);
  });
  auto error = co_await closed;
  co_return error;
}

}  // namespace lumvane
