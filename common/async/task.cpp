#include "common/async/task.h"

#include "common/async/unhandled_exception.h"

namespace common {
namespace detail {

void unhandledTaskException(TaskPromiseBase& promise, std::exception_ptr exception) noexcept {
  handleUnhandledException(std::move(exception));
  promise.continuation = {};
}

void forgetScopedTask(TaskScope& scope, std::uint64_t id) noexcept { scope.tasks_.erase(id); }

}  // namespace detail

void TaskScope::cancelAll() noexcept {
  while (!tasks_.empty()) {
    auto tasks = std::exchange(tasks_, {});
    for (auto& [id, entry] : tasks) {
      entry.promise->scope = nullptr;
      entry.promise->continuation = {};
      if (entry.promise->running) {
        entry.promise->orphaned = true;
      } else {
        entry.handle.destroy();
      }
    }
  }
}

}  // namespace common
