#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "lumvane/storage/db_worker.h"
#include "lumvane/storage/sql_connection.h"

namespace lumvane {

// The asynchronous interface of one SQLite connection. Its worker thread runs the statements one
// at a time, first in, first out, in the order of the calls; each result is posted back to the
// event loop before the caller resumes. Failures are InternalErrors with the library's text.
// After close() every call fails at once. Loop thread only; the stores share it.
class AsyncDatabase {
  struct Token {};

 public:
  template <typename T>
  using Task = common::Task<T>;
  template <typename T>
  using Result = common::Result<T>;

  // Opens the file at `path`, creating it (owner-only on POSIX) when missing.
  static Task<Result<std::shared_ptr<AsyncDatabase>>> open(std::string path);

  explicit AsyncDatabase(Token) {}

  Task<Result<std::vector<SqlRow>>> query(SqlText table, SqlText where = {}, SqlArgs whereArgs = {},
                                          SqlText orderBy = {},
                                          std::optional<std::int64_t> limit = {});
  Task<Result<std::int64_t>> insert(SqlText table, SqlRow values,
                                    ConflictRule conflict = ConflictRule::abort);
  Task<Result<std::int64_t>> update(SqlText table, SqlRow values, SqlText where,
                                    SqlArgs whereArgs = {});
  Task<Result<std::int64_t>> remove(SqlText table, SqlText where = {}, SqlArgs whereArgs = {});
  Task<common::QxErrorPtr> execute(std::string statement);

  // Runs `body` between BEGIN and COMMIT as one job, so no other statement interleaves; a body
  // that throws rolls back and its exception becomes the error. `body` runs on the worker thread
  // and may use only what it owns.
  template <typename Body, typename R = std::invoke_result_t<Body&, SqlConnection&>>
  requires(!std::is_void_v<R>) Task<Result<R>> transaction(Body body);
  template <typename Body, typename R = std::invoke_result_t<Body&, SqlConnection&>>
  requires std::is_void_v<R> Task<common::QxErrorPtr> transaction(Body body);

  // Closes the connection once every call made before it has run. A second call does nothing.
  Task<common::QxErrorPtr> close();

  [[nodiscard]] bool isOpen() const noexcept { return !closed_; }
  // The worker's queue, for load measurements.
  [[nodiscard]] const DbWorker& worker() const noexcept { return worker_; }

  // Opens and closes an in-memory database, which fails when the SQLite library is unusable.
  [[nodiscard]] static common::QxErrorPtr probeLibrary();

 private:
  // Callers build their Work as a named object before awaiting it: g++ 12 destroys a capturing
  // lambda or a designated-initialised aggregate twice when it is a temporary of a co_await.
  template <typename R>
  using Work = std::function<R(SqlConnection&)>;

  // Runs `work` on the worker with the open connection; no check of closed_.
  template <typename R>
  Task<Result<R>> submit(Work<R> work);
  template <typename R>
  Task<Result<R>> run(Work<R> work);

  [[nodiscard]] static common::QxErrorPtr closedError();
  [[nodiscard]] static common::QxErrorPtr errorOf(std::exception_ptr exception);

  DbWorker worker_;
  bool closed_ = false;
};

template <typename R>
common::Task<common::Result<R>> AsyncDatabase::submit(Work<R> work) {
  const common::Completer<Result<R>> done;
  worker_.post([work = std::move(work), remote = done.remote()](DbWorker::Connection& connection) {
    if (!connection) {
      remote.complete(Result<R>(closedError()));
      return;
    }
    try {
      remote.complete(Result<R>(work(connection->sql)));
    } catch (...) {
      remote.complete(Result<R>(errorOf(std::current_exception())));
    }
  });
  auto result = co_await done;
  co_return result;
}

template <typename R>
common::Task<common::Result<R>> AsyncDatabase::run(Work<R> work) {
  if (closed_) {
    co_return closedError();
  }
  auto result = co_await submit(std::move(work));
  co_return result;
}

template <typename Body, typename R>
requires(!std::is_void_v<R>) common::Task<common::Result<R>> AsyncDatabase::transaction(Body body) {
  Work<R> work = [body = std::move(body)](SqlConnection& sql) mutable {
    std::optional<R> value;
    sql.transaction([&](SqlConnection& inner) { value.emplace(body(inner)); });
    return std::move(*value);
  };
  auto result = co_await run(std::move(work));
  co_return result;
}

template <typename Body, typename R>
requires std::is_void_v<R> common::Task<common::QxErrorPtr> AsyncDatabase::transaction(Body body) {
  Work<std::monostate> work = [body = std::move(body)](SqlConnection& sql) mutable {
    sql.transaction([&](SqlConnection& inner) { body(inner); });
    return std::monostate{};
  };
  auto result = co_await run(std::move(work));
  co_return result.error();
}

}  // namespace lumvane
